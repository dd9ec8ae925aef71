// Two-digit and hexadecimal number texts, and bit tests on status words.
#pragma once

#include <cstdint>
#include <string>

#include "console/console_state.h"

namespace pellin {

// n below 10 gets a leading zero; of a longer number the first two digits are
// removed (2024 gives "24", 123 gives "3"). A separator of 0 means none.
std::string TwoDigits(uint32_t n, char separator = 0);
// The decimal number right-aligned in width columns; a wider number is
// written in full, so a count that outgrows its column is never cut.
std::string RightAligned(int64_t value, int width);
// Decimal digits of a positive number; 1 for 0 and below (the countdown of
// a pause of 0 s still needs its one column).
int DecimalDigits(int64_t value);

constexpr uint8_t HiNibble(uint8_t b) { return static_cast<uint8_t>(b >> 4); }
constexpr uint8_t LoNibble(uint8_t b) { return static_cast<uint8_t>(b & 15); }
constexpr uint16_t BitMask(int n) { return static_cast<uint16_t>(1u << n); }
constexpr bool BitSet(int n, uint16_t word) { return (word & BitMask(n)) != 0; }
char HexDigit(uint8_t value);
std::string ByteHex(uint8_t value);
std::string WordHex(uint16_t value);
std::string WriteByteHex(ConsoleState& p, uint8_t value);
std::string WriteWordHex(ConsoleState& p, uint16_t value);

}  // namespace pellin
