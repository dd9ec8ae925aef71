// The record of a random-access test run by the real program, in a
// terminal emulator, against pellin-plc-sim on a pseudo-terminal: the
// access record's row of the first access says what its trace line on the
// screen says, a stop by signal leaves the record whole, the tool's live
// page (--live-report) is left finished, and pellin-report reads the pair
// without a complaint.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "report_e2e/run_program.h"
#include "support/child_signal.h"
#include "support/scratch_directory.h"
#include "support/sim_process.h"
#include "support/tool_session.h"
#include "support/vterm_terminal.h"

namespace pellin::testing {
namespace {

using namespace std::chrono_literals;
constexpr auto kPatience = 20s;
// The preparation and the first access take about 20 s of the store's time.
constexpr auto kFirstAccess = 60s;
// Code page 437's vertical line, as the terminal shows it.
constexpr const char* kBar = "\u2502";

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);) {
    if (!part.empty() && part.back() == '\r') part.pop_back();
    parts.push_back(part);
  }
  return parts;
}

std::string Right(const std::string& number, size_t width) {
  return number.size() < width ? std::string(width - number.size(), ' ') + number : number;
}

std::string Seconds(const std::string& ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%4.1f", std::stod(ms) / 1000.0);
  return text;
}

TEST(RealRunRecord, TheFirstRowIsTheFirstTraceLineAndTheReportReadsThePair) {
  // The tool writes its files into the directory it is started in.
  ScratchDirectory scratch("pellin-report-run");
  const std::filesystem::path& directory = scratch.path();
  std::filesystem::create_directories(directory / "line");
  const std::string link = (directory / "line" / "com1").string();
  SimProcess simulator(PELLIN_PLC_SIM_PATH, link);
  ASSERT_TRUE(simulator.Running());
  VtermTerminal::Options options;
  options.environment = {"PELLIN_COM1=" + link};
  VtermTerminal terminal({PELLIN_TOOL_PATH, "--live-report"}, options);

  ASSERT_NO_FATAL_FAILURE(ReachMainMenu(terminal, kPatience));
  terminal.Send("7\r");
  ASSERT_TRUE(terminal.WaitForPrompt("Standard Test [Y/N]", kPatience)) << terminal.Screen();
  terminal.Send("Y");
  ASSERT_TRUE(terminal.WaitForText("Enter Interval Time (>1sec)", kPatience)) << terminal.Screen();
  terminal.Send("1\r");
  ASSERT_TRUE(terminal.WaitForText("Invers. Mode [Y/N]", kPatience)) << terminal.Screen();
  terminal.Send("N");
  // The first access has ended when its line shows its times.
  ASSERT_TRUE(terminal.WaitForText(std::string(kBar) + "Wt  1" + kBar, kFirstAccess))
      << terminal.Screen();
  const std::string screen = terminal.Screen();
  ASSERT_TRUE(SignalChild(terminal.Pid(), SIGTERM));
  const auto status = terminal.WaitForExit(kPatience);
  ASSERT_TRUE(status.has_value()) << terminal.Screen();

  const std::string record = ReadFile(directory / "1234_00.csv");
  EXPECT_TRUE(record.ends_with("\r\n")) << record;
  const std::vector<std::string> rows = Split(record, '\n');
  ASSERT_GE(rows.size(), 2u) << record;
  const std::vector<std::string> f = Split(rows[1], ',');
  ASSERT_EQ(f.size(), 14u) << rows[1];
  EXPECT_EQ(f[3], "1");
  EXPECT_EQ(f[10], "1") << "the first access ended before the stop";
  const std::string start =
      Right(f[2], 3) + " " + Right(f[3], 3) + kBar + f[4] + Right(f[7], 4) + "/" + Right(f[6], 3);
  const std::string times = std::string(kBar) + "Ta " + Seconds(f[8]) + " " + Seconds(f[9]) + " ";
  bool shown = false;
  for (const std::string& line : Split(screen, '\n'))
    shown = shown || (line.starts_with(start) && line.find(times) != std::string::npos);
  EXPECT_TRUE(shown) << "no line starts \"" << start << "\" and shows \"" << times << "\" on\n"
                     << screen;

  // The live page as the tool left it at the end: finished, no reload, the
  // facts it wrote beside the data file on it.
  const std::string live = ReadFile(directory / "1234_00.html");
  EXPECT_NE(live.find("<h2>Verdict: "), std::string::npos) << live;
  EXPECT_EQ(live.find("http-equiv=\"refresh\""), std::string::npos);
  EXPECT_NE(live.find("<tr><th>Store model</th><td>"), std::string::npos);
  EXPECT_EQ(live.find("<tr><th>Store model</th><td>not"), std::string::npos);
  EXPECT_NE(live.find("<tr><th>Port</th><td>COM1 (" + link + ")</td></tr>"), std::string::npos);

  const Finished report = RunProgram({PELLIN_REPORT_PATH, (directory / "1234_00.spf").string()},
                                     directory / "report.out", directory / "report.err", 60s);
  ASSERT_TRUE(report.inTime);
  EXPECT_EQ(report.status, 0);
  // A whole record: nothing to note.
  EXPECT_EQ(ReadFile(directory / "report.err"), "");
  const std::string page = ReadFile(directory / "1234_00.html");
  EXPECT_NE(page.find("Total Accesses:"), std::string::npos) << page;
  EXPECT_NE(page.find("Handling time over the run</h2>\n<svg"), std::string::npos);
}

}  // namespace
}  // namespace pellin::testing
