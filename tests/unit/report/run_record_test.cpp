// pellin-report's readers on real records: the files a random-access test
// wrote (checked in beside the data file's own), and the same files
// damaged as a full disk, a cut copy or a silent sensor leave them.
#include "report/run_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <regex>
#include <string>
#include <vector>

#include "report/report_page.h"

namespace pellin::report {
namespace {

const std::filesystem::path kData = std::filesystem::path(__FILE__).parent_path() / "../../data";

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Joined(const std::vector<std::string>& notes) {
  std::string text;
  for (const std::string& note : notes) text += "\n  " + note;
  return text;
}

class RecordFiles : public ::testing::Test {
 protected:
  RecordFiles() {
    directory_ = std::filesystem::temp_directory_path() /
                 ("pellin-report-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(directory_);
    std::filesystem::create_directories(directory_);
  }
  ~RecordFiles() override { std::filesystem::remove_all(directory_); }

  // The checked-in run's file of this suffix ("spf", "csv", "climate.csv").
  static std::string Golden(const std::string& suffix) {
    return ReadFile(kData / ("random_access_1234_00" +
                             std::string(suffix == "climate.csv" ? "_" : ".") + suffix));
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(directory_ / name, std::ios::binary) << text;
  }
  RunRecord Read() { return ReadRun(directory_ / "1234_00.spf"); }

  std::filesystem::path directory_;
};

TEST_F(RecordFiles, TheRunsOwnFilesReadWhole) {
  Write("1234_00.spf", Golden("spf"));
  Write("1234_00.csv", Golden("csv"));
  Write("1234_00_climate.csv", Golden("climate.csv"));
  const RunRecord r = Read();
  EXPECT_TRUE(r.notes.empty()) << Joined(r.notes);
  EXPECT_EQ(r.maker, "Tovarik AG");
  EXPECT_EQ(r.serial, "1234");
  EXPECT_EQ(r.firmware, "7.1.4-3");
  EXPECT_EQ(r.operatorName, "Tester");
  EXPECT_EQ(r.start.date + " " + r.start.time, "07-12-26 08:00:02");
  EXPECT_EQ(r.end.date + " " + r.end.time, "07-12-26 08:03:20");
  EXPECT_EQ(DurationSeconds(r.start, r.end), 198);
  EXPECT_EQ(r.totalAccesses, 11u);
  EXPECT_EQ(r.positionErrors, 0u);
  ASSERT_EQ(r.summaryLines.size(), 24u);
  EXPECT_EQ(r.summaryLines.back(), "Mean UnLoad Time:       10.0  PR  7.8");

  // Three files, one story: the summary counts the valid accesses, the
  // histogram sorts every timed access (the one cut short by the quit
  // too), in both of its columns.
  ASSERT_TRUE(r.haveAccessRecord);
  ASSERT_EQ(r.accesses.size(), 12u);
  const auto valid = std::count_if(r.accesses.begin(), r.accesses.end(),
                                   [](const AccessPoint& a) { return a.valid; });
  EXPECT_EQ(valid, 11);
  uint32_t ready = 0, plate = 0;
  for (const HistogramRow& row : r.histogram) {
    ready += row.ready[0];
    plate += row.plateReady[0];
    EXPECT_EQ(row.ready[0], row.ready[1] + row.ready[2]) << row.lowerSeconds;
  }
  EXPECT_EQ(r.histogram.front().lowerSeconds, 0.0);
  EXPECT_EQ(r.histogram.back().lowerSeconds, 12.0);
  EXPECT_EQ(ready, 12u);
  EXPECT_EQ(plate, 12u);
  for (const AccessPoint& a : r.accesses) {
    const auto row =
        std::find_if(r.histogram.begin(), r.histogram.end(), [&](const HistogramRow& h) {
          return a.readyMs >= h.lowerSeconds * 1000 && a.readyMs < h.lowerSeconds * 1000 + 500;
        });
    ASSERT_NE(row, r.histogram.end()) << a.readyMs;
    EXPECT_GT(row->ready[0], 0u) << "access " << a.access << " of " << a.readyMs << " ms";
  }

  ASSERT_TRUE(r.climateFromRows);
  ASSERT_EQ(r.climate.size(), 3u);
  EXPECT_EQ(r.climate[1].values[0], 37.3);
  EXPECT_EQ(r.climate[1].values[1], 90.2);
  EXPECT_EQ(r.climate[1].values[3], 37.0);
}

TEST_F(RecordFiles, SomethingElseByARecordsNameIsSaidSoAndThePageMadeOfTheRest) {
  Write("1234_00.spf", Golden("spf"));
  Write("1234_00_climate.csv", Golden("climate.csv"));
  // A directory where the access record would be, then a FIFO (which an
  // open for reading would wait on for ever).
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "directory");
    const std::filesystem::path in_the_way = directory_ / "1234_00.csv";
    std::filesystem::remove_all(in_the_way);
    if (fifo) {
      ASSERT_EQ(mkfifo(in_the_way.c_str(), 0600), 0);
    } else {
      std::filesystem::create_directory(in_the_way);
    }
    const RunRecord record = Read();
    EXPECT_TRUE(record.haveDataFile);
    EXPECT_NE(Joined(record.notes).find("1234_00.csv is not a regular file"), std::string::npos)
        << Joined(record.notes);
    EXPECT_FALSE(record.climate.empty());
  }
}

TEST_F(RecordFiles, AnAccessRecordAloneMakesAPageOfItsAccesses) {
  Write("1234_00_all_slots.csv", Golden("csv"));
  const RunRecord r = ReadRun(directory_ / "1234_00_all_slots.csv");
  EXPECT_TRUE(r.notes.empty()) << Joined(r.notes);
  EXPECT_EQ(r.accesses.size(), 12u);
  EXPECT_TRUE(r.climate.empty());
  const std::string page = ReportPage(r);
  EXPECT_NE(page.find("<h1>Access record 1234_00_all_slots.csv</h1>"), std::string::npos);
  EXPECT_NE(page.find("fill=\"" + std::string(kAccessColour) + "\""), std::string::npos);
}

// One damage to the run's files, the note it must bring and what must
// still be read.
struct Damage {
  const char* name;
  bool withRecord;  // the access record and climate rows beside the data file
  std::function<void(std::string& spf, std::string& csv, std::string& climate)> apply;
  const char* note;  // empty: no note at all
  std::function<void(const RunRecord&)> check;
};

std::string Cut(const std::string& text, const std::string& inLine, size_t keep) {
  return text.substr(0, text.find(inLine) + keep);
}

TEST_F(RecordFiles, DamagedFilesGiveWhatIsReadableAndSayWhatIsNot) {
  const Damage cases[] = {
      {"the data file cut in its second climate line", false,
       [](std::string& spf, std::string&, std::string&) { spf = Cut(spf, " 37.3 90.2", 8); },
       "1234_00.spf ends in the middle of a line",
       [](const RunRecord& r) {
         EXPECT_EQ(r.climate.size(), 1u);
         EXPECT_TRUE(r.histogram.empty());
         EXPECT_TRUE(r.summaryLines.empty());
         EXPECT_FALSE(r.end.Known());
         EXPECT_EQ(r.serial, "1234");
         EXPECT_NE(Joined(r.notes).find("has no test summary"), std::string::npos);
       }},
      {"a climate line without its humidity", false,
       [](std::string& spf, std::string&, std::string&) {
         spf.replace(spf.find(" 37.3 90.2"), 10, " 37.3     ");
       },
       "1 climate line(s) of 1234_00.spf lack a reading (line 22)",
       [](const RunRecord& r) {
         ASSERT_EQ(r.climate.size(), 3u);
         EXPECT_EQ(r.climate[1].values[0], 37.3);
         EXPECT_FALSE(r.climate[1].values[1].has_value());
         EXPECT_EQ(r.climate[1].values[2], 5.0);
         EXPECT_EQ(r.totalAccesses, 11u);
       }},
      {"the access record cut in its last row", true,
       [](std::string&, std::string& csv, std::string&) { csv.resize(csv.size() - 9); },
       "1234_00.csv ends in the middle of a line",
       [](const RunRecord& r) {
         const std::string whole = RecordFiles::Golden("csv");
         const auto rows = static_cast<size_t>(std::count(whole.begin(), whole.end(), '\n'));
         EXPECT_EQ(r.accesses.size(), rows - 2);
       }},
      {"a climate row without its humidity", true,
       [](std::string&, std::string&, std::string& climate) {
         const size_t row = climate.find('\n', climate.find('\n') + 1) + 1;  // the second row
         size_t comma = row;
         for (int i = 0; i < 3; ++i) comma = climate.find(',', comma) + 1;
         climate.erase(comma, climate.find(',', comma) - comma);
       },
       "1 climate row(s) of 1234_00_climate.csv lack a reading (line 3)",
       [](const RunRecord& r) {
         ASSERT_EQ(r.climate.size(), 3u);
         EXPECT_FALSE(r.climate[1].values[1].has_value());
         EXPECT_TRUE(r.climate[1].values[0].has_value());
       }},
      {"climate rows of no reading and of absurd size", true,
       [](std::string&, std::string&, std::string& climate) {
         climate =
             "wall_time,seconds,temperature,humidity,co2,o2\r\n"
             "x,60,inf,nan,1e308,-1e308\r\n"
             "x,120,1e15,1000000000000000.1,5,40\r\n";
       },
       "1 climate row(s) of 1234_00_climate.csv lack a reading (line 2)",
       [](const RunRecord& r) {
         ASSERT_EQ(r.climate.size(), 2u);
         EXPECT_FALSE(r.climate[0].values[0].has_value());
         EXPECT_FALSE(r.climate[0].values[1].has_value());
         // The page is drawn, in finite numbers.
         const std::string page = ReportPage(r);
         EXPECT_FALSE(std::regex_search(page, std::regex("[\",\\s>-](inf|nan)[\",\\s<]")));
       }},
      {"histogram counts that are no count: a float, a negative, one beyond 32 bits", false,
       [](std::string& spf, std::string&, std::string&) {
         spf.replace(spf.find("  1.0    1    0    1"), 20, "  1.0 1e12    0   -3");
         spf.replace(spf.find("  1.5    0    0    0"), 20, "  1.5 4294967296 0 0");
       },
       "2 histogram row(s) of 1234_00.spf could not be read (line 38, 39)",
       [](const RunRecord& r) {
         ASSERT_FALSE(r.histogram.empty());
         for (const HistogramRow& row : r.histogram) {
           EXPECT_NE(row.lowerSeconds, 1.0);
           EXPECT_NE(row.lowerSeconds, 1.5);
         }
         EXPECT_EQ(r.histogram.back().lowerSeconds, 12.0);
       }},
      {"access times no run can have", true,
       [](std::string&, std::string& csv, std::string&) {
         csv.replace(csv.find(",7.137,"), 7, ",1e300,");
         csv.replace(csv.find(",24.711,"), 8, ",-3,");
       },
       "2 row(s) of 1234_00.csv could not be read (line 2, 3)",
       [](const RunRecord& r) {
         ASSERT_FALSE(r.accesses.empty());
         EXPECT_EQ(r.accesses.front().access, 3u);
         EXPECT_FALSE(ReportPage(r).empty());
       }},
      {"not a data file at all", false,
       [](std::string& spf, std::string&, std::string&) {
         spf = std::string("\x89PNG\r\n\x1a\n\0\0<b>", 13);
       },
       "has no section header",
       [](const RunRecord& r) {
         EXPECT_TRUE(r.climate.empty());
         EXPECT_TRUE(r.serial.empty());
       }},
      {"a data file from before the access record", false,
       [](std::string&, std::string&, std::string&) {}, "",
       [](const RunRecord& r) {
         EXPECT_FALSE(r.haveAccessRecord);
         EXPECT_FALSE(r.climateFromRows);
         ASSERT_EQ(r.climate.size(), 3u);
         EXPECT_EQ(r.climate[2].seconds, 180.0);
         EXPECT_EQ(r.totalAccesses, 11u);
         EXPECT_NE(ReportPage(r).find("There is no access record beside this data file"),
                   std::string::npos);
       }},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(directory_);
    std::filesystem::create_directories(directory_);
    std::string spf = Golden("spf"), csv = Golden("csv"), climate = Golden("climate.csv");
    c.apply(spf, csv, climate);
    Write("1234_00.spf", spf);
    if (c.withRecord) {
      Write("1234_00.csv", csv);
      Write("1234_00_climate.csv", climate);
    }
    const RunRecord r = Read();
    if (std::string(c.note).empty()) {
      EXPECT_TRUE(r.notes.empty()) << Joined(r.notes);
    } else {
      EXPECT_NE(Joined(r.notes).find(c.note), std::string::npos) << Joined(r.notes);
    }
    c.check(r);
    // The page says it too.
    const std::string page = ReportPage(r);
    for (const std::string& note : r.notes)
      EXPECT_NE(page.find(EscapeHtml(note)), std::string::npos);
  }
}

}  // namespace
}  // namespace pellin::report
