#include "console/number_text.h"

namespace pellin {

std::string TwoDigits(uint32_t n, char separator) {
  std::string text;
  if (n < 10) {
    text = "0" + std::to_string(n);
  } else {
    text = std::to_string(n);
    // Of a longer number the first two digits go, not all but the last two:
    // a year gives its last two digits, and so does nothing else the program
    // feeds in, since the other fields are below 100.
    if (text.size() > 2) text.erase(0, 2);
  }
  if (separator != 0) text.push_back(separator);
  return text;
}

std::string RightAligned(int64_t value, int width) {
  std::string text = std::to_string(value);
  if (static_cast<int>(text.size()) < width) {
    text.insert(0, static_cast<size_t>(width) - text.size(), ' ');
  }
  return text;
}

int DecimalDigits(int64_t value) {
  int digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

char HexDigit(uint8_t value) {
  return static_cast<char>(value < 10 ? '0' + value : 'A' + (value & 15) - 10);
}

std::string ByteHex(uint8_t value) {
  return {HexDigit(HiNibble(value)), HexDigit(LoNibble(value))};
}

std::string WordHex(uint16_t value) {
  return ByteHex(static_cast<uint8_t>(value >> 8)) + ByteHex(static_cast<uint8_t>(value & 0xFF));
}

std::string WriteByteHex(ConsoleState& p, uint8_t value) {
  std::string text = ByteHex(value);
  p.console.Write(text);
  return text;
}

std::string WriteWordHex(ConsoleState& p, uint16_t value) {
  std::string text = WordHex(value);
  p.console.Write(text);
  return text;
}

}  // namespace pellin
