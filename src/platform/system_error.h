// The system's own words for an error code (errno on Linux, GetLastError on
// Windows), without a full stop at the end: what every message that gives
// the system's reason says.
#pragma once

#include <string>

namespace pellin {

std::string SystemErrorText(int error);

}  // namespace pellin
