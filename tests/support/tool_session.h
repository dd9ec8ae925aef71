// The tool in a terminal as a technician starts it: the start-up prompts
// answered up to the main menu, and the terminal checked to be the user's
// again once the tool has ended. For end-to-end tests; call the first under
// ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <string>

#include "support/vterm_terminal.h"

namespace pellin::testing {

// COM1 (the prompt's offer) and the operator's name, then the menu.
inline void ReachMainMenu(VtermTerminal& terminal, std::chrono::milliseconds patience,
                          const std::string& operatorName = "Tester") {
  ASSERT_TRUE(terminal.WaitForText("Enter Port Number to Pellin  1", patience))
      << terminal.Screen();
  terminal.Send("\r");
  ASSERT_TRUE(terminal.WaitForText("Enter Operator Name", patience)) << terminal.Screen();
  terminal.Send(operatorName + "\r");
  ASSERT_TRUE(terminal.WaitForText("Enter [0..6]", patience)) << terminal.Screen();
}

// The main screen back, the cursor shown, lines and echo on. A tool started
// through a script may still be on its way out when the script has ended:
// what it writes last is waited for, not assumed.
inline void ExpectTerminalRestored(VtermTerminal& terminal, std::chrono::milliseconds patience) {
  terminal.WaitUntil(
      [&] {
        const auto modes = terminal.Modes();
        return !terminal.AltScreen() && terminal.CursorVisible() && modes.has_value() &&
               (modes->c_lflag & ICANON) && (modes->c_lflag & ECHO);
      },
      patience);
  EXPECT_FALSE(terminal.AltScreen());
  EXPECT_TRUE(terminal.CursorVisible());
  const auto modes = terminal.Modes();
  ASSERT_TRUE(modes.has_value());
  EXPECT_TRUE(modes->c_lflag & ICANON);
  EXPECT_TRUE(modes->c_lflag & ECHO);
}

}  // namespace pellin::testing
