#include "endurance/access_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/screen_ops.h"
#include "device/timed_access.h"
#include "endurance/data_file.h"
#include "endurance/endurance_state.h"

namespace pellin {
namespace {

constexpr int64_t kSyncEveryMs = 60000;

void CloseQuietly(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// A record that cannot be written is dropped whole: a file with rows
// missing in the middle would tell a wrong story.
void Drop(EnduranceState& p, int error, std::string_view what = "written") {
  AccessRecord& record = p.accessRecord;
  if (record.writeError == 0) record.writeError = error;
  CloseQuietly(record.accessFd);
  CloseQuietly(record.climateFd);
  NewLine(p);
  p.console.Write("\aThe access record " + record.accessName + " could not be " +
                  std::string(what) + ": " + std::strerror(error) + ".");
  NewLine(p);
  p.console.Write("The test goes on without it.");
  NewLine(p);
}

// One row, in one write while the disk takes it whole.
void WriteRow(EnduranceState& p, int fd, std::string row) {
  row += "\r\n";
  std::string_view rest(row);
  while (!rest.empty()) {
    const ssize_t written = write(fd, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      Drop(p, errno);
      return;
    }
    rest.remove_prefix(static_cast<size_t>(written));
  }
}

int CreateNew(const std::string& name) {
  return open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

int64_t MsBetween(const TimeStamp& from, const TimeStamp& to) {
  return to.monotonicMs - from.monotonicMs;
}

std::string Seconds(const TimeStamp& at, const TimeStamp& testStart) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(MsBetween(testStart, at)) / 1000.0);
  return text;
}

}  // namespace

std::string WallTimeText(const TimeStamp& s) {
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", s.year, s.month, s.day,
                s.hour, s.minute, s.second, s.millisecond);
  return text;
}

std::string AccessRowText(const AccessRow& row, const TimeStamp& testStart) {
  std::string text = WallTimeText(row.at) + "," + Seconds(row.at, testStart) + "," +
                     std::to_string(row.sweep) + "," + std::to_string(row.access) + ",";
  text += row.label;
  text += "," + std::to_string(std::abs(row.positionValue)) + "," + std::to_string(row.level) +
          "," + std::to_string(row.positionValue) + "," + std::to_string(row.readyMs) + "," +
          std::to_string(row.plateReadyMs) + "," + (row.valid ? "1" : "0") + "," +
          (row.failed ? "1" : "0") + "," + std::to_string(row.errorNumber) + "," +
          std::to_string(row.positionErrors);
  return text;
}

std::string ClimateRowText(const TimeStamp& at, const TimeStamp& testStart, int16_t temperature,
                           uint16_t humidity, uint16_t co2, uint16_t fourth) {
  char values[96];
  std::snprintf(values, sizeof values, ",%.1f,%.1f,%.2f,%u", temperature / 10.0, humidity / 10.0,
                co2 / 100.0, static_cast<unsigned>(fourth));
  return WallTimeText(at) + "," + Seconds(at, testStart) + values;
}

void CreateAccessRecord(EnduranceState& p) {
  AccessRecord& record = p.accessRecord;
  record = AccessRecord{};
  record.start = TakeStamp(p);
  record.lastSync = record.start;
  std::string stem = p.dataFile.name;
  if (stem.ends_with(".spf")) stem.resize(stem.size() - 4);
  record.accessName = stem + ".csv";
  record.climateName = stem + "_climate.csv";
  // Never over an existing file: an old record left without its data file
  // stays as it is, and this run goes without one.
  record.accessFd = CreateNew(record.accessName);
  if (record.accessFd < 0) return Drop(p, errno, "created");
  record.climateFd = CreateNew(record.climateName);
  if (record.climateFd < 0) {
    const int error = errno;
    unlink(record.accessName.c_str());
    return Drop(p, error, "created");
  }
  WriteRow(p, record.accessFd, std::string(kAccessColumns));
  if (record.IsOpen()) WriteRow(p, record.climateFd, std::string(kClimateColumns));
  SyncAccessRecord(p);
}

AccessStart BeginAccessRow(EnduranceState& p) {
  return AccessStart{TakeStamp(p), p.handlingTimes.accesses};
}

void RecordTimedAccess(EnduranceState& p, const AccessStart& start, const TimedAccessPlan& plan,
                       char label) {
  AccessRow row;
  row.at = start.at;
  row.sweep = plan.sweep;
  // TimedAccess counts the access first and takes it back when it was not
  // valid: the trace line shows the number before that.
  row.access = start.accessesBefore + 1;
  row.valid = p.handlingTimes.accesses > start.accessesBefore;
  row.label = label;
  row.positionValue = plan.cassette;
  row.level = plan.level;
  row.readyMs = p.handlingTimes.lastReadyTime;
  row.plateReadyMs = p.handlingTimes.lastPlateTime;
  row.failed = p.handlingTimes.lastOutcome.failed;
  row.errorNumber = row.failed ? p.handlingTimes.lastOutcome.error : 0;
  row.positionErrors = p.positionErrors;
  RecordAccess(p, row);
}

void RecordAccess(EnduranceState& p, const AccessRow& row) {
  AccessRecord& record = p.accessRecord;
  if (!record.IsOpen()) return;
  ++record.accesses;
  WriteRow(p, record.accessFd, AccessRowText(row, record.start));
  // A test without climate lines (or with a long pause between them) still
  // has its rows on the disk within a minute.
  if (MsSince(p, record.lastSync) >= kSyncEveryMs) SyncAccessRecord(p);
}

void CreateAllSlotsRecord(EnduranceState& p) {
  AccessRecord& record = p.accessRecord;
  record = AccessRecord{};
  record.start = TakeStamp(p);
  record.lastSync = record.start;
  for (int attempt = 0; attempt < 10 && !record.IsOpen(); ++attempt) {
    record.accessName = NextDataFileName(p, p.device.SerialNumber, kAllSlotsRecordSuffix) +
                        std::string(kAllSlotsRecordSuffix);
    record.accessFd = CreateNew(record.accessName);
    if (record.accessFd < 0 && errno != EEXIST) break;
  }
  if (!record.IsOpen()) return Drop(p, errno, "created");
  WriteRow(p, record.accessFd, std::string(kAccessColumns));
  SyncAccessRecord(p);
}

void RecordAllSlotsAccess(EnduranceState& p, const TimeStamp& started, uint32_t cycle,
                          int32_t relay, int32_t positionValue, int32_t level,
                          const AccessOutcome& outcome) {
  AccessRow row;
  row.at = started;
  row.sweep = cycle;
  row.access = p.accessRecord.accesses + 1;
  row.label = IsLoadProcedure(relay) ? 'L' : 'U';
  row.positionValue = positionValue;
  row.level = level;
  row.readyMs = MsSince(p, started);
  row.valid = !p.keyboard.QuitRequested && !outcome.failed;
  row.failed = outcome.failed;
  row.errorNumber = outcome.failed ? outcome.error : 0;
  // The all-slots test does not watch the carousel turn, so it counts no
  // position errors of its own; the count in hand is an earlier test's.
  row.positionErrors = 0;
  RecordAccess(p, row);
}

void RecordClimate(EnduranceState& p, int16_t temperature, uint16_t humidity, uint16_t co2,
                   uint16_t fourth) {
  AccessRecord& record = p.accessRecord;
  if (!record.IsOpen()) return;
  WriteRow(p, record.climateFd,
           ClimateRowText(TakeStamp(p), record.start, temperature, humidity, co2, fourth));
  // The climate line comes once a minute: the access rows are synced with it.
  SyncAccessRecord(p);
}

void SyncAccessRecord(EnduranceState& p) {
  AccessRecord& record = p.accessRecord;
  record.lastSync = TakeStamp(p);
  for (int* fd : {&record.accessFd, &record.climateFd}) {
    if (*fd < 0) continue;
    while (fdatasync(*fd) != 0) {
      if (errno == EINTR) continue;
      if (errno == EINVAL || errno == EROFS) break;
      return Drop(p, errno);
    }
  }
}

void CloseAccessRecord(EnduranceState& p) {
  AccessRecord& record = p.accessRecord;
  if (!record.IsOpen()) return;
  SyncAccessRecord(p);
  CloseQuietly(record.accessFd);
  CloseQuietly(record.climateFd);
}

}  // namespace pellin
