#include "app/command_line.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/printable.h"

namespace pellin::testing {
namespace {

// The lines that are understood, and what each asks for. The lines that are
// not are run against the program itself (tool_e2e_test.cpp): their message
// and exit status are what the user sees.
struct GoodLine {
  std::vector<std::string_view> args;
  std::optional<uint16_t> port;
  std::optional<std::string> operatorName;
  std::string trace;
  bool help = false;
  bool version = false;
  bool liveReport = false;
  std::optional<uint32_t> seed = {};
  std::string replay = {};
};

void PrintTo(const GoodLine& line, std::ostream* out) {
  for (std::string_view arg : line.args) *out << Quoted(arg) << " ";
}

class GoodLines : public ::testing::TestWithParam<GoodLine> {};

TEST_P(GoodLines, AreUnderstood) {
  const GoodLine& expected = GetParam();
  std::string error;
  const std::optional<CommandLine> line = ParseCommandLine(expected.args, error);
  ASSERT_TRUE(line.has_value()) << error;
  EXPECT_EQ(line->port, expected.port);
  EXPECT_EQ(line->operatorName, expected.operatorName);
  EXPECT_EQ(line->tracePath, expected.trace);
  EXPECT_EQ(line->help, expected.help);
  EXPECT_EQ(line->version, expected.version);
  EXPECT_EQ(line->liveReport, expected.liveReport);
  EXPECT_EQ(line->seed, expected.seed);
  EXPECT_EQ(line->replayPath, expected.replay);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, GoodLines,
    ::testing::Values(
        GoodLine{{}, {}, {}, "", false, false},
        GoodLine{{"--port", "128"}, 128, {}, "", false, false},
        GoodLine{{"--port=1", "--operator=Tester"}, 1, "Tester", "", false, false},
        // The name is kept as the console keeps typed text: code page 850.
        GoodLine{
            {"--operator", "J\xC3\xB6rg M\xC3\xBCller"}, {}, "J\x94rg M\x81ller", "", false, false},
        GoodLine{{"--operator", ""}, {}, "", "", false, false},
        GoodLine{{"--port", "2", "--port", "7"}, 7, {}, "", false, false},  // the last counts
        GoodLine{{"--trace", "line.log"}, {}, {}, "line.log", false, false},
        // --help and --version answer whatever else the line holds.
        GoodLine{{"--port", "3", "-h", "--bogus"}, 3, {}, "", true, false},
        GoodLine{{"--version"}, {}, {}, "", false, true},
        GoodLine{{"--live-report", "--port", "4"}, 4, {}, "", false, false, true},
        GoodLine{{"--seed", "0"}, {}, {}, "", false, false, false, 0u},
        GoodLine{
            {"--seed=4294967295", "--trace", "t"}, {}, {}, "t", false, false, false, 4294967295u},
        GoodLine{{"--replay", "line.log"}, {}, {}, "", false, false, false, {}, "line.log"}));

}  // namespace
}  // namespace pellin::testing
