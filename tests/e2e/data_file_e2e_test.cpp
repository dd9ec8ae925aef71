// The random-access test's data file with the real program in a terminal
// emulator, against pellin-plc-sim on a pseudo-terminal, in a directory of
// its own: a stop by signal leaves the file complete with its summary and
// the terminal restored; a kill leaves every line written before it.
//
// The signals go to the tool itself, so the tool is the terminal's own
// child (with the simulator's link as its COM1, as ./run would give it) and
// the simulator a child of the test: every process a signal goes to is one
// the test started.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_signal.h"
#include "support/scratch_directory.h"
#include "support/sim_process.h"
#include "support/tool_session.h"
#include "support/vterm_terminal.h"

namespace pellin::testing {
namespace {

using namespace std::chrono_literals;
constexpr auto kPatience = 20s;
// The preparation and the first access take about 20 s of the store's
// time.
constexpr auto kFirstAccess = 60s;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DataFileEndToEnd : public ::testing::Test {
 protected:
  DataFileEndToEnd() { std::filesystem::create_directories(directory_ / "line"); }

  std::string Link() const { return (directory_ / "line" / "com1").string(); }

  // The tool on COM1, as scripts/run-with-simulator starts it.
  VtermTerminal::Options OnCom1() const {
    VtermTerminal::Options options;
    options.environment = {"PELLIN_COM1=" + Link()};
    return options;
  }

  // From the port prompt to the first timed access of a standard test.
  static void StartTest(VtermTerminal& terminal) {
    ASSERT_NO_FATAL_FAILURE(ReachMainMenu(terminal, kPatience));
    terminal.Send("7\r");
    // This answer is read by a wait that first takes any key already typed.
    ASSERT_TRUE(terminal.WaitForPrompt("Standard Test [Y/N]", kPatience)) << terminal.Screen();
    terminal.Send("Y");
    ASSERT_TRUE(terminal.WaitForText("Enter Interval Time (>1sec)", kPatience))
        << terminal.Screen();
    terminal.Send("1\r");
    ASSERT_TRUE(terminal.WaitForText("Invers. Mode [Y/N]", kPatience)) << terminal.Screen();
    terminal.Send("N");
    // The first access has ended when its line shows its times.
    ASSERT_TRUE(terminal.WaitForText("\u2502Wt  1\u2502", kFirstAccess)) << terminal.Screen();
  }

  std::string File() const { return ReadFile(directory_ / "1234_00.spf"); }

  // The tool writes its file into the directory it is started in.
  ScratchDirectory scratch_{"pellin-data-e2e"};
  const std::filesystem::path& directory_ = scratch_.path();
};

class DataFileStopSignal : public DataFileEndToEnd, public ::testing::WithParamInterface<int> {};

TEST_P(DataFileStopSignal, EndsTheTestAsAQuitWithTheSummaryInTheFile) {
  SimProcess simulator(PELLIN_PLC_SIM_PATH, Link());
  ASSERT_TRUE(simulator.Running());
  VtermTerminal terminal({PELLIN_TOOL_PATH}, OnCom1());
  ASSERT_NO_FATAL_FAILURE(StartTest(terminal));
  ASSERT_TRUE(SignalChild(terminal.Pid(), GetParam()));
  const auto status = terminal.WaitForExit(kPatience);
  ASSERT_TRUE(status.has_value()) << terminal.Screen();
  // In order, then as killed by the signal.
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == GetParam()) << *status;
  const std::string file = File();
  EXPECT_NE(file.find("                 Complete Test Summary\r\n"), std::string::npos) << file;
  EXPECT_NE(file.find("Time      Ready             PlateReady\r\n"), std::string::npos) << file;
  EXPECT_NE(file.rfind("Mean UnLoad Time:       "), std::string::npos) << file;
  const size_t last = file.rfind("Failed Accesses:       ");
  ASSERT_NE(last, std::string::npos) << file;
  EXPECT_TRUE(file.ends_with("\r\n")) << file;
  EXPECT_EQ(file.find("\r\n", last) + 2, file.size()) << file;
  ExpectTerminalRestored(terminal, kPatience);
}

// Ctrl+\ (SIGQUIT) during a test finishes it as SIGTERM does.
INSTANTIATE_TEST_SUITE_P(TermHangUpAndQuit, DataFileStopSignal,
                         ::testing::Values(SIGTERM, SIGHUP, SIGQUIT));

TEST_F(DataFileEndToEnd, AKilledToolLeavesEveryLineWrittenBeforeIt) {
  SimProcess simulator(PELLIN_PLC_SIM_PATH, Link());
  ASSERT_TRUE(simulator.Running());
  VtermTerminal terminal({PELLIN_TOOL_PATH}, OnCom1());
  ASSERT_NO_FATAL_FAILURE(StartTest(terminal));
  // The tool is held still while the file is read, so that what it has
  // written by then is all it will ever have written: the kill gives it no
  // chance to add anything.
  ASSERT_TRUE(SignalChild(terminal.Pid(), SIGSTOP));
  ASSERT_TRUE(WaitUntilChildStopped(terminal.Pid(), kPatience));
  const std::string before = File();
  ASSERT_TRUE(SignalChild(terminal.Pid(), SIGKILL));
  const auto status = terminal.WaitForExit(kPatience);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;
  const std::string after = File();
  EXPECT_EQ(after, before);
  EXPECT_TRUE(after.starts_with(std::string(55, '_') + "\r\nTovarik AG")) << after;
  EXPECT_NE(after.find("Climate Logging Data (Interal = 60s)\r\n"), std::string::npos) << after;
  EXPECT_NE(after.find("Temp  Hmd   CO2   Opt\r\n"), std::string::npos) << after;
  EXPECT_TRUE(after.ends_with("\r\n")) << after;
}

}  // namespace
}  // namespace pellin::testing
