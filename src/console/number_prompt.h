// Lines typed at a prompt: free text, and whole numbers.
//
// Both read the keyboard directly, echo what is typed and end on Enter. Esc
// ends them too (and stays latched, as everywhere), and so do a request to
// stop and a keyboard that has gone away: there will be no Enter then.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "console/console_state.h"

namespace pellin {

inline constexpr size_t kLongestTypedLine = 255;

// Reads a line at the cursor: printable keys are echoed and kept (at most
// 255), Backspace takes the last one back, special keys are ignored. The
// cursor stays behind the text; no line end is written. False, with the
// Esc latch set, when the line was ended by Esc or a stop.
bool ReadTextLine(ConsoleState& p, std::string& line);

// Reads a decimal whole number (blanks around it and one sign allowed) at
// the cursor. Anything else, or a number outside lo..hi, is refused with a
// bell and a short message beside it, on the same line; the next key clears
// the line and the number is typed again. Enter on an empty line is
// ignored. After the number the line is ended. nullopt on Esc or a stop.
std::optional<int64_t> ReadWholeNumber(ConsoleState& p, int64_t lo, int64_t hi);

// The number in text, as ReadWholeNumber accepts it; nullopt for anything
// else (a number of more than 18 digits included).
std::optional<int64_t> ParseWholeNumber(std::string_view text);

}  // namespace pellin
