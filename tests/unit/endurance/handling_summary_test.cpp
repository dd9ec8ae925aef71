// The end of a random-access test: the histogram's span and rows and the
// complete test summary, on the console (no data file open).
#include "endurance/handling_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/shell_fixture.h"

namespace pellin::testing {
namespace {

// Each row covers half a second, so a time in milliseconds falls in row t / 500; for example,
// plateMin 1700 gives row 3, minus 2 is 1, and readyMax 4300 gives row 8, plus 2 is 10.
TEST(HistogramSpan, RunsFromTwoRowsBelowTheShortestPlateReadyToTwoAboveTheLongestReady) {
  struct Case {
    int32_t plateMin, readyMax;
    int first, last;
  };
  // The span is clamped at both ends: 999 ms gives 1 - 2 = -1, raised to row 0, and 299800 ms
  // gives 599 + 2 = 601, lowered to row 600; with the untouched minimum and no maximum, first is
  // unclamped and last is 0 + 2.
  const std::vector<Case> cases = {
      {1700, 4300, 1, 10},
      {999, 4300, 0, 10},   // under a second: from the first row
      {1000, 4300, 0, 10},  // 2 - 2
      {0, 299800, 0, 600},  // not beyond the last row
      {HandlingTimeStats::kNoMinimum, 0, HandlingTimeStats::kNoMinimum / 500 - 2,
       2},  // nothing valid
  };
  for (const Case& c : cases) {
    HandlingTimeStats stats;
    stats.plateMin = c.plateMin;
    stats.readyMax = c.readyMax;
    // Only plateMin and readyMax are set, so the span is shown to depend on those two fields
    // alone.
    const HistogramSpan span = HistogramRows(stats);
    EXPECT_EQ(span.first, c.first) << c.plateMin << " " << c.readyMax;
    EXPECT_EQ(span.last, c.last) << c.plateMin << " " << c.readyMax;
  }
}

// Each row is printed as the lower edge, then the last three counters, then the first three, each
// in five columns with no separator.
TEST(HistogramSpan, ARowShowsItsLowerEdgeThenReadyThenPlateReadyCounters) {
  HandlingTimeHistogram histogram;
  histogram.rows[9] = {1, 2, 3, 40, 50, 60};
  // A five-digit count fills its five columns, so it abuts the field before it, as in
  // "300.070000"; the counters are not kept to 16 bits.
  histogram.rows[600] = {0, 0, 0, 70000, 0, 70000};  // past 65535 without wrapping
  EXPECT_EQ(HistogramLine(histogram, 9), "  4.5   40   50   60         1    2    3");
  EXPECT_EQ(HistogramLine(histogram, 600), "300.070000    070000         0    0    0");
  EXPECT_EQ(HistogramLine(histogram, 0), "  0.0    0    0    0         0    0    0");
}

// Builds the summary on the simulated console and reads it back row by row.
class Summary : public ProgramFixture<EnduranceState> {
 protected:
  // The summary's rows as the console shows them.
  std::vector<std::string> Show() {
    // The summary is written from a fixed cursor position, so its rows land where Show reads them.
    program.console.MoveCursor(1, 2);
    WriteTestSummary(program);
    std::vector<std::string> rows;
    for (int y = 0; y < 25; ++y) rows.push_back(screen.Row(y));
    return rows;
  }
  // Needs an exact match of a whole screen row, so padding and column widths are checked along
  // with the text.
  static bool Has(const std::vector<std::string>& rows, const std::string& row) {
    return std::find(rows.begin(), rows.end(), row) != rows.end();
  }
  const std::string indent = std::string(10, ' ');
};

// Sums are in seconds and minima and maxima in milliseconds: 30.0 / 12 = 2.5 and 12.0 / 12 = 1.0,
// while 1500 ms shows as 1.5.
TEST_F(Summary, MeansDivideTheSumsByTheirAccesses) {
  HandlingTimeStats& s = program.handlingTimes;
  s.accesses = 12;
  s.readyMin = 1500;
  s.readyMax = 4300;
  s.readySum = 30.0;
  s.plateMin = 700;
  s.plateMax = 1200;
  s.plateSum = 12.0;
  s.loadAccesses = 4;
  s.loadReadySum = 10.0;
  s.unloadAccesses = 8;
  s.unloadReadySum = 20.0;
  program.options.inverseMode = 'N';
  program.options.transferStation = true;
  program.randomAccess.intervalAnswer = -1;
  program.positionErrors = 3;
  // Load and unload means divide by their own counts, 10.0 / 4 and 20.0 / 8; their PR column stays
  // 0.0 because no plate sums for them are set.
  const std::vector<std::string> rows = Show();
  EXPECT_TRUE(Has(rows, indent + "Mean Access Time:        2.5  PR  1.0"));
  EXPECT_TRUE(Has(rows, indent + "Min. Access Time:        1.5  PR  0.7"));
  EXPECT_TRUE(Has(rows, indent + "Max. Access Time:        4.3  PR  1.2"));
  EXPECT_TRUE(Has(rows, indent + "Mean Load Time:          2.5  PR  0.0"));
  EXPECT_TRUE(Has(rows, indent + "Mean UnLoad Time:        2.5  PR  0.0"));
  EXPECT_TRUE(Has(rows, indent + "Total Accesses:           12"));
  EXPECT_TRUE(Has(rows, indent + "Access Interval [Sec]:    -1"));
  EXPECT_TRUE(Has(rows, indent + "Car. Pos. Errs             3"));
}

// The specified lines follow each other as they always did; the count of
// failed accesses comes after the last of them.
TEST_F(Summary, FailedAccessesStandAfterTheLastSpecifiedLine) {
  program.handlingTimes.accesses = 12;
  program.handlingTimes.failedAccesses = 2;
  const std::vector<std::string> rows = Show();
  // Returns the first screen row that starts with the indented label, or -1 if no row does.
  auto row = [&](const std::string& label) {
    for (size_t y = 0; y < rows.size(); ++y)
      if (rows[y].starts_with(indent + label)) return static_cast<int>(y);
    return -1;
  };
  ASSERT_GE(row("Total Accesses:"), 0);
  EXPECT_EQ(row("Access Interval [Sec]:"), row("Total Accesses:") + 1);
  // The line written last in the file follows directly after the line that ends the specified
  // layout.
  EXPECT_EQ(row("Failed Accesses:       "), row("Mean UnLoad Time:") + 1);
  EXPECT_TRUE(Has(rows, indent + "Failed Accesses:           2"));
}

// With no accesses, the means print the sums as they are, 0.0, and the minima print their
// unchanged start value.
TEST_F(Summary, WithoutAValidAccessTheMinimaKeepTheirStartAndTheMeansShowTheSums) {
  program.options.transferStation = false;
  program.options.inverseMode = 'Y';
  program.randomAccess.plateTracing = false;
  program.options.lookUpAddressing = true;
  const std::vector<std::string> rows = Show();
  EXPECT_TRUE(Has(rows, indent + "Min. Access Time:      2147483.6  PR 2147483.6"));
  EXPECT_TRUE(Has(rows, indent + "Max. Access Time:        0.0  PR  0.0"));
  EXPECT_TRUE(Has(rows, indent + "Mean Access Time:        0.0  PR  0.0"));
  // The options, each label and value filling 55 columns.
  for (const char* row : {"Access:                                   No Gate Cycle",
                          "Cassettes:                    Filled Inverted Test Mode",
                          "PlateTrace:                               Not Activated",
                          "Addressing:                     Cassettes Look-Up Table",
                          "Cassette Levels:                           Single Level"}) {
    EXPECT_TRUE(Has(rows, row)) << row;
  }
}

}  // namespace
}  // namespace pellin::testing
