// The program-wide state of calibration and maintenance.
#pragma once

#include "device/device_state.h"

namespace pellin {

struct MaintenanceState : DeviceState {
  using DeviceState::DeviceState;
};

}  // namespace pellin
