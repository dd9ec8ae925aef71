// The console's sixteen colours, and the colour of each kind of thing the
// program shows.
//
// Screens take their colours by role from here, so that a screen reads as
// what it shows ("the status line", "a PLC reply") rather than as numbers,
// and the program's look is decided in this one place.
#pragma once

#include <cstdint>

namespace pellin::colour {

// The console colours: 0-7 dark, 8-15 bright. As a background only the low
// three bits count, so a bright colour there shows as its dark twin.
inline constexpr uint8_t kBlack = 0, kBlue = 1, kGreen = 2, kCyan = 3, kRed = 4, kMagenta = 5,
                         kBrown = 6, kLightGrey = 7, kDarkGrey = 8, kLightBlue = 9,
                         kLightGreen = 10, kLightCyan = 11, kLightRed = 12, kLightMagenta = 13,
                         kYellow = 14, kWhite = 15;

// Menus, prompts and the tools' own text.
inline constexpr uint8_t kNormalText = kBlue, kNormalBack = kLightGrey;
// The status line and the status panel.
inline constexpr uint8_t kStatusText = kYellow, kStatusBack = kBlue;
// What turns red while DM123 holds the unlock value, so the technician sees
// that the device accepts commands it normally refuses: the status line's
// and panel's background, and the text of the command area.
inline constexpr uint8_t kUnlockedBack = kRed, kUnlockedText = kRed;
// The quit question.
inline constexpr uint8_t kQuestionText = kYellow, kQuestionBack = kGreen;
// Pop-up windows and the shadow under them.
inline constexpr uint8_t kPopupText = kYellow, kPopupBack = kBlue, kShadow = kBlack;
// The PLC's replies in the terminals.
inline constexpr uint8_t kReplyText = kLightGreen, kReplyBack = kBlack;
// What the terminal is left with when the program ends.
inline constexpr uint8_t kShellText = kLightGrey, kShellBack = kBlack;

// The status background: red while the device is unlocked, else blue.
constexpr uint8_t StatusBack(bool unlocked) { return unlocked ? kUnlockedBack : kStatusBack; }

}  // namespace pellin::colour
