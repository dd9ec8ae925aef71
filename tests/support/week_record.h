// A week-long record of a random-access test, as the tool writes it: the
// data file 1234_00.spf, its access record (one row per access) and its
// climate rows. Drawn from a fixed seed, so every run writes the same files:
// the handling times drift slowly, every failedEvery-th access fails and
// every invalidEvery-th is not valid.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "endurance/access_record.h"
#include "endurance/data_file.h"

namespace pellin::testing {

// How many accesses and climate lines are written, and which accesses fail or are made not valid;
// a zero in failedEvery or invalidEvery writes none of that kind.
struct WeekRecordShape {
  uint32_t accesses = 100000;
  uint32_t climateLines = 10000;
  uint32_t failedEvery = 5000;
  uint32_t invalidEvery = 3001;
};

// The day counts on from 7 with no month wrap, which a week allows: ms = 57,600,000 (16 h) gives s
// = 86,400, so day 8, 00:00:00; the week's end gives day 14, 08:00.
inline TimeStamp WeekStamp(int64_t ms) {
  // The test starts on 7 December 2026 at 08:00:00.
  const int64_t s = 8 * 3600 + ms / 1000;
  TimeStamp t;
  t.year = 2026;
  t.month = 12;
  t.day = static_cast<uint16_t>(7 + s / 86400);
  t.hour = static_cast<uint16_t>(s % 86400 / 3600);
  t.minute = static_cast<uint16_t>(s % 3600 / 60);
  t.second = static_cast<uint16_t>(s % 60);
  t.millisecond = static_cast<uint16_t>(ms % 1000);
  t.monotonicMs = ms;
  return t;
}

// The block that opens each section of the data file: nine lines, the blank ones included, each
// ended by CRLF.
inline void WriteWeekHeader(std::ofstream& out, const char* title, const TimeStamp& at) {
  const std::string lines[] = {RuleLine(),
                               PadLine("Tovarik AG", DateText(at), kReportWidth),
                               PadLine("Tester", TimeText(at), kReportWidth),
                               "",
                               CentreLine("Pellin System Test * V6.104, 01.08.25", kReportWidth),
                               CentreLine(title, kReportWidth),
                               "",
                               PadLine("SNr. # 1234", "Firmware 7.1.4-3", kReportWidth),
                               ""};
  for (const std::string& line : lines) out << line << "\r\n";
}

inline void WriteWeekRecord(const std::filesystem::path& directory,
                            const WeekRecordShape& shape = {}) {
  // A linear congruential generator from a fixed seed, so the files depend on the order of the
  // draw calls: adding, removing or moving a draw changes every value drawn after it.
  uint64_t seed = 12345;
  auto draw = [&seed](uint32_t below) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>((seed >> 33) % below);
  };
  const int64_t weekMs = 7LL * 24 * 3600 * 1000;
  const TimeStamp start = WeekStamp(0), end = WeekStamp(weekMs);

  std::ofstream access(directory / "1234_00.csv", std::ios::binary);
  access << kAccessColumns << "\r\n";
  uint32_t valid = 0, positionErrors = 0;
  int64_t readySum = 0;
  for (uint32_t i = 1; i <= shape.accesses; ++i) {
    AccessRow row;
    // Accesses are spread evenly over the week, the first at 0; with 100000 accesses they are 6048
    // ms apart.
    const int64_t at = weekMs * (i - 1) / shape.accesses;
    row.at = WeekStamp(at);
    row.sweep = (i - 1) / 500;
    row.access = i;
    row.label = i % 2 == 1 ? 'L' : 'U';
    row.positionValue = static_cast<int32_t>(1 + draw(50));
    row.level = static_cast<int32_t>(1 + draw(10));
    // A slow drift of a second over the week, and the noise of the store.
    row.readyMs = 8500 + at * 1000 / weekMs + draw(1500);
    row.plateReadyMs = 4000 + draw(2000);
    row.failed = shape.failedEvery > 0 && i % shape.failedEvery == 0;
    row.errorNumber = row.failed ? 17 : 0;
    // Set after the failure, so an access can be both failed and not valid (15,006,000 with the
    // defaults).
    if (shape.invalidEvery > 0 && i % shape.invalidEvery == 0) row.readyMs = 120000;
    row.valid = row.readyMs < 100000;
    // On average one access in 20000 adds a position error; the row carries the running total.
    if (draw(20000) == 0) ++positionErrors;
    row.positionErrors = positionErrors;
    valid += row.valid;
    if (row.valid) readySum += row.readyMs;
    access << AccessRowText(row, start) << "\r\n";
  }

  std::ofstream climate(directory / "1234_00_climate.csv", std::ios::binary);
  std::ofstream data(directory / "1234_00.spf", std::ios::binary);
  climate << kClimateColumns << "\r\n";
  WriteWeekHeader(data, "System Data Summary", start);
  data << "\r\n";
  WriteWeekHeader(data, "Climate Logging Data (Interal = 60s)", start);
  data << "Temp  Hmd   CO2   Opt\r\n";
  // One climate row per minute, from 60000 ms on; the .spf line and the CSV row share the same
  // drawn values.
  for (uint32_t i = 1; i <= shape.climateLines; ++i) {
    const auto temperature = static_cast<int16_t>(365 + draw(10));
    const auto humidity = static_cast<uint16_t>(895 + draw(10));
    const auto co2 = static_cast<uint16_t>(495 + draw(10));
    const auto o2 = static_cast<uint16_t>(35 + draw(5));
    data << ClimateLine(static_cast<uint16_t>(temperature), humidity, co2, o2) << "\r\n";
    climate << ClimateRowText(WeekStamp(60000LL * i), start, temperature, humidity, co2, o2)
            << "\r\n";
  }
  data << "\r\n";
  WriteWeekHeader(data, "Handling Times Statistics", end);
  data << "Time      Ready             PlateReady\r\n[s]   Mean Min. Max.      Mean Min. Max.\r\n";
  // Rows 6..24 are 3.0 s to 12.0 s in half seconds; Ready counts fall in 8.5 to 10.5 s and
  // PlateReady counts in 4.0 to 5.5 s, matching the drawn ranges, with integer division dropping
  // any remainder.
  for (int row = 6; row <= 24; ++row) {
    char line[80];
    std::snprintf(line, sizeof line, "%5.1f%5u%5u%5u     %5u%5u%5u", row / 2.0,
                  row >= 17 && row <= 21 ? valid / 5 : 0u, 0u, 0u,
                  row >= 8 && row <= 11 ? valid / 4 : 0u, 0u, 0u);
    data << line << "\r\n";
  }
  data << "\r\n";
  WriteWeekHeader(data, "Complete Test Summary", end);
  char total[512];
  // The mean is over valid accesses only, in seconds.
  std::snprintf(total, sizeof total,
                "Total Accesses:        %5u\r\nAccess Interval [Sec]:     2\r\n"
                "Car. Pos. Errs         %5u\r\n\r\nMean Access Time:      %5.1f\r\n",
                valid, positionErrors, static_cast<double>(readySum) / 1000.0 / valid);
  data << "Access Procedure:       Fast\r\n\r\n" << total;
}

}  // namespace pellin::testing
