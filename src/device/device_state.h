// The program-wide state of the device operations.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "link/clock_services.h"
#include "tools/tools_state.h"

namespace pellin {

inline constexpr uint16_t kNoPositionSeen = 999;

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

  // Set by the long tests: a port that goes away under them is reopened
  // (see ReopenLine), and lineGap, when set, hears when it went and when it
  // came back.
  bool reopenLostLine = false;
  std::function<void(const TimeStamp& lost, const TimeStamp& back)> lineGap;
  // Why a long test cannot go on (another store behind the port, a plate
  // that cannot be found): the test ends with its summary, and says this
  // after it, a line for each '\n'. Empty while the test may go on.
  std::string endReason;
};

}  // namespace pellin
