// The access record beside the test data file: 1234_00.csv holds one row
// per timed access and 1234_00_climate.csv one row per climate line, each
// row with its wall time and the seconds since the test started. The data
// file keeps its layout for the programs that read it; these two are for
// looking at a long run afterwards (pellin-report draws them).
//
// The record is kept as safely as the data file: each file is created new,
// each row goes out in one write, and both are synced with every climate
// line (once a minute) and when the data file closes. The record is an
// extra: a record that cannot be created or written is reported on the
// screen and dropped, and the test and its data file go on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "device/timed_access.h"
#include "link/clock_services.h"
#include "platform/durable_file.h"

namespace pellin {

struct EnduranceState;

struct AccessRecord {
  DurableFile access, climate;
  std::string accessName, climateName;
  TimeStamp start;  // the test's start: the origin of the seconds column
  TimeStamp lastSync;
  uint32_t accesses = 0;  // rows written, for a test that does not count its own
  int writeError = 0;

  bool IsOpen() const { return access.IsOpen(); }
};

// One timed access as the trace line on the screen shows it.
struct AccessRow {
  TimeStamp at;  // when the access began
  uint32_t sweep = 0;
  uint32_t access = 0;  // the number on the trace line
  char label = ' ';
  int32_t positionValue = 0;  // as written to DM0: -c names cassette c by the table
  int32_t level = 0;
  int64_t readyMs = 0, plateReadyMs = 0;
  bool valid = false;
  bool failed = false;
  int32_t errorNumber = 0;  // DM200's low byte for a failed access; -1 when not known
  uint32_t positionErrors = 0;
};

inline constexpr std::string_view kAccessColumns =
    "wall_time,seconds,sweep,access,label,cassette,level,position_value,ready_ms,"
    "plate_ready_ms,valid,failed,error,car_pos_errors";
inline constexpr std::string_view kClimateColumns = "wall_time,seconds,temperature,humidity,co2,o2";

// Creates the two files named after the open data file (1234_00.spf gives
// 1234_00.csv and 1234_00_climate.csv) and writes their column rows.
void CreateAccessRecord(EnduranceState& p);
// Takes the stamp an access starts at and the access count before it.
struct AccessStart {
  TimeStamp at;
  uint32_t accessesBefore = 0;
};
AccessStart BeginAccessRow(EnduranceState& p);
// The row of the access that TimedAccess has just finished.
void RecordTimedAccess(EnduranceState& p, const AccessStart& start, const TimedAccessPlan& plan,
                       char label);
void RecordAccess(EnduranceState& p, const AccessRow& row);
// The climate line just written to the data file, from its four words.
void RecordClimate(EnduranceState& p, int16_t temperature, uint16_t humidity, uint16_t co2,
                   uint16_t fourth);
// A lost line, in both files: the time it went, then the data file's text
// "Line lost ..., back ..." as one quoted field; the other columns stay
// empty, so no reader takes the row for an access or a climate reading.
void RecordLineGap(EnduranceState& p, const TimeStamp& lost, std::string_view text);
std::string LineGapRowText(const TimeStamp& lost, const TimeStamp& testStart,
                           std::string_view text);
void SyncAccessRecord(EnduranceState& p);
void CloseAccessRecord(EnduranceState& p);

// The all-slots test keeps no data file: its record stands alone, named
// 1234_NN_all_slots.csv with the first index free, and has no climate rows.
inline constexpr std::string_view kAllSlotsRecordSuffix = "_all_slots.csv";
void CreateAllSlotsRecord(EnduranceState& p);
// One access of the all-slots test, timed from its start to Ready; it is
// valid unless the operator quit during it or it failed.
void RecordAllSlotsAccess(EnduranceState& p, const TimeStamp& started, uint32_t cycle,
                          int32_t relay, int32_t positionValue, int32_t level,
                          const AccessOutcome& outcome);
// Closes the record on every way out of a test.
class AccessRecordScope {
 public:
  explicit AccessRecordScope(EnduranceState& p) : p_(p) {}
  ~AccessRecordScope() { CloseAccessRecord(p_); }
  AccessRecordScope(const AccessRecordScope&) = delete;
  AccessRecordScope& operator=(const AccessRecordScope&) = delete;

 private:
  EnduranceState& p_;
};

// The texts of a row, without its line end.
std::string AccessRowText(const AccessRow& row, const TimeStamp& testStart);
std::string ClimateRowText(const TimeStamp& at, const TimeStamp& testStart, int16_t temperature,
                           uint16_t humidity, uint16_t co2, uint16_t fourth);
// "2026-12-07 08:00:12.345": sortable, and read by spreadsheets as a time.
std::string WallTimeText(const TimeStamp& stamp);

}  // namespace pellin
