// The three-plate test (main-menu key "8"): an endless handling test with
// three plates, which start in levels 1 to 3 of cassette 1. The block of
// three walks up its cassette one level at a time, is handed over to levels
// 1 to 3 of the next cassette, and so on round the carousel until the
// operator quits.
#pragma once

#include <cstdint>

#include "maintenance/maintenance_state.h"

namespace pellin {

void RunThreePlateTest(MaintenanceState& p);

// Moves the three plates from levels 1 to 3 of cassette c up to levels
// levels - 2 to levels, then over to levels 1 to 3 of the next cassette
// (cassette 1 after the last of positions). With DirectTransfer the plates
// go across by Pick and Place; without, one of them goes by the transfer
// station (Unload, Load). Needs at least three levels.
void ShiftThreePlates(MaintenanceState& p, uint16_t cassette, uint16_t levels, uint16_t positions);

}  // namespace pellin
