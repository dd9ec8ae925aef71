// --live-report: a random-access test keeps the page of its record beside
// its data file while it runs. A simulated hour of the standard test, each
// page read back as the tool left it: the pages of the running test reload
// themselves and show the run so far, the last one is whole and still.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/program.h"
#include "unit/endurance/endurance_scenario.h"

namespace pellin::testing {
namespace {

class LiveReport : public EnduranceScenario {};

// The figure of a counts row of the page.
long PageCount(const std::string& page, const std::string& row) {
  std::smatch match;
  if (!std::regex_search(page, match, std::regex("<tr><th>" + row + "</th><td>(\\d+)</td>")))
    return -1;
  return std::stol(match[1]);
}

TEST_F(LiveReport, TheLivePageFollowsASimulatedHourAndEndsWithoutItsReload) {
  EnableLiveReport(program);
  // The real writer; then the page as it lies on the disk, and whether a
  // half-written one was left beside it.
  struct Seen {
    bool running;
    std::string page;
    bool partLeft;
    int64_t atMs;
    bool duringAccess;  // written while a handling time was measured
  };
  std::vector<Seen> seen;
  const auto write = program.livePage.write;
  program.livePage.write = [&, write](const std::string& dataFile, bool running) {
    const std::string failure = write(dataFile, running);
    seen.push_back({running, File("1234_00.html"),
                    std::filesystem::exists(directory_ / "1234_00.html.part"), clock.MonotonicMs(),
                    program.timingAccess});
    return failure;
  };
  storeSeed = 5;
  UseStore(sim::DefaultProfile());
  // An operator whose name the keyboard gives in code page 850.
  When("Enter Port Number to Pellin", "\r");
  When("Enter Operator Name", "M\x81ller\r");
  When("Enter [0..6]", "7\r");
  When("Standard Test [Y/N]", "Y");
  When("Enter Interval Time (>1sec)", "20\r");
  When("Invers. Mode [Y/N]", "N");
  At(3600LL * 1000, [this] { QuitNow(); });
  Run();
  ASSERT_TRUE(AllStepsTaken());

  // At the start, every 10 minutes of the hour, and at the end.
  ASSERT_GE(seen.size(), 7u);
  ASSERT_LE(seen.size(), 8u);
  for (size_t i = 0; i + 1 < seen.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i));
    EXPECT_TRUE(seen[i].running);
    EXPECT_NE(seen[i].page.find("<meta http-equiv=\"refresh\""), std::string::npos);
    EXPECT_NE(seen[i].page.find("The test is still running"), std::string::npos);
    EXPECT_FALSE(seen[i].partLeft);
    EXPECT_FALSE(seen[i].duringAccess);
    if (i > 0) {
      EXPECT_GE(seen[i].atMs - seen[i - 1].atMs, 10 * 60 * 1000);
    }
  }
  // Two moments of the run, two different counts of accesses, each as the
  // access record had them then.
  const long early = PageCount(seen[1].page, "Accesses in the record");
  const long later = PageCount(seen[4].page, "Accesses in the record");
  EXPECT_GT(early, 10);
  EXPECT_GT(later, early);

  const Seen& last = seen.back();
  EXPECT_FALSE(last.running);
  EXPECT_EQ(last.page, File("1234_00.html"));
  EXPECT_EQ(last.page.find("http-equiv=\"refresh\""), std::string::npos);
  EXPECT_EQ(last.page.find("still running"), std::string::npos);
  EXPECT_GT(PageCount(last.page, "Accesses in the record"), later);
  // The facts the tool wrote beside the data file, on the page.
  EXPECT_NE(last.page.find("<tr><th>Store model</th><td>" + program.device.ModelName + "</td>"),
            std::string::npos);
  EXPECT_NE(last.page.find("<tr><th>Port</th><td>COM1</td></tr>"), std::string::npos);
  EXPECT_NE(last.page.find("<tr><th>Operator</th><td>M&#252;ller</td></tr>"), std::string::npos);
  EXPECT_NE(last.page.find("<tr><th>Interval</th><td>20 s</td></tr>"), std::string::npos);
  EXPECT_NE(last.page.find("<h2>Verdict: <span class=\"word\">"), std::string::npos);
  EXPECT_NE(File("1234_00_facts.txt").find("\r\nend="), std::string::npos);
  EXPECT_FALSE(program.device.ModelName.empty());
}

}  // namespace
}  // namespace pellin::testing
