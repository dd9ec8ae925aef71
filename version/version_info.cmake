# Writes version_info.cpp for the build, run at every build: git describe
# changes with every commit, and configure_file rewrites the file only when
# its text changes, so an unchanged checkout recompiles nothing.
#
#   cmake -DVERSION=... -DSOURCE_DIR=... -DGIT=... -DINPUT=... -DOUTPUT=... -P version_info.cmake
set(PELLIN_VERSION "${VERSION}")
set(PELLIN_GIT_DESCRIPTION "")
if(GIT AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(
    COMMAND "${GIT}" -C "${SOURCE_DIR}" describe --tags --always --dirty
    OUTPUT_VARIABLE PELLIN_GIT_DESCRIPTION
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
endif()
configure_file("${INPUT}" "${OUTPUT}" @ONLY)
