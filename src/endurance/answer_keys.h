// How the endurance tests' dialogues read their one-key answers.
#pragma once

#include <cstdint>

namespace pellin {

// How a test reads the answer to its transfer-station question. The
// all-slots test takes the station only for "Y"; the random-access test
// takes it for anything but "N" (its question shows no choices, and a
// technician who types something else there has always got the station).
enum class StationRule { kOnlyYes, kAllButNo };
// The answer key (as AskKey in console/keyboard.h gives it) read by the rule.
bool StationAnswer(StationRule rule, uint8_t key);

}  // namespace pellin
