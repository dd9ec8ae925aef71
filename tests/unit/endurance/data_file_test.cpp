// The test data file: its line helpers and name rules, and the file a
// random-access test leaves behind, compared line by line with a checked-in
// record; what happens when the disk fails, when a stop is requested, and
// over a simulated day.
#include "endurance/data_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/shell_fixture.h"
#include "unit/endurance/endurance_scenario.h"

namespace pellin::testing {
namespace {

TEST(ReportLines, PadCentreAndRule) {
  struct Case {
    std::string made, expected;
  };
  const std::vector<Case> cases = {
      {PadLine("Tovarik AG", "06-12-26", 55), "Tovarik AG" + std::string(37, ' ') + "06-12-26"},
      {PadLine("Meier", "07:05:09", 55), "Meier" + std::string(42, ' ') + "07:05:09"},
      // No room left: joined without blanks.
      {PadLine(std::string(50, 'x'), "07:05:09", 55), std::string(50, 'x') + "07:05:09"},
      {CentreLine("Pellin System Test * V6.104, 01.08.25", 55),
       std::string(9, ' ') + "Pellin System Test * V6.104, 01.08.25"},
      {CentreLine("Complete Test Summary", 55), std::string(17, ' ') + "Complete Test Summary"},
      {CentreLine(std::string(60, 'y'), 55), std::string(60, 'y')},
      {RuleLine(), std::string(55, '_')},
  };
  for (const Case& c : cases) EXPECT_EQ(c.made, c.expected);
}

TEST(ReportLines, ClimateLineIsFourValuesOfFiveColumns) {
  struct Case {
    ClimateWord temperature, humidity, co2, fourth;
    const char* line;
  };
  const std::vector<Case> cases = {
      {235, 900, 500, 40, " 23.5 90.0  5.0 40.0"},
      {65526, 355, 0, 7, " -1.0 35.5  0.0  7.0"},  // below zero: the word is signed
      {65336, 0, 1234, 100, "-20.0  0.0 12.3100.0"},
      // A reading that never came holds no digit, in its five columns.
      {370, 901, std::nullopt, 42, " 37.0 90.1  --- 42.0"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "  ---  ---  ---  ---"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClimateLine(c.temperature, c.humidity, c.co2, c.fourth), c.line) << c.line;
  }
}

// The name search, in a directory of its own and with a PATH of our choice.
class DataFileNames : public ProgramFixture<EnduranceState> {
 protected:
  DataFileNames() {
    root_ = std::filesystem::temp_directory_path() / ("pellin-names-" + std::to_string(getpid()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "work");
    std::filesystem::create_directories(root_ / "bin");
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(root_ / "work");
    if (const char* path = std::getenv("PATH")) savedPath_ = path;
    setenv("PATH", ("/nonexistent::" + (root_ / "bin").string()).c_str(), 1);
  }
  ~DataFileNames() override {
    setenv("PATH", savedPath_.c_str(), 1);
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(root_);
  }
  void Touch(const std::filesystem::path& path) { std::ofstream(path) << "x"; }

  std::filesystem::path root_, previous_;
  std::string savedPath_;
};

TEST_F(DataFileNames, TheFirstIndexFoundNeitherHereNorOnThePath) {
  EXPECT_EQ(NextDataFileName(program, 1234, ".spf"), "1234_00");
  Touch("1234_00.spf");
  Touch("1234_01.spf");
  Touch("4321_02.spf");
  EXPECT_EQ(NextDataFileName(program, 1234, ".spf"), "1234_02");
  Touch(root_ / "bin" / "1234_02.spf");
  EXPECT_EQ(NextDataFileName(program, 1234, ".spf"), "1234_03");
  EXPECT_EQ(NextDataFileName(program, 7, ".spf"), "7_00");
}

TEST_F(DataFileNames, PastNinetyNineTheIndexTakesThreeDigits) {
  for (int i = 0; i < 100; ++i)
    Touch("1234_" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".spf");
  EXPECT_EQ(NextDataFileName(program, 1234, ".spf"), "1234_100");
}

TEST_F(DataFileNames, APendingEscStopsTheSearchAtTheIndexInHand) {
  Touch("1234_00.spf");
  program.keyboard.EscLatch = true;
  EXPECT_EQ(NextDataFileName(program, 1234, ".spf"), "1234_00");
}

// ------------------------------------------------------------- the file

class DataFileRecord : public EnduranceScenario {
 protected:
  // A standard test of interval 2 s on the default store (serial 1234),
  // quit after the given number of unloads.
  void StandardTest(size_t unloads) {
    storeSeed = 5;
    UseStore(sim::DefaultProfile());
    StartTest("Y");
    When("Enter Interval Time (>1sec)", "2\r");
    When("Invers. Mode [Y/N]", "N");
    QuitAfter(kUnload, unloads);
  }
};

// The checked-in record holds the specified layout alone: a program that
// reads the file by line position finds every line where it always was.
TEST_F(DataFileRecord, IsTheRecordLaidDownLineByLine) {
  StandardTest(7);
  Run();
  ASSERT_TRUE(AllStepsTaken());
  const std::filesystem::path expectedPath =
      std::filesystem::path(__FILE__).parent_path() / "../../data/random_access_1234_00.spf";
  const std::vector<std::string> expected = Lines(ReadFile(expectedPath));
  const std::vector<std::string> actual = Lines(File("1234_00.spf"));
  // PELLIN_KEEP_GOLDEN=DIR copies the run's file there, to refresh the
  // checked-in record after a deliberate change (and read the diff).
  if (const char* keep = std::getenv("PELLIN_KEEP_GOLDEN"))
    std::filesystem::copy_file(directory_ / "1234_00.spf",
                               std::string(keep) + "/random_access_1234_00.spf",
                               std::filesystem::copy_options::overwrite_existing);
  ASSERT_FALSE(expected.empty()) << expectedPath;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(i < actual.size() ? actual[i] : "<missing>", expected[i]) << "line " << i + 1;
  }
  // What this program adds stands after all of it.
  const std::vector<std::string> additions{"Failed Accesses:           0"};
  ASSERT_GE(actual.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(actual.begin() + static_cast<std::ptrdiff_t>(expected.size()),
                                     actual.end()),
            additions);
  EXPECT_FALSE(program.menu.DataFileOpen && program.dataFile.IsOpen());
  EXPECT_TRUE(store().Violations().empty());
}

// The files are named on the screen while the test runs and at its end.
TEST_F(DataFileRecord, NamesItsFilesWhileTheTestRunsAndInTheSummary) {
  const std::string files = "1234_00.spf (records 1234_00.csv, 1234_00_climate.csv)";
  const std::string tracePath = (directory_ / "trace.log").string();
  ASSERT_EQ(program.trace.Open(tracePath), "");
  StandardTest(2);
  const std::string& running = ShotWhen(
      [&] { return Count("ST 1905") >= 1 && screen.Shows("Saving Data to File: " + files); });
  const std::string& end = ShotWhen("Mean UnLoad Time");
  Run();
  ASSERT_TRUE(AllStepsTaken());
  EXPECT_NE(running, "");
  EXPECT_NE(end.find("Failed Accesses:           0\n          Saved in " + files),
            std::string::npos)
      << end;
  // The trace names them too, when they open and when they close.
  program.trace.Close();
  const std::string trace = ReadFile(tracePath);
  const size_t created = trace.find("- * data file 1234_00.spf created\n");
  const size_t closed = trace.find("- * data file " + files + " closed\n");
  EXPECT_NE(created, std::string::npos) << trace;
  EXPECT_NE(closed, std::string::npos) << trace;
  EXPECT_LT(created, closed);
}

TEST_F(DataFileRecord, AnExistingFileIsNeverOverwritten) {
  std::ofstream(directory_ / "1234_00.spf", std::ios::binary) << "an earlier run\r\n";
  StandardTest(2);
  Run();
  EXPECT_TRUE(AllStepsTaken());
  EXPECT_EQ(File("1234_00.spf"), "an earlier run\r\n");
  EXPECT_NE(File("1234_01.spf").find("Complete Test Summary"), std::string::npos);
}

TEST_F(DataFileRecord, ADirectoryThatTakesNoFileEndsTheTestBeforeAnythingMoves) {
  std::filesystem::remove_all(directory_);  // the current directory is gone
  storeSeed = 5;
  UseStore(sim::DefaultProfile());
  StartTest("Y");
  When("Enter Interval Time (>1sec)", "2\r");
  When("Invers. Mode [Y/N]", "N");
  When("Press a key to return to the menu.", " ");
  When("Enter [0..6]", "0\r");
  const std::string& told =
      ShotWhen("Cannot create the data file 1234_00.spf: No such file or directory.");
  Run();
  EXPECT_TRUE(AllStepsTaken());
  EXPECT_NE(told, "");
  EXPECT_TRUE(Accesses().empty());
}

// A file may grow only so far: the write that would pass the limit fails
// with EFBIG, as it would on a full disk with ENOSPC.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previousHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit saved_{};
  sighandler_t previousHandler_;
};

TEST_F(DataFileRecord, AFailingDiskEndsTheTestWithAMessageAndKeepsWhatWasWritten) {
  // Room for the header and a climate line and a half.
  const FileSizeLimit limit(700);
  storeSeed = 5;
  UseStore(sim::DefaultProfile());
  StartTest("Y");
  When("Enter Interval Time (>1sec)", "2\r");
  When("Invers. Mode [Y/N]", "N");
  When("could not be written", " ");
  When("Enter [0..6]", "0\r");
  const std::string& message = ShotWhen("could not be written");
  Run();
  EXPECT_TRUE(AllStepsTaken());
  EXPECT_NE(message.find("The data file 1234_00.spf could not be written: File too large."),
            std::string::npos)
      << message;
  // The test ended on it, with its summary on the screen.
  EXPECT_NE(message.find("Mean UnLoad Time:"), std::string::npos) << message;
  const std::string file = File("1234_00.spf");
  EXPECT_EQ(file.size(), 700u);
  const std::vector<std::string> lines = Lines(file);
  ASSERT_GE(lines.size(), 21u);
  EXPECT_EQ(lines[19], "Temp  Hmd   CO2   Opt");
  EXPECT_TRUE(std::regex_match(lines[20], std::regex("[ -][ 0-9]\\d\\.\\d( *\\d+\\.\\d){3}")))
      << lines[20];
}

class DataFileStop : public DataFileRecord, public ::testing::WithParamInterface<int> {};

TEST_P(DataFileStop, AStopRequestEndsTheTestWithItsSummaryInTheFile) {
  StartGoldenTest();
  // A closed session in the middle of the fourth timed access.
  StopInTheFourthAccess(GetParam());
  Run();
  EXPECT_TRUE(AllStepsTaken());
  const std::vector<std::string> lines = Lines(File("1234_00.spf"));
  ASSERT_GE(lines.size(), 40u);
  // The summary was written to its end: the last specified line, then the
  // count of failed accesses.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(lines[lines.size() - 2].starts_with("Mean UnLoad Time:       ")) << lines.back();
  EXPECT_TRUE(lines.back().starts_with("Failed Accesses:       ")) << lines.back();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Time      Ready             PlateReady"),
            lines.end());
  EXPECT_FALSE(program.dataFile.IsOpen());
  // The access under way at the stop is not counted.
  EXPECT_EQ(program.handlingTimes.accesses, 3u);
}

INSTANTIATE_TEST_SUITE_P(TermAndHangUp, DataFileStop, ::testing::Values(SIGTERM, SIGHUP));

TEST_F(DataFileRecord, ASimulatedDayLogsTheClimateOnceAMinute) {
  clock.SetLimit(25LL * 3600 * 1000);
  storeSeed = 5;
  UseStore(sim::DefaultProfile());
  StartTest("Y");
  When("Enter Interval Time (>1sec)", "60\r");
  When("Invers. Mode [Y/N]", "N");
  At(24LL * 3600 * 1000, [this] { QuitNow(); });
  Run();
  EXPECT_TRUE(AllStepsTaken());
  const std::vector<std::string> lines = Lines(File("1234_00.spf"));
  const std::regex climate("[ -][ 0-9]\\d\\.\\d( *\\d+\\.\\d){3}");
  size_t climateLines = 0;
  for (const std::string& line : lines)
    climateLines += line.size() == 20 && std::regex_match(line, climate);
  // About one a minute: each of the four readings of a line comes more
  // than 15 s after the one before, counted from when it was taken, so the
  // lines stand at least a minute apart and lose no more than a refresh
  // or so each.
  EXPECT_GE(climateLines, 24u * 3600 / 64);
  EXPECT_LE(climateLines, 24u * 60);
  const std::vector<std::string> rows = Lines(File("1234_00_climate.csv"));
  ASSERT_GT(rows.size(), 2u);
  double last = -1, shortest = 1e9;
  for (size_t i = 1; i < rows.size(); ++i) {
    const double seconds = std::stod(rows[i].substr(rows[i].find(',') + 1));
    if (last >= 0) shortest = std::min(shortest, seconds - last);
    last = seconds;
  }
  EXPECT_GT(shortest, 60.0);
  EXPECT_TRUE(lines.back().starts_with("Failed Accesses:")) << lines.back();
  EXPECT_GT(program.handlingTimes.accesses, 1000u);
  EXPECT_TRUE(store().Violations().empty());
}

}  // namespace
}  // namespace pellin::testing
