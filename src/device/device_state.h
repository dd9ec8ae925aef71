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
  // A handling time is being measured: work that the status refresh may
  // put off (a page of the record written to disk) waits until it is not,
  // so that it never lengthens a measured time.
  bool timingAccess = false;
};

// Marks a handling time being measured while it lives.
class AccessTiming {
 public:
  explicit AccessTiming(DeviceState& p) : p_(p) { p_.timingAccess = true; }
  ~AccessTiming() { p_.timingAccess = false; }
  AccessTiming(const AccessTiming&) = delete;
  AccessTiming& operator=(const AccessTiming&) = delete;

 private:
  DeviceState& p_;
};

}  // namespace pellin
