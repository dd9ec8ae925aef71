// The program-wide state of the endurance tests.
#pragma once

#include "maintenance/maintenance_state.h"

namespace pellin {

struct EnduranceState : MaintenanceState {
  using MaintenanceState::MaintenanceState;
};

}  // namespace pellin
