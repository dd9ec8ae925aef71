// A PLC line that answers with terminal escapes (a title change, a screen
// clear, bells, a C1 control) in front of its replies: the real program, in
// a real terminal emulator, against pellin-plc-sim with its escape fault.
// The replies reach the screen as glyphs; the terminal's title and screen
// stay the program's own.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/tool_session.h"
#include "support/vterm_terminal.h"

namespace pellin::testing {
namespace {

using namespace std::chrono_literals;
constexpr auto kPatience = 10s;

// What the fault puts in front of each matching reply, as the screens show
// it: every control byte as "*"; Direct Commands shows byte 0x9B as "*"
// too, Monitor Flags as its glyph in code page 437.
constexpr const char* kDirectCommandsText = "*]0;pellin-plc-sim was here**[2J*[H**31m1";
constexpr const char* kMonitorText = "*]0;pellin-plc-sim was here**[2J*[H*\u00a231m1";

class EscapeFault : public ::testing::Test {
 protected:
  static std::vector<std::string> Command() {
    return {RUN_WITH_SIMULATOR, PELLIN_PLC_SIM_PATH, PELLIN_TOOL_PATH, "--fault", "escape=rd 1915"};
  }

  // The replies as the Direct Commands screen shows them: the 19 columns of
  // its reply area on the first three rows, one after the other.
  static std::string RepliesShown(const VtermTerminal& terminal) {
    std::string replies;
    for (int row = 0; row < 3; ++row) {
      const std::string line = terminal.Row(row);
      replies += line.size() > 16 ? line.substr(16, 19) : "";
    }
    return replies;
  }

  void StartUp(VtermTerminal& terminal) {
    ASSERT_NO_FATAL_FAILURE(ReachMainMenu(terminal, kPatience));
    title_ = terminal.Title();
    ASSERT_TRUE(title_.starts_with(" PLN (#")) << title_;
  }

  // The terminal is as the program drew it: its title, no bell rung by the
  // line, and the given texts still on the screen (nothing cleared it).
  void ExpectUntouched(VtermTerminal& terminal, int bells, const std::vector<std::string>& texts) {
    EXPECT_EQ(terminal.Title(), title_);
    EXPECT_EQ(terminal.Bells(), bells);
    for (const std::string& text : texts) {
      EXPECT_NE(terminal.Screen().find(text), std::string::npos) << text << "\n"
                                                                 << terminal.Screen();
    }
  }

  std::string title_;
};

TEST_F(EscapeFault, RepliesWithEscapesLeaveTitleAndScreenAlone) {
  VtermTerminal terminal(Command());
  ASSERT_NO_FATAL_FAILURE(StartUp(terminal));

  terminal.Send("1\r");
  ASSERT_TRUE(terminal.WaitForText("or esc to quit", kPatience)) << terminal.Screen();
  const int bells = terminal.Bells();
  terminal.Send("rd 1915\r");
  // The reply wraps within the 19 columns of the reply area. Once all of it
  // is shown, every byte of it has been through the terminal: whatever the
  // escapes could have done to it would have been done.
  EXPECT_TRUE(terminal.WaitUntil(
      [&] { return RepliesShown(terminal).find(kDirectCommandsText) != std::string::npos; },
      kPatience))
      << RepliesShown(terminal) << "\n"
      << terminal.Screen();
  ExpectUntouched(terminal, bells, {"rd 1915", "Process", "Ready"});

  terminal.Send("\x1b");
  ASSERT_TRUE(terminal.WaitForText("Enter [0..6]", kPatience)) << terminal.Screen();
  terminal.Send("2\r");
  ASSERT_TRUE(terminal.WaitForText("Rot.Pos. DM01", kPatience)) << terminal.Screen();
  // The table and the command row show what came, its control bytes as
  // "*".
  terminal.Send("rd 1915\r");
  EXPECT_TRUE(terminal.WaitForText(kMonitorText, kPatience)) << terminal.Screen();
  ExpectUntouched(terminal, bells, {"P0     0000 ", "Rot.Pos. DM01", kMonitorText});

  terminal.Send("\x1b");
  ASSERT_TRUE(terminal.WaitForText("Enter [0..6]", kPatience)) << terminal.Screen();
  terminal.Send("0\r");
  const auto status = terminal.WaitForExit(kPatience);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
}  // namespace pellin::testing
