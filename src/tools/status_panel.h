// The three areas of the Direct Commands screen: the command area on the
// left (columns 1-16), the reply area in the middle (17-35) and the status
// panel on the right (36 to the screen's width), which shows who the device
// is, which status request went out last, the time, and the device's status
// words as they come in.
//
// Each operation leaves its own window and colours current; the caller
// selects the area it wants next.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/tools_state.h"

namespace pellin {

inline constexpr int kCommandAreaRight = 16;
inline constexpr int kReplyAreaLeft = 17;
inline constexpr int kReplyAreaRight = 35;
inline constexpr int kPanelLeft = 36;
inline constexpr int kPanelValueColumn = 13;

// The panel's background: red while Dm123Active, else blue.
uint8_t PanelBack(const ShellState& p);

void OpenCommandArea(ToolsState& p);
void OpenReplyArea(ConsoleState& p);
void DrawStatusPanel(ToolsState& p, uint8_t textColour, uint8_t backColour);
void SelectCommandArea(ToolsState& p);
void SelectReplyArea(ConsoleState& p);
void SelectStatusPanel(ConsoleState& p, uint8_t textColour, uint8_t backColour);
// Draws the current status values into the selected panel, at most every
// 400 ms; with extended status also decodes DM204 and reads DM205 while a
// warning is present. True when it drew. An Esc waiting suppresses it.
bool ShowStatusValues(ToolsState& p, int panelLeft, int screenWidth, int valueColumn);

}  // namespace pellin
