// Test parameters as text.
//
// GoogleTest shows each parameter in test lists and failure messages, and
// CTest makes it part of the names of the tests it discovers. A struct
// without a PrintTo of its own comes out as its bytes, pointers and padding
// included, which change from one build to the next; each parameter struct
// therefore has a PrintTo beside it, and these are the pieces they share.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace pellin::testing {

// Bytes as typed or sent, in double quotes: printable ASCII as it is, Esc,
// CR and LF by name in angle brackets, and any other byte as its value in
// hex, <C3>. No backslashes: the text also becomes part of the test's name
// in CTest.
inline std::string Quoted(std::string_view bytes) {
  std::string text = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0x1b) {
      text += "<Esc>";
    } else if (byte == '\r') {
      text += "<CR>";
    } else if (byte == '\n') {
      text += "<LF>";
    } else if (byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\') {
      text += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", byte);
      text += hex;
    }
  }
  return text + "\"";
}

inline std::string Quoted(const char* bytes) {
  return bytes == nullptr ? "null" : Quoted(std::string_view(bytes));
}

// A list of numbers: {1, 2, 3}.
template <typename Number>
std::string Listed(const std::vector<Number>& numbers) {
  std::string text = "{";
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(numbers[i]);
  }
  return text + "}";
}

}  // namespace pellin::testing
