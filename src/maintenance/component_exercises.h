// The component test (main-menu key "5"): a menu of exercises that each
// move one mechanism of the device back and forth, writing the PLC's reply
// to every command, most of them until the operator quits. The same menu
// leads to the error counters and the carousel movement test.
#pragma once

#include "maintenance/maintenance_state.h"

namespace pellin {

// The menu, until Esc is its answer or the closing key of an exercise.
void RunComponentTest(MaintenanceState& p);

// The exercises, each behind its menu key.
void PlateMovement(MaintenanceState& p);   // 2: ten gate-close and End Access strokes, timed
void LiftMovement(MaintenanceState& p);    // 4: until the z-init switch changes
void GateMovement(MaintenanceState& p);    // 5
void ShovelMovement(MaintenanceState& p);  // 6
void TurnMovement(MaintenanceState& p);    // 7
void SmcMovement(MaintenanceState& p);     // 9: until SMC 1 reports its limit

}  // namespace pellin
