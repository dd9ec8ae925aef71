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

// The width of a short answer in a trace or a cycle line: "OK", or an
// error code such as "E1".
inline constexpr size_t kShortReplyColumns = 2;
// The width of a data word read back: five digits.
inline constexpr size_t kWordReplyColumns = 5;

// Text from the PLC as every screen shows it. The PLC's bytes are not ours:
// a control byte (below 32, and DEL) would ring, move the cursor, break a
// line or show as a glyph that reads as a value, so each shows as "*";
// every other byte shows as its glyph. Where a layout gives the reply a column, it is cut to the
// column's width, so that a long reply cannot push the rest of a trace
// line about or wrap it.
std::string ShownReply(std::string_view reply, size_t columns = std::string_view::npos);

}  // namespace pellin
