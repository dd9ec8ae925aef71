// The timed plate access of the random-access test: start one procedure on
// the slot of its plan, measure how long the device takes, file the times
// into the test's statistics and histogram, trace the access on one line,
// and pause for the test's interval.
//
// Two times are measured, both from the moment the procedure relay's command
// has been answered: the PlateReady time (relay PlateReady or Ready), when
// asked for, and the Ready time, which includes a fixed one-second pause
// after the PlateReady wait.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "device/device_state.h"
#include "device/plate_transfer.h"

namespace pellin {

// Running statistics of the timed accesses of one random-access test. Times
// in milliseconds, sums in seconds. Only valid accesses count here.
struct HandlingTimeStats {
  static constexpr int32_t kNoMinimum = std::numeric_limits<int32_t>::max();

  // 32 bits: a test that runs for weeks passes 65535 accesses.
  uint32_t accesses = 0;
  uint32_t loadAccesses = 0;
  uint32_t unloadAccesses = 0;
  // Accesses the store refused, or whose commands it may not have had.
  uint32_t failedAccesses = 0;
  int32_t readyMin = kNoMinimum, readyMax = 0;
  double readySum = 0;
  int32_t plateMin = kNoMinimum, plateMax = 0;
  double plateSum = 0;
  int32_t loadReadyMin = kNoMinimum, loadReadyMax = 0;
  double loadReadySum = 0;
  int32_t loadPlateMin = kNoMinimum, loadPlateMax = 0;
  double loadPlateSum = 0;
  int32_t unloadReadyMin = kNoMinimum, unloadReadyMax = 0;
  double unloadReadySum = 0;
  int32_t unloadPlateMin = kNoMinimum, unloadPlateMax = 0;
  double unloadPlateSum = 0;
  int32_t lastReadyTime = 0, lastPlateTime = 0;
  // What became of the last access, for the record of every access.
  AccessOutcome lastOutcome;
};

// Every timed access, valid or not, by its time in rows of 500 ms; the last
// row takes everything of 300 s or more.
struct HandlingTimeHistogram {
  static constexpr int kRows = 601;
  static constexpr int kRowMs = 500;
  // The six counters of a row, in this order.
  enum Counter {
    kPlateAll,
    kPlateLoad,
    kPlateUnload,
    kReadyAll,
    kReadyLoad,
    kReadyUnload,
    kCounters
  };

  static int RowOf(int64_t ms) {
    const int64_t row = ms < 0 ? 0 : ms / kRowMs;
    return static_cast<int>(row < kRows - 1 ? row : kRows - 1);
  }

  std::array<std::array<uint32_t, kCounters>, kRows> rows{};
};

// What the random-access test hands one timed access: the slot, the sweep
// count shown on its line, and the pause that follows.
struct TimedAccessPlan {
  uint32_t sweep = 0;
  int32_t cassette = 0;  // as written to DM0: -c names cassette c by the table
  int32_t level = 0;
  int32_t interval = 0;           // seconds
  int32_t maxRandomInterval = 0;  // seconds; 0 means the fixed interval
  // The columns the pause's countdown takes at least; 0: what its number
  // needs.
  uint16_t countdownWidth = 0;
};

// True for the procedures that bring a plate into a slot (Load, Place).
bool IsLoadProcedure(int32_t relay);

// An access counts in the statistics only when its Ready time lies strictly
// between 500 ms and 100 s (and the operator did not quit during it).
bool ValidReadyTime(int64_t readyMs);

// The label is written into the trace line: 'L' for a load, 'U' for an
// unload, '0' for an access after which neither End Access is sent nor the
// line ended. Returns the pause it took, in seconds.
int32_t TimedAccess(DeviceState& p, const TimedAccessPlan& plan, HandlingTimeStats& stats,
                    HandlingTimeHistogram& histogram, int32_t relay, char label,
                    bool measurePlateReady);

// Texts of a trace line, shared by the tests that write one: the column
// separator, and milliseconds as seconds ("%4.1f"). The PLC's replies in a
// trace go through ShownReply.
inline constexpr char kTraceBar = static_cast<char>(179);  // code page 437's vertical line
std::string TraceSeconds(int64_t ms);

}  // namespace pellin
