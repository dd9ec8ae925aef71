// The random-access test's data file with the real program in a terminal
// emulator, against pellin-plc-sim on a pseudo-terminal, in a directory of
// its own: a stop by signal leaves the file complete with its summary and
// the terminal restored; a kill leaves every line written before it.
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

// The child of parent whose command name is name (the tool, started by the
// script that also runs the simulator).
pid_t ChildNamed(pid_t parent, const std::string& name) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    const size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= text.size()) continue;
    const std::string comm = text.substr(open + 1, close - open - 1);
    const pid_t ppid = std::stoi(text.substr(close + 4));
    if (ppid == parent && name.starts_with(comm)) return std::stoi(pid);
  }
  return -1;
}

class DataFileEndToEnd : public ::testing::Test {
 protected:
  DataFileEndToEnd() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    directory_ = std::filesystem::temp_directory_path() /
                 ("pellin-data-e2e-" + std::to_string(getpid()) + "-" + name);
    std::filesystem::remove_all(directory_);
    std::filesystem::create_directories(directory_);
    previous_ = std::filesystem::current_path();
    // The tool writes its file into the directory it is started in.
    std::filesystem::current_path(directory_);
  }
  ~DataFileEndToEnd() override {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(directory_);
  }

  static std::vector<std::string> Command() {
    return {RUN_WITH_SIMULATOR, PELLIN_PLC_SIM_PATH, PELLIN_TOOL_PATH};
  }

  // From the port prompt to the first timed access of a standard test.
  void StartTest(VtermTerminal& terminal) {
    ASSERT_TRUE(terminal.WaitForText("Enter Port Number to Pellin  1", kPatience)) << terminal.Screen();
    terminal.Send("\r");
    ASSERT_TRUE(terminal.WaitForText("Enter Operator Name", kPatience)) << terminal.Screen();
    terminal.Send("Tester\r");
    ASSERT_TRUE(terminal.WaitForText("Enter [0..6]", kPatience)) << terminal.Screen();
    terminal.Send("7\r");
    ASSERT_TRUE(terminal.WaitForText("Standard Test [Y/N]", kPatience)) << terminal.Screen();
    terminal.Send("Y");
    ASSERT_TRUE(terminal.WaitForText("Enter Interval Time (>1sec)", kPatience)) << terminal.Screen();
    terminal.Send("1\r");
    ASSERT_TRUE(terminal.WaitForText("Invers. Mode [Y/N]", kPatience)) << terminal.Screen();
    terminal.Send("N");
    // The first access has ended when its line shows its times.
    ASSERT_TRUE(terminal.WaitForText("\u2502Wt  1\u2502", kFirstAccess)) << terminal.Screen();
    tool_ = ChildNamed(terminal.Pid(), "pellin-service-tool");
    ASSERT_GT(tool_, 0);
  }

  std::string File() const { return ReadFile(directory_ / "1234_00.spf"); }

  std::filesystem::path directory_, previous_;
  pid_t tool_ = -1;
};

class DataFileStopSignal : public DataFileEndToEnd, public ::testing::WithParamInterface<int> {};

TEST_P(DataFileStopSignal, EndsTheTestAsAQuitWithTheSummaryInTheFile) {
  VtermTerminal terminal(Command());
  StartTest(terminal);
  kill(tool_, GetParam());
  const auto status = terminal.WaitForExit(kPatience);
  ASSERT_TRUE(status.has_value()) << terminal.Screen();
  EXPECT_TRUE(WIFEXITED(*status));
  const std::string file = File();
  EXPECT_NE(file.find("                 Complete Test Summary\r\n"), std::string::npos) << file;
  EXPECT_NE(file.find("Time      Ready             PlateReady\r\n"), std::string::npos) << file;
  const size_t last = file.rfind("Mean UnLoad Time:       ");
  ASSERT_NE(last, std::string::npos) << file;
  EXPECT_TRUE(file.ends_with("\r\n")) << file;
  EXPECT_EQ(file.find("\r\n", last) + 2, file.size()) << file;
  // The terminal is the user's again.
  EXPECT_FALSE(terminal.AltScreen());
  const auto modes = terminal.Modes();
  ASSERT_TRUE(modes.has_value());
  EXPECT_TRUE(modes->c_lflag & ICANON);
  EXPECT_TRUE(modes->c_lflag & ECHO);
}

INSTANTIATE_TEST_SUITE_P(TermAndHangUp, DataFileStopSignal, ::testing::Values(SIGTERM, SIGHUP));

TEST_F(DataFileEndToEnd, AKilledToolLeavesEveryLineWrittenBeforeIt) {
  VtermTerminal terminal(Command());
  StartTest(terminal);
  // The header went to the disk before the first access began; a second
  // more for anything the tool wrote since.
  std::this_thread::sleep_for(1s);
  const std::string before = File();
  kill(tool_, SIGKILL);
  const auto status = terminal.WaitForExit(kPatience);
  ASSERT_TRUE(status.has_value());
  const std::string after = File();
  EXPECT_EQ(after, before);
  EXPECT_TRUE(after.starts_with(std::string(55, '_') + "\r\nTovarik AG")) << after;
  EXPECT_NE(after.find("Climate Logging Data (Interal = 60s)\r\n"), std::string::npos) << after;
  EXPECT_NE(after.find("Temp  Hmd   CO2   Opt\r\n"), std::string::npos) << after;
  EXPECT_TRUE(after.ends_with("\r\n")) << after;
}

}  // namespace
}  // namespace pellin::testing
