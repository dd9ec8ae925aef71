#!/usr/bin/env bash
# The layer check on small trees of its own: a tree whose includes all run
# downward passes; each wrong-way include fails and is named.
set -uo pipefail
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
failures=0

make_tree() {
  rm -rf "$tree"/src "$tree"/sim "$tree"/report
  mkdir -p "$tree"/src/{platform,link,shell,endurance} "$tree"/sim "$tree"/report
  printf '#pragma once\n' >"$tree"/src/platform/clock.h
  printf '#include "platform/clock.h"\n' >"$tree"/src/link/kv_link.h
  printf '#include <vector>\n#include "link/kv_link.h"\n#include "shell/menu.h"\n' >"$tree"/src/shell/menu.cpp
  printf '#pragma once\n' >"$tree"/src/shell/menu.h
  printf '#include "shell/menu.h"\n' >"$tree"/src/endurance/run.h
  printf '#include "sim/plc.h"\n' >"$tree"/sim/plc.cpp
  printf '#pragma once\n' >"$tree"/sim/plc.h
  printf '#include "platform/clock.h"\n#include "report/page.h"\n' >"$tree"/report/page.cpp
  printf '#include "report/page.h"\n' >"$tree"/src/endurance/live.cpp
}

expect() { # name, wanted status (pass|fail), text the output must hold
  local output status
  output=$("$check" "$tree" 2>&1)
  status=$?
  if [[ $2 == pass && $status -ne 0 ]] || [[ $2 == fail && $status -eq 0 ]]; then
    echo "FAIL $1: exit status $status"
    echo "$output"
    failures=$((failures + 1))
  elif [[ $output != *"$3"* ]]; then
    echo "FAIL $1: the output does not say \"$3\":"
    echo "$output"
    failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}

make_tree
expect "includes that run downward" pass "include only their own and lower layers"

make_tree
printf '#include "platform/clock.h"\n#include "shell/shell_state.h"\n' >"$tree"/src/link/serial_port.cpp
expect "a header from a higher layer" fail "src/link/serial_port.cpp:2: includes \"shell/shell_state.h\": shell is above link"

make_tree
printf '  #  include "endurance/run.h"\n' >"$tree"/src/platform/clock.cpp
expect "an indented include" fail "src/platform/clock.cpp:1: includes \"endurance/run.h\""

make_tree
printf '#include "link/registers.h"\n' >>"$tree"/sim/plc.cpp
expect "the simulator taking the program's header" fail "sim/plc.cpp:2: includes \"link/registers.h\": the simulator includes only sim/"

make_tree
printf '#include "sim/plc.h"\n' >"$tree"/src/link/fake.cpp
expect "the program taking the simulator's header" fail "the program knows nothing of the simulator"

make_tree
printf '#include "menu.h"\n' >"$tree"/src/shell/other.cpp
expect "an include without its folder" fail "name the folder"

make_tree
printf '#include "link/kv_link.h"\n' >>"$tree"/report/page.cpp
expect "the report taking a layer above the platform" fail "report/page.cpp:3: includes \"link/kv_link.h\": link is above report"

make_tree
mkdir -p "$tree"/src/extra && printf '#pragma once\n' >"$tree"/src/extra/x.h
expect "a folder that is no layer" fail "src/extra is not a layer"

exit $((failures > 0))
