// What pellin-report reads: the test data file of a random-access test
// (1234_00.spf) and, when the test wrote them, the access record beside it
// (1234_00.csv, one row per access), its climate rows (1234_00_climate.csv)
// and the facts of the test that the data file has no line for
// (1234_00_facts.txt: the store's model, the tool's version, the port, the
// settings, the start and the end with their dates in full).
//
// The data file is written in code page 850, the keyboard's: its names are
// read as such and kept here, like every other text, in UTF-8.
//
// A record may come from a disk that filled up, a test that was cut off or
// a store that did not answer: every reader takes what it can and says in
// `notes` what it could not, in words for the page.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellin::report {

// A date and time, the date as ISO 8601 ("2026-12-07", "08:00:02"); a
// header line's "07-12-26" is read as such.
struct HeaderTime {
  std::string date, time;
  bool Known() const { return !date.empty(); }
};

// One row of the handling-time histogram: counts of Ready and PlateReady
// times from `lowerSeconds` to half a second more (all, loads, unloads).
struct HistogramRow {
  double lowerSeconds = 0;
  std::array<uint32_t, 3> ready{}, plateReady{};
};

// A reading of the climate log; a reading the line did not carry is empty.
struct ClimatePoint {
  double seconds = 0;                           // since the test started
  std::array<std::optional<double>, 4> values;  // temperature, humidity, CO2, O2
};

struct AccessPoint {
  double seconds = 0;  // since the test started
  uint32_t sweep = 0, access = 0;
  char label = ' ';
  int32_t cassette = 0, level = 0;
  int32_t readyMs = 0, plateReadyMs = 0;
  bool valid = false, failed = false;
  int32_t error = 0;
  uint32_t positionErrors = 0;
};

struct RunRecord {
  std::string source;  // the name of the file asked for
  bool haveDataFile = false;
  // The header facts.
  std::string maker, title, serial, firmware, operatorName;
  HeaderTime start, end;
  // The facts file's: what no line of the data file holds.
  bool haveFacts = false;
  std::string model, toolVersion, port;
  std::vector<std::pair<std::string, std::string>> settings;  // name, value, in order
  // The record is of a test still running (the live page): no summary yet.
  bool running = false;
  // The summary as the file has it, line by line, and the figures in it.
  std::vector<std::string> summaryLines;
  std::optional<uint32_t> totalAccesses, failedAccesses, positionErrors;
  // "Line lost ..., back ..." lines: the serial line's gaps, wherever the
  // data file has them (in the climate log, or in a section of their own).
  std::vector<std::string> lineGaps;
  std::vector<HistogramRow> histogram;
  // Climate lines, from the climate rows when there are any, else from the
  // data file at one a minute.
  std::vector<ClimatePoint> climate;
  bool climateFromRows = false;
  // Readings the climate log lacks: a field without a number, a line that
  // could not be read (four readings).
  size_t missingReadings = 0;
  std::vector<AccessPoint> accesses;
  bool haveAccessRecord = false;
  // When the first and the last access of the record began (its wall_time);
  // the start and the end of an all-slots record without its facts.
  HeaderTime firstAccess, lastAccess;
  bool startFromRows = false, endFromRows = false;
  // What could not be read, for the page.
  std::vector<std::string> notes;
};

// The facts file beside a data file or an access record:
// 1234_00.spf gives 1234_00_facts.txt.
inline constexpr std::string_view kFactsSuffix = "_facts.txt";
std::filesystem::path FactsFileFor(const std::filesystem::path& dataFile);

// The parts, each from a file's whole text; names are for the notes.
void ReadDataFileText(std::string_view text, std::string_view name, RunRecord& record);
void ReadFactsText(std::string_view text, RunRecord& record);
void ReadAccessRows(std::string_view text, std::string_view name, RunRecord& record);
void ReadClimateRows(std::string_view text, std::string_view name, RunRecord& record);

// The data file and whatever lies beside it; or an access record alone
// (a name ending in .csv), as the all-slots test leaves it. `running`: the
// test is still writing them, so a missing summary and a last line in the
// making are no damage.
RunRecord ReadRun(const std::filesystem::path& dataFile, bool running = false);

// A text of code page 850 in UTF-8.
std::string Cp850ToUtf8(std::string_view text);
// "07-12-26" as "2026-12-07"; another text as it is.
std::string IsoDate(std::string_view headerDate);

// The run's length in seconds from the two header times; empty when either
// is unknown or not a date.
std::optional<int64_t> DurationSeconds(const HeaderTime& start, const HeaderTime& end);

}  // namespace pellin::report
