// The access record a random-access test leaves beside its data file: one
// row per access that says what the access's trace line on the screen
// says, and one row per climate line of the data file; compared with a
// checked-in record, which pellin-report's tests read.
#include "endurance/access_record.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "console/number_text.h"
#include "device/timed_access.h"
#include "endurance/data_file.h"
#include "report/run_record.h"
#include "unit/endurance/endurance_scenario.h"

namespace pellin::testing {
namespace {

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
  return fields;
}

const std::filesystem::path kData = std::filesystem::path(__FILE__).parent_path() / "../../data";

class AccessRecordRun : public EnduranceScenario {
 protected:
  // The run of the checked-in data file: a standard test of interval 2 s on
  // the default store, quit after seven unloads. With keepTraces, keeps
  // every trace line the screen showed (looking costs time at every wait).
  void GoldenRun(bool keepTraces = false) {
    storeSeed = 5;
    UseStore(sim::DefaultProfile());
    StartTest("Y");
    When("Enter Interval Time (>1sec)", "2\r");
    When("Invers. Mode [Y/N]", "N");
    QuitAfter(kUnload, 7);
    if (keepTraces) {
      clock.OnWait([this] {
        std::istringstream rows(screen.Screen());
        for (std::string row; std::getline(rows, row);)
          if (row.find("Ta ") != std::string::npos) traced_.insert(row);
      });
    }
    Run();
    ASSERT_TRUE(AllStepsTaken());
  }

  std::set<std::string> traced_;
};

TEST_F(AccessRecordRun, EveryAccessHasTheRowItsTraceLineShows) {
  GoldenRun(true);
  const std::vector<std::string> rows = Lines(File("1234_00.csv"));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front(), kAccessColumns);
  // The preparation's unload is not a timed access: six loads and six
  // unloads were timed, the last of them cut short by the quit.
  ASSERT_EQ(rows.size(), 1u + 12);
  uint32_t valid = 0;
  for (size_t i = 1; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i]);
    const std::vector<std::string> f = Fields(rows[i]);
    ASSERT_EQ(f.size(), 14u);
    EXPECT_EQ(std::stoul(f[3]), i) << "the access number counts every access";
    const std::string start =
        RightAligned(std::stol(f[2]), 3) + " " + RightAligned(std::stol(f[3]), 3) + kBar + f[4] +
        RightAligned(std::stol(f[7]), 4) + "/" + RightAligned(std::stol(f[6]), 3);
    const std::string times = std::string(f[10] == "1" ? "" : "!") + kBar + "Ta " +
                              TraceSeconds(std::stol(f[8])) + " " + TraceSeconds(std::stol(f[9])) +
                              " ";
    const bool shown = std::any_of(traced_.begin(), traced_.end(), [&](const std::string& line) {
      return line.starts_with(start) && line.find(times) != std::string::npos;
    });
    EXPECT_TRUE(shown) << "no trace line starts " << start << " and shows " << times;
    valid += f[10] == "1";
    if (i > 1) {
      EXPECT_GE(std::stod(f[1]), std::stod(Fields(rows[i - 1])[1]));
    }
  }
  EXPECT_EQ(valid, program.handlingTimes.accesses);
}

TEST_F(AccessRecordRun, ClimateRowsHoldTheDataFilesClimateLinesWithTheirTimes) {
  GoldenRun();
  const std::vector<std::string> data = Lines(File("1234_00.spf"));
  std::vector<std::string> logged;
  for (auto line = std::find(data.begin(), data.end(), "Temp  Hmd   CO2   Opt") + 1;
       line < data.end() && !line->empty(); ++line)
    logged.push_back(*line);
  const std::vector<std::string> rows = Lines(File("1234_00_climate.csv"));
  ASSERT_EQ(rows.size(), logged.size() + 1);
  EXPECT_EQ(rows.front(), kClimateColumns);
  for (size_t i = 0; i < logged.size(); ++i) {
    const std::vector<std::string> f = Fields(rows[i + 1]);
    ASSERT_EQ(f.size(), 6u) << rows[i + 1];
    char line[64];
    std::snprintf(line, sizeof line, "%5.1f%5.1f%5.1f%5.1f", std::stod(f[2]), std::stod(f[3]),
                  std::stod(f[4]), std::stod(f[5]));
    EXPECT_EQ(line, logged[i]);
    // One a minute from the start, give or take a status refresh.
    EXPECT_NEAR(std::stod(f[1]), 60.0 * static_cast<double>(i + 1), 2.0) << rows[i + 1];
  }
}

// The checked-in record is what a run writes today: pellin-report's tests
// and its browser test read it as a real pair.
TEST_F(AccessRecordRun, IsTheCheckedInRecord) {
  GoldenRun();
  for (const char* name : {"1234_00.csv", "1234_00_climate.csv"}) {
    SCOPED_TRACE(name);
    const std::vector<std::string> expected =
        Lines(ReadFile(kData / ("random_access_" + std::string(name))));
    const std::vector<std::string> actual = Lines(File(name));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(actual, expected);
  }
}

TEST_F(AccessRecordRun, AStopRequestLeavesEveryRowWholeAndTheFilesClosed) {
  StartGoldenTest();
  StopInTheFourthAccess(SIGTERM);
  Run();
  EXPECT_TRUE(AllStepsTaken());
  const std::string text = File("1234_00.csv");
  ASSERT_TRUE(text.ends_with("\r\n")) << text;
  const std::vector<std::string> rows = Lines(text);
  // The three accesses before the stop and the one it cut short.
  ASSERT_EQ(rows.size(), 1u + 4);
  EXPECT_EQ(Fields(rows[3])[10], "1");
  EXPECT_EQ(Fields(rows[4])[10], "0");
  EXPECT_FALSE(program.accessRecord.IsOpen());
  EXPECT_TRUE(File("1234_00_climate.csv").ends_with("\r\n"));
}

TEST_F(AccessRecordRun, AnOldRecordInTheWayIsKeptAndTheTestGoesOnWithoutOne) {
  std::ofstream(directory_ / "1234_00.csv", std::ios::binary) << "an old record\r\n";
  const std::string& told = ShotWhen("could not be created");
  GoldenRun();
  EXPECT_NE(told.find("The access record 1234_00.csv could not be created: File exists.\n"
                      "The test goes on without it."),
            std::string::npos)
      << told;
  EXPECT_EQ(File("1234_00.csv"), "an old record\r\n");
  EXPECT_FALSE(std::filesystem::exists(directory_ / "1234_00_climate.csv"));
  EXPECT_NE(File("1234_00.spf").find("Complete Test Summary"), std::string::npos);
}

TEST_F(AccessRecordRun, TheAllSlotsTestHasARowForEveryAccessItSent) {
  sim::Profile profile = sim::DefaultProfile();
  profile.positions = profile.cassettes = 2;
  profile.levels = 3;
  UseStore(profile);
  When("Enter Port Number to Pellin", "\r");
  When("Enter Operator Name", "Tester\r");
  When("Enter [0..6]", "6\r");
  When("Standard Test [Y/Q/N]", "Y");
  When("Inverse Mode [Y/N]", "N");
  When("Cyc   2  Lvl  2", "\x1b");
  When("Quit/Term ?", "Q");
  When("Enter [0..6]", "0\r");
  // An earlier random-access test's count, which is none of this test's.
  program.positionErrors = 7;
  Run();
  ASSERT_TRUE(AllStepsTaken());

  const std::vector<std::string> rows = Lines(File("1234_00_all_slots.csv"));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front(), kAccessColumns);
  // The plate fetched before the loop is the preparation's, not a visit.
  std::vector<Access> sent = Accesses();
  ASSERT_FALSE(sent.empty());
  sent.erase(sent.begin());
  ASSERT_EQ(rows.size(), sent.size() + 1);
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(rows[i + 1]);
    const std::vector<std::string> f = Fields(rows[i + 1]);
    ASSERT_EQ(f.size(), 14u);
    EXPECT_EQ((Access{std::stoi(f[7]), std::stoi(f[6]), f[4] == "L" ? kPlace : kPick}), sent[i]);
    EXPECT_EQ(std::stoul(f[3]), i + 1);
    EXPECT_EQ(f[2], i < 10 ? "1" : "2") << "the cycle";
    EXPECT_EQ(f[13], "0") << "the test does not watch the carousel turn";
    // From the access's start to Ready: the store takes seconds to move.
    // Only the access the quit cut short is not valid.
    const bool last = i + 1 == sent.size();
    if (!last || f[10] == "1") {
      EXPECT_GT(std::stol(f[8]), 1000);
    }
    if (!last) {
      EXPECT_EQ(f[10], "1");
    }
  }
  // Beside the record, the facts no row holds, and the end once the test
  // is over; its page shows them.
  const std::string facts = File("1234_00_all_slots_facts.txt");
  EXPECT_NE(facts.find("\r\nsetting.Test=all slots, standard (every level)\r\n"), std::string::npos)
      << facts;
  EXPECT_NE(facts.find("\r\nend=2026-12-07 "), std::string::npos) << facts;
  const report::RunRecord page = report::ReadRun(directory_ / "1234_00_all_slots.csv");
  EXPECT_EQ(page.model, program.device.ModelName);
  EXPECT_EQ(page.operatorName, "Tester");
  EXPECT_EQ(page.serial, "1234");
  EXPECT_FALSE(page.startFromRows);
  EXPECT_FALSE(page.endFromRows);
}

}  // namespace
}  // namespace pellin::testing
