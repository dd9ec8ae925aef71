// The real program in a real terminal emulator, started the way ./run
// starts it: against pellin-plc-sim on a pseudo-terminal mapped to COM1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/child_signal.h"
#include "support/tool_session.h"
#include "support/vterm_terminal.h"

namespace pellin::testing {
namespace {

using namespace std::chrono_literals;
// Each wait below gives up after this long, so a tool that hangs fails its test instead of
// stalling the suite.
constexpr auto kPatience = 10s;

class Tool : public ::testing::Test {
 protected:
  // Options with only the size set; everything else keeps VtermTerminal's defaults.
  static VtermTerminal::Options Size(int rows, int columns) {
    VtermTerminal::Options options;
    options.rows = rows;
    options.columns = columns;
    return options;
  }
  // The script comes first and gets the simulator's and the tool's paths as its arguments; all
  // three paths are set by the build.
  static std::vector<std::string> Command() {
    return {RUN_WITH_SIMULATOR, PELLIN_PLC_SIM_PATH, PELLIN_TOOL_PATH};
  }
};

TEST_F(Tool, PromptsMenuAndQuit) {
  VtermTerminal terminal(Command());
  ASSERT_NO_FATAL_FAILURE(ReachMainMenu(terminal, kPatience));
  EXPECT_TRUE(terminal.Screen().find("Tester") != std::string::npos);
  EXPECT_TRUE(terminal.Screen().find("Direct Commands                 1") != std::string::npos);
  // Only the ends of the title are checked; the number after "#" may be any.
  EXPECT_TRUE(terminal.Title().starts_with(" PLN (#")) << terminal.Title();
  EXPECT_TRUE(terminal.Title().ends_with(", C1)")) << terminal.Title();
  // "0" is the menu's quit choice, so an orderly exit with status 0 is expected.
  terminal.Send("0\r");
  const auto status = terminal.WaitForExit(kPatience);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  ExpectTerminalRestored(terminal, kPatience);
}

TEST_F(Tool, StopSignalsAtTheMenuLeaveTheTerminalRestored) {
  // Each signal gets a terminal and a job of its own, since the first signal ends the job.
  for (int signal_number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    VtermTerminal terminal(Command());
    ASSERT_NO_FATAL_FAILURE(ReachMainMenu(terminal, kPatience));
    // The signal goes to the whole job, as a closed session's would: the
    // terminal's child leads the session, and the script, the simulator and
    // the tool are in its group.
    ASSERT_TRUE(SignalChildGroup(terminal.Pid(), signal_number));
    const auto status = terminal.WaitForExit(kPatience);
    // Only that the job ended in time is required; its exit status is not checked.
    ASSERT_TRUE(status.has_value()) << signal_number;
    ExpectTerminalRestored(terminal, kPatience);
  }
}

TEST_F(Tool, ATerminalSmallerThan80By25IsRefusedWithAMessage) {
  // 24 rows is one short of the 25 the tool needs, so it must end non-zero and say why.
  VtermTerminal terminal(Command(), Size(24, 80));
  const auto status = terminal.WaitForExit(kPatience);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(WEXITSTATUS(*status), 0);
  EXPECT_TRUE(terminal.Screen().find("needs at least 80 x 25") != std::string::npos)
      << terminal.Screen();
  ExpectTerminalRestored(terminal, kPatience);
}

TEST_F(Tool, APortThatCannotBeOpenedIsReportedAfterTheScreenIsRestored) {
  VtermTerminal::Options options;
  options.environment = {"PELLIN_COM5=/dev/pellin-no-such-port"};
  // The tool runs alone, without the simulator script, so nothing creates the port and opening
  // COM5 fails.
  VtermTerminal terminal({PELLIN_TOOL_PATH}, options);
  ASSERT_TRUE(terminal.WaitForText("Enter Port Number to Pellin", kPatience));
  // "5" picks COM5; the empty line after it accepts an empty operator name.
  terminal.Send("5\r");
  ASSERT_TRUE(terminal.WaitForText("Enter Operator Name", kPatience));
  terminal.Send("\r");
  const auto status = terminal.WaitForExit(kPatience);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_TRUE(terminal.Screen().find("cannot open COM5 (/dev/pellin-no-such-port): No such file") !=
              std::string::npos)
      << terminal.Screen();
  ExpectTerminalRestored(terminal, kPatience);
}

// No emulator here: stdin is /dev/null, and stderr joins stdout in the pipe so the message is read
// with it.
TEST(ToolWithoutATerminal, SaysSoAndEnds) {
  const std::string command = std::string(PELLIN_TOOL_PATH) + " </dev/null 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  // pclose returns a wait status, so WEXITSTATUS applies; exit 2 is the no-terminal refusal,
  // unlike exit 1 for a port that cannot be opened.
  const int status = pclose(pipe);
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(output.find("must be a terminal"), std::string::npos) << output;
}

}  // namespace
}  // namespace pellin::testing
