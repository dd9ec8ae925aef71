// The two primitives every plate movement is made of: an access (name the
// slot, start one procedure, wait until the device is Ready again) and a
// carousel positioning.
#pragma once

#include <cstdint>

#include "device/device_state.h"

namespace pellin {

// Writes the cassette to DM0 and the level to DM5, sets the procedure relay
// (Load, Unload, Pick, Place, or a transfer between shovel and transfer
// station) and waits for Ready. The replies are shown, not examined. Does
// nothing once Esc is latched or quit chosen.
void AccessPlate(DeviceState& p, uint16_t cassette, uint16_t level, int32_t procedureRelay);
// Waits for Ready and names the rotational position to turn to; the caller
// follows the rotation.
void RotateTo(DeviceState& p, uint16_t position);

}  // namespace pellin
