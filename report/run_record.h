// What pellin-report reads: the test data file of a random-access test
// (1234_00.spf) and, when the test wrote them, the access record beside it
// (1234_00.csv, one row per access) and its climate rows
// (1234_00_climate.csv).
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
#include <vector>

namespace pellin::report {

// A date and time as a header line shows them ("07-12-26", "08:00:02").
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
  // The summary as the file has it, line by line, and the figures in it.
  std::vector<std::string> summaryLines;
  std::optional<uint32_t> totalAccesses, positionErrors;
  std::vector<HistogramRow> histogram;
  // Climate lines, from the climate rows when there are any, else from the
  // data file at one a minute.
  std::vector<ClimatePoint> climate;
  bool climateFromRows = false;
  std::vector<AccessPoint> accesses;
  bool haveAccessRecord = false;
  // What could not be read, for the page.
  std::vector<std::string> notes;
};

// The parts, each from a file's whole text; names are for the notes.
void ReadDataFileText(std::string_view text, std::string_view name, RunRecord& record);
void ReadAccessRows(std::string_view text, std::string_view name, RunRecord& record);
void ReadClimateRows(std::string_view text, std::string_view name, RunRecord& record);

// The data file and whatever lies beside it; or an access record alone
// (a name ending in .csv), as the all-slots test leaves it.
RunRecord ReadRun(const std::filesystem::path& dataFile);

// The run's length in seconds from the two header times; empty when either
// is unknown or not a date.
std::optional<int64_t> DurationSeconds(const HeaderTime& start, const HeaderTime& end);

}  // namespace pellin::report
