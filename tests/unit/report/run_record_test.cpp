// pellin-report's readers on real records: the files a random-access test
// wrote (checked in beside the data file's own), and the same files
// damaged as a full disk, a cut copy or a silent sensor leave them.
#include "report/run_record.h"

#include <gtest/gtest.h>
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

// The test data is found relative to this source file through __FILE__, so the lookup does not
// depend on the working directory the tests run in.
const std::filesystem::path kData = std::filesystem::path(__FILE__).parent_path() / "../../data";

// Reads in binary so the \r\n line ends reach the readers unchanged; a missing file gives an empty
// string, because the failed stream yields no characters.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each note is prefixed by a newline and two spaces; the text serves both as a failure message and
// for matching an exact list of notes, and no notes give an empty string.
std::string Joined(const std::vector<std::string>& notes) {
  std::string text;
  for (const std::string& note : notes) text += "\n  " + note;
  return text;
}

// Each test gets its own temporary directory, named by process id and test name, so concurrent
// runs and tests do not share files; leftovers are removed before it is created, and the
// destructor removes it again.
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
    // Only the climate file joins with an underscore: "spf" gives random_access_1234_00.spf,
    // "climate.csv" gives random_access_1234_00_climate.csv.
    return ReadFile(kData / ("random_access_1234_00" +
                             std::string(suffix == "climate.csv" ? "_" : ".") + suffix));
  }
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // Read opens it.
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(directory_ / name, std::ios::binary) << text;
  }
  // Reading always starts from 1234_00.spf; the access record, climate rows and facts are found
  // beside it by the shared stem 1234_00.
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
  EXPECT_EQ(r.start.date + " " + r.start.time, "2026-12-07 08:00:02");
  EXPECT_EQ(r.end.date + " " + r.end.time, "2026-12-07 08:03:20");
  // 08:00:02 to 08:03:20 is 3 minutes 18 seconds, that is 198 seconds.
  EXPECT_EQ(DurationSeconds(r.start, r.end), 198);
  EXPECT_EQ(r.totalAccesses, 11u);
  EXPECT_EQ(r.failedAccesses, 0u);
  EXPECT_EQ(r.positionErrors, 0u);
  EXPECT_TRUE(r.lineGaps.empty());
  EXPECT_EQ(r.missingReadings, 0u);
  EXPECT_FALSE(r.haveFacts);
  ASSERT_EQ(r.summaryLines.size(), 24u);
  EXPECT_EQ(r.summaryLines.back(), "Mean UnLoad Time:       10.0  PR  7.8");

  // Three files, one story: the summary counts the valid accesses, the
  // histogram sorts every timed access (the one cut short by the quit
  // too), in both of its columns.
  ASSERT_TRUE(r.haveAccessRecord);
  // Twelve timed accesses but only eleven valid ones: the access cut short by the quit is in the
  // record yet is not counted by the summary's 11.
  ASSERT_EQ(r.accesses.size(), 12u);
  const auto valid = std::count_if(r.accesses.begin(), r.accesses.end(),
                                   [](const AccessPoint& a) { return a.valid; });
  EXPECT_EQ(valid, 11);
  uint32_t ready = 0, plate = 0;
  for (const HistogramRow& row : r.histogram) {
    ready += row.ready[0];
    plate += row.plateReady[0];
    // Column 0 of a row is its total, and columns 1 and 2 split it, so they must add up to it.
    EXPECT_EQ(row.ready[0], row.ready[1] + row.ready[2]) << row.lowerSeconds;
  }
  EXPECT_EQ(r.histogram.front().lowerSeconds, 0.0);
  EXPECT_EQ(r.histogram.back().lowerSeconds, 12.0);
  EXPECT_EQ(ready, 12u);
  EXPECT_EQ(plate, 12u);
  for (const AccessPoint& a : r.accesses) {
    const auto row =
        std::find_if(r.histogram.begin(), r.histogram.end(), [&](const HistogramRow& h) {
          // Each row covers half a second from lowerSeconds; for example, 1234 ms falls in the row
          // at 1.0, because 1000 <= 1234 < 1500.
          return a.readyMs >= h.lowerSeconds * 1000 && a.readyMs < h.lowerSeconds * 1000 + 500;
        });
    ASSERT_NE(row, r.histogram.end()) << a.readyMs;
    EXPECT_GT(row->ready[0], 0u) << "access " << a.access << " of " << a.readyMs << " ms";
  }

  // The climate comes from the climate file's rows rather than the data file's lines, three of
  // them.
  ASSERT_TRUE(r.climateFromRows);
  ASSERT_EQ(r.climate.size(), 3u);
  EXPECT_EQ(r.climate[1].values[0], 37.3);
  EXPECT_EQ(r.climate[1].values[1], 90.2);
  EXPECT_EQ(r.climate[1].values[3], 37.0);
}

TEST_F(RecordFiles, AnAccessRecordAloneMakesAPageOfItsAccesses) {
  // An access record is opened directly, with no data file beside it, under a name with a
  // different serial.
  Write("5678_03_all_slots.csv", Golden("csv"));
  const RunRecord r = ReadRun(directory_ / "5678_03_all_slots.csv");
  EXPECT_TRUE(r.notes.empty()) << Joined(r.notes);
  EXPECT_EQ(r.accesses.size(), 12u);
  EXPECT_TRUE(r.climate.empty());
  // The serial from the name, the times from the rows.
  EXPECT_EQ(r.serial, "5678");
  // With no header, start and end are the times of the first and last rows.
  EXPECT_EQ(r.start.date + " " + r.start.time, "2026-12-07 08:00:09");
  EXPECT_EQ(r.end.date + " " + r.end.time, "2026-12-07 08:03:17");
  const std::string page = ReportPage(r);
  EXPECT_NE(page.find("<h1>Access record 5678_03_all_slots.csv of store 5678, 2026-12-07 "
                      "08:00:09</h1>"),
            std::string::npos);
  EXPECT_NE(page.find("fill=\"" + std::string(kAccessColour) + "\""), std::string::npos);
  EXPECT_NE(page.find("<tr><th>Start</th><td>2026-12-07 08:00:09 (the first access)</td></tr>"),
            std::string::npos);
}

// What the tool writes beside the data file: the facts its lines lack.
// They win over the header's (the operator's name is cut there), and an
// older data file without them still reads.
TEST_F(RecordFiles, TheFactsFileGivesWhatTheDataFileLacks) {
  std::string spf = Golden("spf");
  // "Müller" as the keyboard's code page 850 stores it.
  for (size_t at = spf.find("Tester  "); at != std::string::npos; at = spf.find("Tester  ", at))
    spf.replace(at, 8, "M\x81ller  ");
  Write("1234_00.spf", spf);
  RunRecord r = Read();
  EXPECT_EQ(r.operatorName, "M\u00fcller");
  EXPECT_TRUE(r.model.empty());
  EXPECT_NE(ReportPage(r).find("<tr><th>Store model</th><td>not recorded (no facts file)</td>"),
            std::string::npos);

  // Key=value lines with \r\n ends; neither the # line nor "not a fact" brings a note. The
  // setting. entries become the settings list in file order, with the prefix stripped.
  Write("1234_00_facts.txt",
        "# The facts of the test\r\nmodel=PLN1000-DFBT\r\nserial=1234\r\n"
        "firmware=7.1.4-3\r\ntool=pellin-service-tool 6.104.0\r\n"
        "operator=J\u00f6rg M\u00fcller-L\u00fcdenscheid\r\nport=COM1 (/dev/ttyUSB0)\r\n"
        "start=2026-12-07 08:00:01\r\nsetting.Mode=B, plate accesses\r\n"
        "setting.Interval=15 s\r\nnot a fact\r\nend=2026-12-07 08:03:21\r\n");
  r = Read();
  EXPECT_TRUE(r.notes.empty()) << Joined(r.notes);
  EXPECT_EQ(r.model, "PLN1000-DFBT");
  EXPECT_EQ(r.operatorName, "J\u00f6rg M\u00fcller-L\u00fcdenscheid");
  EXPECT_EQ(r.port, "COM1 (/dev/ttyUSB0)");
  // The facts' times win over the header's: 08:00:01 to 08:03:21 is 200 seconds, not the 198
  // seconds of the data file.
  EXPECT_EQ(DurationSeconds(r.start, r.end), 200);
  ASSERT_EQ(r.settings.size(), 2u);
  EXPECT_EQ(r.settings[1], (std::pair<std::string, std::string>{"Interval", "15 s"}));
  const std::string page = ReportPage(r);
  for (const char* shown : {"<tr><th>Store model</th><td>PLN1000-DFBT</td></tr>",
                            "<tr><th>Operator</th><td>J&#246;rg M&#252;ller-L&#252;denscheid</td>",
                            "<tr><th>Interval</th><td>15 s</td></tr>",
                            "<tr><th>Tool version</th><td>pellin-service-tool 6.104.0</td>",
                            "of store 1234 (PLN1000-DFBT), 2026-12-07 08:00:01</h1>"})
    EXPECT_NE(page.find(shown), std::string::npos) << shown;
}

// A name beside the data file that is no regular file (a directory; a pipe
// would never end) is not opened: a note says so, and the page is made.
TEST_F(RecordFiles, ANameBesideTheDataFileThatIsNoFileIsLeftOutWithANote) {
  Write("1234_00.spf", Golden("spf"));
  // Directories stand where the access record and the facts file would be.
  std::filesystem::create_directories(directory_ / "1234_00.csv");
  std::filesystem::create_directories(directory_ / "1234_00_facts.txt");
  const RunRecord r = Read();
  EXPECT_EQ(
      Joined(r.notes),
      "\n  1234_00.csv is not a regular file (a directory or a pipe); it was left out."
      "\n  1234_00_facts.txt is not a regular file (a directory or a pipe); it was left out.");
  // The data file alone is still read in full, with its summary.
  EXPECT_FALSE(r.haveAccessRecord);
  EXPECT_FALSE(r.haveFacts);
  EXPECT_EQ(r.totalAccesses, 11u);
}

// A test that is still running: its last line may be in the making and its
// summary is yet to come; neither is damage.
TEST_F(RecordFiles, ARunningTestsRecordIsNoDamage) {
  const std::string spf = Golden("spf");
  // The data file stops four bytes into a climate line, leaving " 37.", and the access record
  // loses its last five bytes; both cuts end mid-line.
  Write("1234_00.spf", spf.substr(0, spf.find(" 37.1 90.2") + 4));
  const std::string csv = Golden("csv");
  Write("1234_00.csv", csv.substr(0, csv.size() - 5));
  // The true argument reads the run as still running, so the open line and the missing summary
  // bring no note; read as ended, the same files bring three notes.
  const RunRecord running = ReadRun(directory_ / "1234_00.spf", true);
  EXPECT_TRUE(running.notes.empty()) << Joined(running.notes);
  EXPECT_EQ(running.accesses.size(), 11u);
  const RunRecord ended = ReadRun(directory_ / "1234_00.spf");
  EXPECT_EQ(ended.notes.size(), 3u) << Joined(ended.notes);
}

// One damage to the run's files, the note it must bring and what must
// still be read.
struct Damage {
  const char* name;
  bool withRecord;  // the access record and climate rows beside the data file
  // Edits the three golden texts in place before they are written.
  std::function<void(std::string& spf, std::string& csv, std::string& climate)> apply;
  const char* note;  // empty: no note at all
  std::function<void(const RunRecord&)> check;
};

// Keeps the text up to keep characters past the start of inLine; inLine must occur in the text.
std::string Cut(const std::string& text, const std::string& inLine, size_t keep) {
  return text.substr(0, text.find(inLine) + keep);
}

TEST_F(RecordFiles, DamagedFilesGiveWhatIsReadableAndSayWhatIsNot) {
  const Damage cases[] = {
      {"the data file cut in its second climate line", false,
       [](std::string& spf, std::string&, std::string&) { spf = Cut(spf, " 37.3 90.2", 8); },
       "1234_00.spf ends in the middle of a line",
       [](const RunRecord& r) {
         // Only the climate line before the cut is read, and nothing after it: no histogram, no
         // summary, no end time.
         EXPECT_EQ(r.climate.size(), 1u);
         EXPECT_TRUE(r.histogram.empty());
         EXPECT_TRUE(r.summaryLines.empty());
         EXPECT_FALSE(r.end.Known());
         EXPECT_EQ(r.serial, "1234");
         EXPECT_NE(Joined(r.notes).find("has no test summary"), std::string::npos);
       }},
      {"a climate line without its humidity", false,
       [](std::string& spf, std::string&, std::string&) {
         // The humidity is replaced by spaces of the same width, so the line keeps its length and
         // the other columns their places.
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
         // The file's newline count is the header plus every data row; losing the header and the
         // cut last row leaves rows - 2 accesses.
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
         // Matches inf or nan standing alone as an attribute value, a coordinate or a text,
         // between quotes, commas, spaces, tag brackets or a minus sign.
         EXPECT_FALSE(std::regex_search(page, std::regex("[\",\\s>-](inf|nan)[\",\\s<]")));
       }},
      {"histogram counts that are no count: a float, a negative, one beyond 32 bits", false,
       [](std::string& spf, std::string&, std::string&) {
         // Each replacement is exactly 20 characters, as the row it replaces, so the columns of
         // other rows are untouched; 4294967296 is one more than a 32-bit count can hold.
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
         // Rows after the unreadable ones are still read, up to the last at 12.0.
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
         // The length of 13 is given because the literal holds NUL bytes, which would otherwise
         // end the string early.
         spf = std::string("\x89PNG\r\n\x1a\n\0\0<b>", 13);
       },
       "has no section header",
       [](const RunRecord& r) {
         EXPECT_TRUE(r.climate.empty());
         EXPECT_TRUE(r.serial.empty());
       }},
      {"a gap in the line, written in the climate log", false,
       [](std::string& spf, std::string&, std::string&) {
         // A gap line is inserted before the second climate line; it is recorded as a gap, brings
         // no note and does not count as a missing reading.
         spf.insert(spf.find(" 37.3 90.2"),
                    "Line lost 07-12-26 08:01:30, back 07-12-26 08:01:45\r\n");
       },
       "",
       [](const RunRecord& r) {
         EXPECT_EQ(r.climate.size(), 3u);
         EXPECT_EQ(r.missingReadings, 0u);
         ASSERT_EQ(r.lineGaps.size(), 1u);
         EXPECT_EQ(r.lineGaps[0], "Line lost 07-12-26 08:01:30, back 07-12-26 08:01:45");
         const std::string page = ReportPage(r);
         EXPECT_NE(page.find("gaps in the serial line: 1"), std::string::npos);
         EXPECT_NE(page.find("<li>Line lost 2026-12-07 08:01:30, back 2026-12-07 08:01:45</li>"),
                   std::string::npos);
       }},
      {"failed accesses after the times, gaps in a section of their own", false,
       [](std::string& spf, std::string&, std::string&) {
         const size_t failed = spf.find("Failed Accesses:");
         const std::string line = spf.substr(failed, spf.find("\r\n", failed) + 2 - failed);
         spf.erase(failed, line.size());
         // The last section header is copied up to its serial line, and its title is replaced by
         // "Line Gaps" padded to the same 21 characters.
         std::string header = spf.substr(spf.rfind("\r\n____") + 2);
         header = header.substr(0, header.find("SNr."));
         header.replace(header.find("Complete Test Summary"), 21, "   Line Gaps         ");
         // The failed line is moved after the times and rebuilt from its first 23 characters, with
         // a count of 2, and a gap section follows.
         spf += "\r\n" + line.substr(0, 23) + "    2\r\n\r\n" + header +
                "SNr. # 1234                            Firmware 7.1.4-3\r\n\r\n"
                "Line lost 07-12-26 08:01:30, back 07-12-26 08:01:45\r\n"
                "Line lost 07-12-26 08:02:30, back 07-12-26 08:02:31\r\n";
       },
       "",
       [](const RunRecord& r) {
         EXPECT_EQ(r.failedAccesses, 2u);
         EXPECT_EQ(r.lineGaps.size(), 2u);
         EXPECT_EQ(r.totalAccesses, 11u);
         // The moved line is now the last of the summary lines.
         EXPECT_EQ(r.summaryLines.back(), "Failed Accesses:           2");
       }},
      {"a data file from before the access record", false,
       [](std::string&, std::string&, std::string&) {}, "",
       [](const RunRecord& r) {
         EXPECT_FALSE(r.haveAccessRecord);
         EXPECT_FALSE(r.climateFromRows);
         ASSERT_EQ(r.climate.size(), 3u);
         // Without climate rows, the times come from the data file's climate lines, the third at
         // 180 seconds.
         EXPECT_EQ(r.climate[2].seconds, 180.0);
         EXPECT_EQ(r.totalAccesses, 11u);
         EXPECT_NE(ReportPage(r).find("There is no access record beside this data file"),
                   std::string::npos);
       }},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts in an empty directory, so files written for an earlier case cannot linger
    // into a case without a record.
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
    // An empty note means no notes at all; otherwise the note need only appear somewhere in the
    // joined list.
    if (std::string(c.note).empty()) {
      EXPECT_TRUE(r.notes.empty()) << Joined(r.notes);
    } else {
      EXPECT_NE(Joined(r.notes).find(c.note), std::string::npos) << Joined(r.notes);
    }
    c.check(r);
    // The page says it too.
    const std::string page = ReportPage(r);
    // Each note must appear on the page in its escaped form.
    for (const std::string& note : r.notes)
      EXPECT_NE(page.find(EscapeHtml(note)), std::string::npos);
  }
}

}  // namespace
}  // namespace pellin::report
