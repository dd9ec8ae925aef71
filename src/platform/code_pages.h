// The two code pages of the program's text.
//
// Screen cells hold bytes of code page 437, the character set of the console
// the screens were laid out on (box lines, shades, arrows). Typed characters
// reach the program as bytes of code page 850, the keyboard's code page. The
// terminal speaks Unicode, so both directions need a table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pellin {

// The character shown for a screen byte. Every byte has a visible glyph: the
// control range shows the console's symbols (0x01 is a smiling face, 0x1B a
// left arrow), 0x00 shows as a blank, so no byte can act on the terminal.
char32_t Cp437ToUnicode(uint8_t byte);

// The code page 850 byte of a typed character; nullopt for a character that
// code page has no byte for, and for control characters.
std::optional<uint8_t> UnicodeToCp850(char32_t code_point);

// The character of a code page 850 byte, as names typed at the console are
// stored in the data file. Bytes below 0x80 are ASCII, control bytes
// included: whoever shows the text decides what to do with those.
char32_t Cp850ToUnicode(uint8_t byte);

// Appends the UTF-8 form of a code point (one that is not a valid scalar
// value is appended as U+FFFD).
void AppendUtf8(std::string& out, char32_t code_point);

}  // namespace pellin
