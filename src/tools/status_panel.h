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

inline constexpr uint8_t kPanelText = 14;  // yellow
inline constexpr uint8_t kPanelBlue = 1;   // the normal panel
inline constexpr uint8_t kPanelRed = 4;    // while DM123 holds the unlock value
inline constexpr uint8_t kCommandBlue = 1;
inline constexpr uint8_t kCommandRed = 4;
inline constexpr uint8_t kCommandBack = 7;  // light grey
inline constexpr uint8_t kReplyBack = 8;    // shown black
inline constexpr uint8_t kReplyText = 10;   // light green

// The panel's background: red while Dm123Active, else blue.
uint8_t PanelBack(const ToolsState& p);

void OpenCommandArea(ToolsState& p);
void OpenReplyArea(ToolsState& p);
void DrawStatusPanel(ToolsState& p, uint8_t textColour, uint8_t backColour);
void SelectCommandArea(ToolsState& p);
void SelectReplyArea(ToolsState& p);
void SelectStatusPanel(ToolsState& p, uint8_t textColour, uint8_t backColour);
// Draws the current status values into the selected panel, at most every
// 400 ms; with extended status also decodes DM204 and reads DM205 while a
// warning is present. True when it drew. An Esc waiting suppresses it.
bool ShowStatusValues(ToolsState& p, int panelLeft, int screenWidth, int valueColumn);

// A status reply as a number: every character that is not a digit counts as
// "0", so a garbled or error reply gives a number and never stops the screen.
uint16_t StatusValueOf(std::string_view text);

}  // namespace pellin
