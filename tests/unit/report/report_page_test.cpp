// The page of pellin-report as text: what comes from a file is escaped, and
// a week-long record makes a page that stays small and still shows every
// access that went wrong. (How the page looks is the browser test's.)
#include "report/report_page.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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
  EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt;&amp;&quot;&#39;&#65533;&#65533;"),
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

}  // namespace
}  // namespace pellin::report
