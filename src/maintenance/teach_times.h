// Teaching of the carousel's positioning times (main-menu key "4").
//
// For each rotational position the carousel is sent home, then to that
// position, and the time until the device is Ready again is kept in
// p.taughtTimes under the number of steps of the move. A store with two
// carousels is taught one carousel at a time: the left one has its home at
// position 1 and the odd positions, the right one its home at 2 and the even
// positions. The result is shown as a table.
#pragma once

#include "maintenance/maintenance_state.h"

namespace pellin {

void TeachPositioningTimes(MaintenanceState& p);

}  // namespace pellin
