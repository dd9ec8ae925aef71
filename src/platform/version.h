// The program's version, for --version: the project's version from CMake
// and, when it was built in a git checkout, what git describe said of it,
// so an engineer knows which commit a trace came from. Defined by the
// build (version/); the simulator declares the same in sim/version.h.
#pragma once

#include <string>
#include <string_view>

namespace pellin {

// "6.104.0".
const char* ProjectVersion();
// "v6.104-3-g1a2b3c4-dirty", "1a2b3c4", or "" outside a git checkout.
const char* GitDescription();

// "NAME 6.104.0 (git 1a2b3c4)", or without the part in brackets.
inline std::string VersionLine(std::string_view program) {
  std::string line = std::string(program) + " " + ProjectVersion();
  if (*GitDescription() != '\0') line += std::string(" (git ") + GitDescription() + ")";
  return line;
}

}  // namespace pellin
