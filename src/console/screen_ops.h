// Small output operations for menus, tables and prompts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/console_state.h"

namespace pellin {

inline constexpr int kMenuColumn = 11;

void NewLine(ConsoleState& p);
void SaveCursor(ConsoleState& p);
void RestoreCursor(ConsoleState& p);
void SaveScreenSize(ConsoleState& p);
void FullWindow(ConsoleState& p);
// Moves to the menu column of the current row; the caller writes the text.
std::string_view MenuItem(ConsoleState& p, std::string_view text);
// Writes text so that its last character lands in column, then a new line.
void WriteRightAligned(ConsoleState& p, std::string_view text, int column);
// The window title: a blank, then the text.
void SetTitle(ConsoleState& p, std::string_view text);
// Upper-case copy; letters with diacritics of code page 850 included.
std::string UpperText(std::string_view text);
// The same for one character: a key or an answer.
uint8_t UpperChar(uint8_t c);

}  // namespace pellin
