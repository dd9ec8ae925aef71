// The page of pellin-report as text: what comes from a file is escaped, and
// a week-long record makes a page that stays small and still shows every
// access that went wrong. (How the page looks is the browser test's.)
#include "report/report_page.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "report/run_record.h"
#include "support/week_record.h"

namespace pellin::report {
namespace {

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(ReportPage, TextFromTheFilesIsEscapedAndThePageIsPlainAscii) {
  RunRecord record;
  ReadDataFileText(std::string("____________________________________________________________\r\n"
                               "Tovarik AG                                     07-12-26\r\n"
                               "<img src=x onerror=alert(1)>&\"'\x81\x07  08:00:02\r\n\r\n"
                               "         Pellin System Test * V6.104, 01.08.25\r\n"
                               "                  System Data Summary\r\n\r\n"
                               "SNr. # 12<34                            Firmware 7.1.4-3\r\n\r\n"),
                   "a</li><script>.spf", record);
  const std::string page = ReportPage(record);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  // The name is code page 850: 0x81 is a u with two dots; a control byte
  // shows as a replacement mark.
  EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt;&amp;&quot;&#39;&#252;&#65533;"),
            std::string::npos);
  EXPECT_NE(page.find("12&lt;34"), std::string::npos);
  EXPECT_NE(page.find("a&lt;/li&gt;&lt;script&gt;.spf"), std::string::npos);
  for (const char c : page)
    ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "a byte outside ASCII";
}

TEST(ReportPage, AWeekLongRecordMakesASmallPageThatKeepsEveryAccessThatWentWrong) {
  const std::filesystem::path directory =
      std::filesystem::temp_directory_path() / ("pellin-report-week-" + std::to_string(getpid()));
  std::filesystem::create_directories(directory);
  pellin::testing::WeekRecordShape shape;
  pellin::testing::WriteWeekRecord(directory, shape);
  const RunRecord record = ReadRun(directory / "1234_00.spf");
  std::filesystem::remove_all(directory);

  EXPECT_TRUE(record.notes.empty()) << record.notes.front();
  ASSERT_EQ(record.accesses.size(), shape.accesses);
  ASSERT_EQ(record.climate.size(), shape.climateLines);
  const std::string page = ReportPage(record);
  EXPECT_LT(page.size(), 5u << 20);
  const size_t failed = shape.accesses / shape.failedEvery;
  const size_t invalid = shape.accesses / shape.invalidEvery;
  // Each marked access is a square of its own colour; the key names it once.
  EXPECT_EQ(Occurrences(page, "fill=\"" + std::string(kMarkedColour) + "\""), failed + invalid);
  EXPECT_NE(page.find("failed or not valid (" + std::to_string(failed + invalid) + ";"),
            std::string::npos);
  // At most the fastest and the slowest of each pixel column, and in a
  // week of accesses every column has both.
  const size_t points = Occurrences(page, "fill=\"" + std::string(kAccessColour) + "\"");
  EXPECT_LE(points, 2u * kPlotColumns);
  EXPECT_GE(points, 2u * kPlotColumns - 10);
}

RunRecord PassingRecord() {
  RunRecord r;
  r.haveDataFile = true;
  r.serial = "1234";
  r.totalAccesses = 11;
  r.failedAccesses = 0;
  r.positionErrors = 0;
  r.summaryLines = {"Total Accesses:           11"};
  return r;
}

TEST(ReportPage, TheVerdictComesFirstAndSaysByWhichRules) {
  struct Case {
    const char* name;
    std::function<void(RunRecord&)> change;
    const char* word;
    std::vector<std::string> rows;  // each as the page shows it
  };
  const Case cases[] = {
      {"nothing went wrong",
       [](RunRecord&) {},
       "PASSED",
       {"<tr class=\"ok\"><td class=\"mark\">&#10003;</td><th>No failed access</th><td>failed "
        "accesses: 0 (from the summary)</td></tr>",
        "<th>No carousel position error</th><td>carousel position errors: 0 (from the summary)",
        "<th>No line gap</th><td>gaps in the serial line: 0 (from the data file)",
        "<th>No missing reading</th><td>missing climate readings: 0 (from the climate log)"}},
      {"failed accesses and a gap",
       [](RunRecord& r) {
         r.failedAccesses = 2;
         r.lineGaps = {"Line lost 07-12-26 08:01:30, back 07-12-26 08:01:45"};
       },
       "NOT PASSED",
       {"<tr class=\"bad\"><td class=\"mark\">&#10007;</td><th>No failed access</th><td>failed "
        "accesses: 2 (from the "
        "summary)</td></tr>",
        "<tr class=\"bad\"><td class=\"mark\">&#10007;</td><th>No line gap</th><td>gaps in the "
        "serial line: 1",
        "<tr class=\"ok\"><td class=\"mark\">&#10003;</td><th>No carousel position error"}},
      {"a missing reading",
       [](RunRecord& r) { r.missingReadings = 3; },
       "NOT PASSED",
       {"<th>No missing reading</th><td>missing climate readings: 3"}},
      {"an all-slots record, which logs no climate",
       [](RunRecord& r) {
         r = RunRecord{};
         r.haveAccessRecord = true;
         r.accesses.resize(3);
         r.accesses[1].failed = false;
       },
       "NOT SHOWN",
       {"<th>No failed access</th><td>failed accesses: 0 (from the access record)",
        "<th>No carousel position error</th><td>not recorded by this test",
        "<tr class=\"bad\"><td class=\"mark\">&#10007;</td><th>No line gap</th><td>not recorded "
        "by this test"}},
      {"a test still running",
       [](RunRecord& r) {
         r.running = true;
         r.failedAccesses.reset();
         r.haveAccessRecord = true;
         r.accesses.resize(2);
       },
       "SO FAR PASSED",
       {"failed accesses: 0 (from the access record)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunRecord r = PassingRecord();
    c.change(r);
    const std::string page = ReportPage(r);
    const size_t verdict =
        page.find("<h2>Verdict: <span class=\"word\">" + std::string(c.word) + "</span></h2>");
    ASSERT_NE(verdict, std::string::npos) << page.substr(0, 2000);
    // First: before the facts, and alone of its kind.
    EXPECT_LT(verdict, page.find("<h2>The test</h2>"));
    EXPECT_EQ(Occurrences(page, "<h2>Verdict"), 1u);
    for (const std::string& row : c.rows) EXPECT_NE(page.find(row), std::string::npos) << row;
  }
}

// The numbers on a chart's scale, lowest and highest.
std::pair<double, double> ScaleOf(const std::string& page, const std::string& label) {
  const size_t start = page.find("aria-label=\"" + label + "\"");
  const size_t end = page.find("</svg>", start);
  double low = 1e300, high = -1e300;
  const std::string mark = "text-anchor=\"end\">";
  for (size_t at = page.find(mark, start); at < end; at = page.find(mark, at + 1)) {
    const double value = std::stod(page.substr(at + mark.size()));
    low = std::min(low, value);
    high = std::max(high, value);
  }
  return {low, high};
}

TEST(ReportPage, ClimateScalesHaveUnitsAndSpanAtLeastWhatNoiseDoes) {
  RunRecord r = PassingRecord();
  r.climateFromRows = true;
  for (int minute = 1; minute <= 30; ++minute) {
    ClimatePoint p;
    p.seconds = minute * 60.0;
    // 0.1 degrees of noise, 0.2 % humidity, CO2 that never moves, no O2.
    p.values = {minute % 2 ? 37.0 : 37.1, minute % 3 ? 90.0 : 90.2, 5.0, 0.0};
    r.climate.push_back(p);
  }
  const std::string page = ReportPage(r);
  struct Want {
    std::string label;
    double leastSpan;
    double lowest;  // the lowest reading: the scale goes down to it
  };
  const Want wants[] = {{"Temperature [&#176;C]", 1.0, 37.0},
                        {"Humidity [% RH]", 5.0, 90.0},
                        {"CO2 [%]", 0.5, 5.0},
                        {"O2 [%]", 0.5, 0.0}};
  for (const Want& want : wants) {
    SCOPED_TRACE(want.label);
    // The unit on the axis, under the heading.
    EXPECT_NE(page.find("rotate(-90 14 120)\">" + want.label + "</text>"), std::string::npos);
    const auto [low, high] = ScaleOf(page, want.label);
    EXPECT_GE(high - low, want.leastSpan - 1e-9);
    EXPECT_LE(low, want.lowest);
    // A reading never below 0 gets no scale below 0.
    EXPECT_GE(low, 0.0);
  }
  EXPECT_NE(page.find("Steady at 0.0 throughout."), std::string::npos);
  EXPECT_NE(page.find("Steady at 5.00 throughout."), std::string::npos);
}

TEST(ReportPage, OnlyTheLivePageReloadsItself) {
  const RunRecord r = PassingRecord();
  EXPECT_EQ(ReportPage(r).find("http-equiv=\"refresh\""), std::string::npos);
  EXPECT_NE(ReportPage(r, 60).find("<meta http-equiv=\"refresh\" content=\"60\">"),
            std::string::npos);
}

}  // namespace
}  // namespace pellin::report
