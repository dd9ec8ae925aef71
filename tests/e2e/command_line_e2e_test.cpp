// The tool's command line, as a user meets it: answers and refusals before
// the terminal is taken, and a run with its questions answered beforehand
// whose trace agrees with the simulator's log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/printable.h"
#include "support/scratch_directory.h"
#include "support/sim_process.h"
#include "support/tool_session.h"
#include "support/vterm_terminal.h"

namespace pellin::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr auto kPatience = 10s;

struct Finished {
  int status = -1;  // the exit status; -1 when it did not exit
  std::string out, err;
};

// Runs a program with no terminal at all (standard input /dev/null, the
// outputs pipes): what it answers there, it answers before taking one.
Finished RunWithoutTerminal(const std::vector<std::string>& argv) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  Finished finished;
  // Both pipes read as they fill, until both end or patience runs out.
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&finished.out, &finished.err};
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  int open_pipes = 2;
  while (open_pipes > 0 && std::chrono::steady_clock::now() < deadline) {
    if (poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  if (pid > 0) {
    int status = 0;
    if (open_pipes == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
      finished.status = WEXITSTATUS(status);
    }
  }
  return finished;
}

TEST(CommandLine, HelpAndVersionAnswerOnStandardOutputWithoutATerminal) {
  const Finished help = RunWithoutTerminal({PELLIN_TOOL_PATH, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: pellin-service-tool")) << help.out;
  for (const char* option : {"--port N", "--operator NAME", "--trace FILE", "--data-dir DIR",
                             "--version", "PELLIN_COM<N>"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(help.err, "");
  for (const char* program : {PELLIN_TOOL_PATH, PELLIN_PLC_SIM_PATH}) {
    const Finished version = RunWithoutTerminal({program, "--version"});
    EXPECT_EQ(version.status, 0) << program;
    const std::string name = fs::path(program).filename().string();
    EXPECT_TRUE(version.out.starts_with(name + " " + PELLIN_VERSION)) << Quoted(version.out);
    EXPECT_TRUE(version.out.ends_with("\n") && version.out.find('\n') == version.out.size() - 1)
        << Quoted(version.out);
  }
}

struct BadLine {
  std::vector<std::string> args;
  std::string message;
};

void PrintTo(const BadLine& line, std::ostream* out) {
  for (const std::string& arg : line.args) {
    *out << (arg.size() > 40
                 ? Quoted(arg.substr(0, 8)) + "... (" + std::to_string(arg.size()) + " bytes)"
                 : Quoted(arg))
         << " ";
  }
}

class BadLines : public ::testing::TestWithParam<BadLine> {};

TEST_P(BadLines, AreRefusedWithAMessageAndStatus2) {
  std::vector<std::string> argv = {PELLIN_TOOL_PATH};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  const Finished run = RunWithoutTerminal(argv);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "pellin-service-tool: " + GetParam().message + "\nTry 'pellin-service-tool --help'.\n");
  EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, BadLines,
    ::testing::Values(
        BadLine{{"--bogus"}, "unknown option '--bogus'"},
        BadLine{{"COM1"}, "unexpected argument 'COM1'"},
        BadLine{{"--port"}, "option --port needs a value"},
        BadLine{{"--port", "0"}, "--port takes a COM port number from 1 to 128, not '0'"},
        BadLine{{"--port=129"}, "--port takes a COM port number from 1 to 128, not '129'"},
        BadLine{{"--port", "1x"}, "--port takes a COM port number from 1 to 128, not '1x'"},
        // What the user typed is shown, but never a control byte of it.
        BadLine{{"--operator", "a\x1b[2Jb"},
                "--operator 'a\\x1B[2Jb' has a character the tool cannot show (control "
                "characters included)"},
        BadLine{{"--\x1b]0;x\x07"}, "unknown option '--\\x1B]0;x\\x07'"},
        BadLine{{"--operator", std::string(256, 'x')},
                "--operator takes at most 255 characters, not 256"},
        BadLine{{"--data-dir", "/nonexistent-pellin-dir"},
                "--data-dir '/nonexistent-pellin-dir' is not a directory"},
        BadLine{{"--trace", ""}, "option --trace needs a file name"},
        BadLine{{"--seed", "-1"}, "--seed takes a whole number from 0 to 4294967295, not '-1'"},
        BadLine{{"--seed=4294967296"},
                "--seed takes a whole number from 0 to 4294967295, not '4294967296'"},
        BadLine{{"--replay", "line.log", "--trace", "again.log"},
                "--replay runs a trace again; it writes none (leave out --trace)"},
        BadLine{{"--trace", "/nonexistent-pellin-dir/trace.log"},
                "cannot write the trace '/nonexistent-pellin-dir/trace.log': No such file or "
                "directory"}));

TEST(CommandLine, RunPassesTheOptionsAfterADoubleDashToTheTool) {
  // As ./run starts them: the simulator's options, then the tool's.
  VtermTerminal terminal({RUN_WITH_SIMULATOR, PELLIN_PLC_SIM_PATH, PELLIN_TOOL_PATH, "--profile",
                          "twin", "--", "--port", "1", "--operator", "Runner"});
  ASSERT_TRUE(terminal.WaitForText("Enter [0..6]", kPatience)) << terminal.Screen();
  EXPECT_NE(terminal.Screen().find("PLN1000-DFBT"), std::string::npos) << terminal.Screen();
  EXPECT_NE(terminal.Screen().find("Runner"), std::string::npos) << terminal.Screen();
  terminal.Send("0\r");
  const auto status = terminal.WaitForExit(kPatience);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  ExpectTerminalRestored(terminal, kPatience);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

class TracedRun : public ::testing::Test {
 protected:
  TracedRun() { fs::create_directories(dir_ / "data"); }
  ScratchDirectory scratch_{"pellin-traced"};
  const fs::path dir_ = scratch_.path();
};

TEST_F(TracedRun, AnsweredQuestionsAreNotAskedAndTheTraceAgreesWithTheSimulatorsLog) {
  const fs::path link = dir_ / "com1", sim_log = dir_ / "sim.log", trace = dir_ / "trace.log";
  // The reply to the start-up's CQ comes late: the tool gives up on it, and
  // the next choice's first command finds it waiting.
  SimProcess sim(PELLIN_PLC_SIM_PATH, link.string(),
                 {"--log", sim_log.string(), "--fault", "late=CQ#1"});
  ASSERT_TRUE(sim.Running());
  VtermTerminal::Options options;
  options.environment = {"PELLIN_COM1=" + link.string()};
  VtermTerminal tool({PELLIN_TOOL_PATH, "--port", "1", "--operator", "Tester", "--trace",
                      trace.string(), "--data-dir", (dir_ / "data").string()},
                     options);
  // Not a key is sent before the menu: neither question was asked.
  ASSERT_TRUE(tool.WaitForPrompt("Enter [0..6]", kPatience)) << tool.Screen();
  EXPECT_NE(tool.Screen().find("Tester"), std::string::npos) << tool.Screen();
  EXPECT_TRUE(tool.Title().ends_with(", C1)")) << tool.Title();
  // The tool works in the data directory: the tests' files land there.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(tool.Pid()) + "/cwd"), dir_ / "data");

  ASSERT_TRUE(tool.WaitUntil([&] { return ReadFile(sim_log).find("late by") != std::string::npos; },
                             kPatience))
      << ReadFile(sim_log);
  tool.Send("9\r");
  // A key typed while a command is out goes to the type-ahead, not to the
  // menu: the menu is waited for by its closing of the port, which comes
  // after the choice's last command and before the menu reads a line.
  ASSERT_TRUE(
      tool.WaitUntil([&] { return Count(ReadFile(trace), "* port closed") == 2; }, kPatience))
      << ReadFile(trace);
  ASSERT_TRUE(tool.WaitForPrompt("Enter [0..6]", kPatience)) << tool.Screen();
  tool.Send("0\r");
  const auto status = tool.WaitForExit(kPatience);
  ASSERT_TRUE(status.has_value()) << tool.Screen() << ReadFile(trace);
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  ExpectTerminalRestored(tool, kPatience);
  EXPECT_EQ(sim.Stop(), 0);

  const std::string traced = ReadFile(trace);
  EXPECT_NE(traced.find("COM1 * no reply to CQ within"), std::string::npos) << traced;
  EXPECT_NE(traced.find("COM1 < CF  [late: came after its window; discarded]"), std::string::npos)
      << traced;
  // The port closed last on the line, then the run's end.
  const size_t last_line = traced.rfind('\n', traced.size() - 2);
  ASSERT_NE(last_line, std::string::npos) << traced;
  EXPECT_TRUE(traced.substr(0, last_line).ends_with("COM1 * port closed")) << traced;
  EXPECT_TRUE(traced.ends_with("- * run ended\n")) << traced;

  const std::string command =
      std::string(LINE_SIDE_BY_SIDE) + " " + trace.string() + " " + sim_log.string() + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int script_status = pclose(pipe);
  EXPECT_EQ(WEXITSTATUS(script_status), 0) << output;
  EXPECT_NE(output.find("no disagreement in"), std::string::npos) << output;
  // The late reply stands beside itself, each side saying it was late.
  bool late_line = false;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    late_line |= line.find("< CF  [late: came after") != std::string::npos &&
                 line.find("< CF  [late by") != std::string::npos;
  }
  EXPECT_TRUE(late_line) << output;
}

}  // namespace
}  // namespace pellin::testing
