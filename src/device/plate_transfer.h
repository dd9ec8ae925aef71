// The two primitives every plate movement is made of: an access (name the
// slot, start one procedure, wait until the device is Ready again) and a
// carousel positioning.
#pragma once

#include <cstdint>
#include <string>

#include "device/device_state.h"

namespace pellin {

// What became of one access. An access has failed when one of its commands
// went unanswered (the store may not have heard it) or when the store set
// its error flag for it; error is then DM200's low byte, or kUnknownError
// when the store was not asked or did not say.
struct AccessOutcome {
  static constexpr int kUnknownError = -1;
  bool made = false;  // the commands went out (no Esc, no quit before)
  bool failed = false;
  int error = kUnknownError;
};

// The store's word on the access just ended, read once Ready is back: the
// error flag (1814), and DM200 only while the flag is on, since DM200's low
// byte keeps an old number after the flag has gone off. A flag that does
// not answer is asked again once; an access whose outcome stays unknown is
// not taken for a good one.
AccessOutcome ReadAccessOutcome(DeviceState& p);
// The mark of a failed access on its trace line: "!E" and the error number,
// or "!E?" when the store did not say.
std::string FailureMark(const AccessOutcome& outcome);

// Writes the cassette to DM0 and the level to DM5, sets the procedure relay
// (Load, Unload, Pick, Place, or a transfer between shovel and transfer
// station) and waits for Ready; then asks the store how it went, and marks
// a failed access after the replies. Does nothing once Esc is latched or
// quit chosen.
AccessOutcome AccessPlate(DeviceState& p, uint16_t cassette, uint16_t level,
                          int32_t procedureRelay);
// Waits for Ready and names the rotational position to turn to; the caller
// follows the rotation.
void RotateTo(DeviceState& p, uint16_t position);

}  // namespace pellin
