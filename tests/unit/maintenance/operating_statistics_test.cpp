// The operating statistics behind their access code: the figures as the
// PLC's word pairs give them, and the derived figures.
#include "maintenance/operating_statistics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "link/registers.h"
#include "unit/maintenance/store_fixture.h"

namespace pellin::testing {
namespace {

// CombinedFigure must give low + high * 65535 as a 64-bit value. For example, {1, 1} gives 1 +
// 65535 = 65536, and {65535, 65535} gives 65535 + 65535 * 65535 = 4294901760.
TEST(CombinedFigure, HighWordCountsAs65535AndNothingOverflows) {
  const struct {
    int32_t low, high;
    int64_t value;
  } cases[] = {
      {0, 0, 0},
      {0, 1, 65535},
      {65534, 0, 65534},
      {1, 1, 65536},
      {65535, 32768, int64_t{32768} * 65535 + 65535},  // beyond 32-bit signed
      {65535, 65535, 4'294'901'760},
      // What ReadDMValue gives for a reply of more digits than a word has.
      {2'147'483'647, 2'147'483'647, int64_t{2'147'483'647} * 65536},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CombinedFigure(c.low, c.high), c.value) << c.low << ", " << c.high;
  }
}

// The eight PLC words to set, with the figure lines the screen must show for them, top to bottom.
struct Figures {
  const char* name;
  // The word pairs are 110/111 for hours, 115/116 for cycles, 117/118 for on time and 119/120 for
  // the reference. The cases below bear this out: 1800 of a 3600 reference shows 50.0 %, and 100
  // cycles in 8 hours shows 12.5.
  uint16_t dm110, dm111, dm115, dm116, dm117, dm118, dm119, dm120;
  std::vector<std::string> lines;  // the figures' lines, in order
};

void PrintTo(const Figures& f, std::ostream* os) { *os << f.name; }

class StatisticsScreen : public MaintenanceFixture,
                         public ::testing::WithParamInterface<Figures> {};

TEST_P(StatisticsScreen, ShowsTheCombinedFiguresAndOnlyTheDerivedOnesThatExist) {
  const Figures& f = GetParam();
  SCOPED_TRACE(f.name);
  const uint16_t words[] = {f.dm110, f.dm111, f.dm115, f.dm116, f.dm117, f.dm118, f.dm119, f.dm120};
  const uint16_t dms[] = {110, 111, 115, 116, 117, 118, 119, 120};
  // Each word goes to the DM at the same index of dms, so the two arrays must stay in step.
  for (size_t i = 0; i < 8; ++i) SetDm(dms[i], words[i]);
  OpenLink();
  // A lower-case code must still open the figures.
  When("Enter Passord", "vkrm\r");
  const std::string& shown = ShotWhen("Climate On Time");
  When("Climate On Time", "x");
  ShowOperatingStatistics(program);
  ASSERT_TRUE(AllStepsTaken());
  // The key that closed the figures is left in ToolKey for the caller.
  EXPECT_EQ(program.menu.ToolKey, 'x');

  std::string expected = "\n\n";
  for (const std::string& line : f.lines) expected += line + "\n";
  // Nothing follows the figures.
  EXPECT_NE(shown.find(expected + std::string(25 - 3 - f.lines.size(), '\n')), std::string::npos)
      << shown;
  std::vector<std::string> reads;
  for (const std::string& c : ToolCommands()) {
    // Keeping only the RD DM1 commands drops the other traffic while still showing each word read
    // once, in DM order.
    if (c.starts_with("RD DM1")) reads.push_back(c);
  }
  EXPECT_EQ(reads, (std::vector<std::string>{"RD DM110", "RD DM111", "RD DM115", "RD DM116",
                                             "RD DM117", "RD DM118", "RD DM119", "RD DM120"}));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Words, StatisticsScreen,
    ::testing::Values(
        Figures{"a high word of one is 65535 hours",
                0, 1, 0, 0, 0, 0, 0, 0,
                {"System Hobs [hours]   65535", "Total Cycles              0",
                 "Climate On Time [s]          0", "Avrg Acs/hour           0.0"}},
        Figures{"100 cycles in 8 hours, half the time on",
                8, 0, 100, 0, 1800, 0, 3600, 0,
                {"System Hobs [hours]       8", "Total Cycles            100",
                 "Climate On Time [s]       1800", "Avrg Acs/hour          12.5",
                 "On Percent. [%]        50.0"}},
        Figures{"no hours; a reference of a high word of one",
                0, 0, 7, 0, 13107, 0, 0, 1,
                {"System Hobs [hours]       0", "Total Cycles              7",
                 "Climate On Time [s]      13107", "On Percent. [%]        20.0"}},
        Figures{"every word full: figures beyond 32 bits in full",
                65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535,
                {"System Hobs [hours]   4294901760", "Total Cycles          4294901760",
                 "Climate On Time [s]   4294901760", "Avrg Acs/hour           1.0",
                 "On Percent. [%]       100.0"}}),
    [](const ::testing::TestParamInfo<Figures>& param) { return "Case" + std::to_string(param.index); });
// clang-format on

TEST_F(MaintenanceFixture, TheAccessCodeIsUpperCasedAndMustMatchWhole) {
  // The link is opened once, and every case below runs on it.
  OpenLink();
  const struct {
    const char* typed;
    bool opens;
  } cases[] = {
      {"vkrm\r", true}, {"VkRm\r", true}, {"VKRM \r", false}, {" VKRM\r", false},
      {"VKR\r", false}, {"\r", false},    {"VK\x1b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // The log and keyboard are cleared so each case's read count and keys stand alone.
    session.ClearLog();
    program.keyboard = Keyboard{};
    When("Enter Passord", c.typed);
    if (c.opens) When("Climate On Time", "x");  // the key that closes the figures
    ShowOperatingStatistics(program);
    EXPECT_TRUE(AllStepsTaken());
    // DM110 is read only when the code opened the figures.
    EXPECT_EQ(Count("RD DM110"), c.opens ? 1u : 0u);
  }
}

using StatisticsScenario = MaintenanceScenario;

TEST_F(StatisticsScenario, TheHiddenKeyShowsTheStoresFigures) {
  UseStore(Profile("standard"));  // 18234 hours, 2345678 cycles, 31000000 s of 65642400 on
  When("Enter Port Number to Pellin", "\r");
  When("Enter Operator Name", "\r");
  // The hidden key 's' at the main menu leads to the access code.
  When("Enter [0..6]", "s\r");
  When("Enter Passord", "VKRM\r");
  When("Avrg Acs/hour", "x");
  When("Enter [0..6]", "0\r");
  const std::string& shown = ShotWhen("Avrg Acs/hour");
  Run();
  ASSERT_TRUE(AllStepsTaken());
  // The match stops at "310000", the start of 31000000 seconds.
  EXPECT_NE(shown.find("\nSystem Hobs [hours]   18234\nTotal Cycles          2345678\n"
                       "Climate On Time [s]   310000"),
            std::string::npos)
      << shown;
  // 2345678 cycles / 18234 hours = 128.64, shown as 128.6. 31000000 / 65642400 = 0.4722, shown as
  // 47.2 %.
  EXPECT_NE(shown.find("\nAvrg Acs/hour         128.6\nOn Percent. [%]        47.2\n"),
            std::string::npos)
      << shown;
}

}  // namespace
}  // namespace pellin::testing
