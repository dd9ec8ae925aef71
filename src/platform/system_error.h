// The system's own words for an error code (errno on Linux, GetLastError on
// Windows), without a full stop at the end: what every message that gives
// the system's reason says.
#pragma once

#include <string>
#include <string_view>

namespace pellin {

std::string SystemErrorText(int error);
// The code whose words these are (a replay gives the traced refusal back);
// otherwise when no code of the system says them.
int SystemErrorFromText(std::string_view text, int otherwise);

}  // namespace pellin
