#include "console/screen_ops.h"

#include <array>

namespace pellin {

void NewLine(ConsoleState& p) { p.console.Write("\r\n"); }

void SaveCursor(ConsoleState& p) {
  p.keyboard.savedColumn = p.console.CursorColumn();
  p.keyboard.savedRow = p.console.CursorRow();
}

void RestoreCursor(ConsoleState& p) {
  p.console.MoveCursor(p.keyboard.savedColumn, p.keyboard.savedRow);
}

void SaveScreenSize(ConsoleState& p) {
  p.keyboard.savedWidth = p.console.ScreenWidth();
  p.keyboard.savedHeight = p.console.ScreenHeight();
}

void FullWindow(ConsoleState& p) {
  p.console.SetWindow(1, 1, p.keyboard.savedWidth, p.keyboard.savedHeight);
}

std::string_view MenuItem(ConsoleState& p, std::string_view text) {
  p.console.MoveCursor(kMenuColumn, p.console.CursorRow());
  return text;
}

void WriteRightAligned(ConsoleState& p, std::string_view text, int column) {
  p.console.MoveCursor(column - (static_cast<int>(text.size()) - 1), p.console.CursorRow());
  p.console.Write(text);
  NewLine(p);
}

void SetTitle(ConsoleState& p, std::string_view text) {
  std::string title = " ";
  title += text;
  p.console.Device().SetTitle(title);
}

namespace {
// Lower-case letters of code page 850 and their capitals. The keyboard
// delivers code page 850, so that is what names and answers are made of.
constexpr std::array<uint8_t, 256> BuildUpper() {
  std::array<uint8_t, 256> upper{};
  for (int i = 0; i < 256; ++i) upper[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  for (int c = 'a'; c <= 'z'; ++c) upper[static_cast<size_t>(c)] = static_cast<uint8_t>(c - 32);
  constexpr uint8_t pairs[][2] = {
      {0x81, 0x9A}, {0x82, 0x90}, {0x83, 0xB6}, {0x84, 0x8E}, {0x85, 0xB7}, {0x86, 0x8F},
      {0x87, 0x80}, {0x88, 0xD2}, {0x89, 0xD3}, {0x8A, 0xD4}, {0x8B, 0xD8}, {0x8C, 0xD7},
      {0x8D, 0xDE}, {0x91, 0x92}, {0x93, 0xE2}, {0x94, 0x99}, {0x95, 0xE3}, {0x96, 0xEA},
      {0x97, 0xEB}, {0x9B, 0x9D}, {0xA0, 0xB5}, {0xA1, 0xD6}, {0xA2, 0xE0}, {0xA3, 0xE9},
      {0xA4, 0xA5}, {0xC6, 0xC7}, {0xD0, 0xD1}, {0xE4, 0xE5}, {0xE7, 0xE8}, {0xEC, 0xED}};
  for (const auto& pair : pairs) upper[pair[0]] = pair[1];
  return upper;
}
constexpr std::array<uint8_t, 256> kUpper = BuildUpper();
}  // namespace

std::string ShownReply(std::string_view reply, size_t columns) {
  std::string text(reply.substr(0, columns));
  for (char& c : text) {
    // A control byte would move the cursor, sound the bell or show as a
    // glyph that reads as something else; an unusual reply is seen as such.
    if (static_cast<uint8_t>(c) < 0x20 || c == '\x7f') c = '*';
  }
  return text;
}

std::string UpperText(std::string_view text) {
  std::string result(text.substr(0, 255));
  for (char& c : result) c = static_cast<char>(kUpper[static_cast<uint8_t>(c)]);
  return result;
}

uint8_t UpperChar(uint8_t c) { return kUpper[c]; }

}  // namespace pellin
