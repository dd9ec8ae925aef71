// The program-wide state of calibration and maintenance.
#pragma once

#include <array>
#include <cstdint>

#include "device/device_state.h"

namespace pellin {

// The taught positioning times have one entry per number of carousel steps,
// 0 to 55; a carousel with more positions is taught only that far.
inline constexpr int kTaughtTimeEntries = 56;

struct MaintenanceState : DeviceState {
  using DeviceState::DeviceState;

  // Milliseconds the carousel took to turn from its home position by k
  // steps, at [k]. All 0 at the start; written only by the teaching, whose
  // every run overwrites the entries it reaches, and read by the carousel
  // movement test and the random-access test.
  std::array<int32_t, kTaughtTimeEntries> taughtTimes{};
};

}  // namespace pellin
