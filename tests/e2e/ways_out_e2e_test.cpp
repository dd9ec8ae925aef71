// The ways out of the real program that it does not choose: every signal
// whose default action ends a process, a kill that nothing can catch, a
// terminal that cannot show its screens, and its own terminal given as the
// port. However it ends, the terminal is as it was (modes, screen, title)
// and the port is not left exclusive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/child_signal.h"
#include "support/sim_process.h"
#include "support/vterm_terminal.h"

namespace pellin::testing {
namespace {

using namespace std::chrono_literals;
constexpr auto kPatience = 10s;
constexpr const char* kOwnTitle = "the shell's own title";

std::string LinkPath(const std::string& name) {
  return std::filesystem::temp_directory_path() /
         ("pellin-e2e-" + std::to_string(getpid()) + "-" + name);
}

VtermTerminal::Options WithPort(const std::string& device, std::string term = "xterm-256color") {
  VtermTerminal::Options options;
  options.environment = {"PELLIN_COM1=" + device};
  options.title = kOwnTitle;
  options.term = std::move(term);
  return options;
}

// The prompts, then the menu.
void StartUp(VtermTerminal& terminal) {
  ASSERT_TRUE(terminal.WaitForPrompt("Enter Port Number to Pellin  1", kPatience))
      << terminal.Screen();
  terminal.Send("\r");
  ASSERT_TRUE(terminal.WaitForPrompt("Enter Operator Name", kPatience)) << terminal.Screen();
  terminal.Send("Tester\r");
  ASSERT_TRUE(terminal.WaitForPrompt("Enter [0..6]", kPatience)) << terminal.Screen();
}

void ExpectRestored(const VtermTerminal& terminal) {
  EXPECT_FALSE(terminal.AltScreen());
  EXPECT_TRUE(terminal.CursorVisible());
  EXPECT_EQ(terminal.Title(), kOwnTitle);
  const auto modes = terminal.Modes();
  ASSERT_TRUE(modes.has_value());
  EXPECT_TRUE(modes->c_lflag & ICANON);
  EXPECT_TRUE(modes->c_lflag & ECHO);
  EXPECT_TRUE(modes->c_lflag & ISIG);
  EXPECT_TRUE(modes->c_iflag & ICRNL);
  EXPECT_TRUE(modes->c_oflag & ONLCR);
}

// Every signal whose default action ends the process, but SIGKILL and
// SIGSTOP, which no program can catch: signal(7).
std::vector<int> EndingSignals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                              SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE,
                              SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                              SIGPROF, SIGIO,   SIGPWR,    SIGSYS};
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) signals.push_back(s);
  return signals;
}

bool AsksToStop(int signal_number) {
  return signal_number == SIGHUP || signal_number == SIGINT || signal_number == SIGTERM ||
         signal_number == SIGQUIT;
}

// The signal took its course after the terminal was restored. In the
// sanitizer build, the sanitizer's own handler takes SIGSEGV, SIGBUS and
// SIGFPE over from ours: it reports the crash and exits instead.
void ExpectEndedBySignal(int status, int signal_number) {
#if defined(__SANITIZE_ADDRESS__)
  if ((signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGFPE) &&
      WIFEXITED(status)) {
    EXPECT_NE(WEXITSTATUS(status), 0) << status;
    EXPECT_NE(WEXITSTATUS(status), 2) << status;
    return;
  }
#endif
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), signal_number);
}

class EndingSignal : public ::testing::TestWithParam<int> {};

TEST_P(EndingSignal, AtTheMenuLeavesTheTerminalAsItWas) {
  const int signal_number = GetParam();
  const std::string link = LinkPath("signal-" + std::to_string(signal_number));
  SimProcess sim(PELLIN_PLC_SIM_PATH, link);
  ASSERT_TRUE(sim.Running());
  VtermTerminal terminal({PELLIN_TOOL_PATH}, WithPort(link));
  ASSERT_NO_FATAL_FAILURE(StartUp(terminal));
  ASSERT_TRUE(SignalChild(terminal.Pid(), signal_number));
  const auto status = terminal.WaitForExit(kPatience);
  ASSERT_TRUE(status.has_value());
  if (AsksToStop(signal_number)) {
    // Ended in order, as the operator's "0" would.
    ASSERT_TRUE(WIFEXITED(*status)) << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
  } else {
    // Restored, then the signal took its course.
    ExpectEndedBySignal(*status, signal_number);
  }
  ExpectRestored(terminal);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, ::testing::ValuesIn(EndingSignals()),
                         [](const ::testing::TestParamInfo<int>& param) {
                           const char* abbrev = sigabbrev_np(param.param);
                           return abbrev != nullptr ? std::string(abbrev)
                                                    : "RT" + std::to_string(param.param);
                         });

TEST(WaysOut, AQuitMadeAtTheMenuGivesTheTitleBack) {
  const std::string link = LinkPath("title");
  SimProcess sim(PELLIN_PLC_SIM_PATH, link);
  ASSERT_TRUE(sim.Running());
  VtermTerminal terminal({PELLIN_TOOL_PATH}, WithPort(link));
  ASSERT_NO_FATAL_FAILURE(StartUp(terminal));
  EXPECT_TRUE(terminal.Title().starts_with(" PLN (#")) << terminal.Title();
  terminal.Send("0\r");
  const auto status = terminal.WaitForExit(kPatience);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  ExpectRestored(terminal);
}

// Whether the tty is set exclusive (TIOCEXCL), asked through a descriptor
// of our own.
bool Exclusive(int fd) {
  int exclusive = 0;
  return ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

// Direct Commands holds the port open for as long as it runs.
void HoldThePort(VtermTerminal& terminal) {
  terminal.Send("1\r");
  ASSERT_TRUE(terminal.WaitForText("or esc to quit", kPatience)) << terminal.Screen();
}

TEST(WaysOut, ACrashLeavesThePortNotExclusive) {
  // A line of our own, with nobody answering: the tool reaches its menu
  // without a PLC, and nothing else could clear the flag.
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  VtermTerminal terminal({PELLIN_TOOL_PATH}, WithPort(ttyname(slave)));
  ASSERT_NO_FATAL_FAILURE(StartUp(terminal));
  ASSERT_NO_FATAL_FAILURE(HoldThePort(terminal));
  EXPECT_TRUE(Exclusive(slave));
  ASSERT_TRUE(SignalChild(terminal.Pid(), SIGSEGV));
  const auto status = terminal.WaitForExit(kPatience);
  ASSERT_TRUE(status.has_value());
  ExpectEndedBySignal(*status, SIGSEGV);
  EXPECT_FALSE(Exclusive(slave));
  ExpectRestored(terminal);
  close(slave);
  close(master);
}

TEST(WaysOut, AfterAKillTheSimulatorClearsThePortsExclusiveFlag) {
  const std::string link = LinkPath("kill");
  SimProcess sim(PELLIN_PLC_SIM_PATH, link);
  ASSERT_TRUE(sim.Running());
  const int port = open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  ASSERT_GE(port, 0);
  {
    VtermTerminal terminal({PELLIN_TOOL_PATH}, WithPort(link));
    ASSERT_NO_FATAL_FAILURE(StartUp(terminal));
    ASSERT_NO_FATAL_FAILURE(HoldThePort(terminal));
    EXPECT_TRUE(Exclusive(port));
    ASSERT_TRUE(SignalChild(terminal.Pid(), SIGKILL));
    ASSERT_TRUE(terminal.WaitForExit(kPatience).has_value());
  }
  // The simulator sees its host close the line and tidies after it.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (Exclusive(port) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(Exclusive(port));
  close(port);
}

TEST(WaysOut, ATerminalThatCannotPlaceItsCursorIsRefused) {
  VtermTerminal terminal({PELLIN_TOOL_PATH}, WithPort("/dev/null", "dumb"));
  const auto status = terminal.WaitForExit(kPatience);
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 2);
  EXPECT_NE(terminal.Screen().find("(TERM=dumb) cannot place its cursor"), std::string::npos)
      << terminal.Screen();
}

TEST(WaysOut, ItsOwnTerminalIsRefusedAsThePort) {
  VtermTerminal terminal({PELLIN_TOOL_PATH}, WithPort("/dev/tty"));
  ASSERT_TRUE(terminal.WaitForPrompt("Enter Port Number to Pellin  1", kPatience))
      << terminal.Screen();
  terminal.Send("\r");
  ASSERT_TRUE(terminal.WaitForPrompt("Enter Operator Name", kPatience)) << terminal.Screen();
  terminal.Send("\r");
  const auto status = terminal.WaitForExit(kPatience);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_NE(terminal.Screen().find("is the terminal this program runs in"), std::string::npos)
      << terminal.Screen();
  ExpectRestored(terminal);
}

}  // namespace
}  // namespace pellin::testing
