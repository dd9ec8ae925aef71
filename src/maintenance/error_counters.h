// The device's nine error counters, DM211 to DM219: shown as the PLC
// answers them, and set back to 0 on request.
#pragma once

#include "maintenance/maintenance_state.h"

namespace pellin {

void ShowErrorCounters(MaintenanceState& p);

}  // namespace pellin
