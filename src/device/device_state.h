// The program-wide state of the device operations.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>

#include "link/clock_services.h"
#include "tools/tools_state.h"

namespace pellin {

inline constexpr uint16_t kNoPositionSeen = 999;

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

// What the random-access test hands its timed accesses: the slot, the pause
// that follows, and the sweep count shown on every line. TimedAccess writes
// back the pause it took.
struct TimedAccessPlan {
  uint32_t sweep = 0;
  int32_t cassette = 0;  // as written to DM0: -c names cassette c by the table
  int32_t level = 0;
  int32_t interval = 0;           // seconds
  int32_t maxRandomInterval = 0;  // seconds; 0 means the fixed interval
  int32_t wait = 0;               // seconds, the pause of the latest access
};

struct DeviceState;

// Lets the port of a long test be reopened while the test runs (see
// DeviceState::reopenLostLine), and no longer once it has returned.
class ReopenLostLineWhileRunning {
 public:
  explicit ReopenLostLineWhileRunning(DeviceState& p);
  ~ReopenLostLineWhileRunning();
  ReopenLostLineWhileRunning(const ReopenLostLineWhileRunning&) = delete;
  ReopenLostLineWhileRunning& operator=(const ReopenLostLineWhileRunning&) = delete;

 private:
  DeviceState& p_;
};

struct DeviceState : ToolsState {
  using ToolsState::ToolsState;

  // The last carousel position read (DM1); kNoPositionSeen before any.
  uint16_t currentRotPos = kNoPositionSeen;
  // Arrivals at position 1 from anywhere but the last position.
  uint32_t positionErrors = 0;
  // Columns of a countdown that asks for a fixed width; 0 otherwise.
  uint16_t countdownWidth = 0;

  // Set by the long tests: a port that goes away under them is reopened
  // (see ReopenLine), and lineGap, when set, hears when it went and when it
  // came back.
  bool reopenLostLine = false;
  std::function<void(const TimeStamp& lost, const TimeStamp& back)> lineGap;

  HandlingTimeStats handlingTimes;
  HandlingTimeHistogram histogram;
  TimedAccessPlan accessPlan;
};

}  // namespace pellin
