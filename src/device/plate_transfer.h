// The two primitives every plate movement is made of: an access (name the
// slot, start one procedure, wait until the device is Ready again) and a
// carousel positioning.
#pragma once

#include <cstdint>
#include <optional>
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

// A word of an access's slot written so that the store surely holds it:
// a write answered "OK" is had; one that was not is read back, and written
// again when the store does not hold the value. False when it could not be
// made sure of: the procedure must not start on it.
bool SureWrite(DeviceState& p, uint16_t dm, uint16_t value, const std::string& reply);

// Where the store's sensors see plates: on the shovel (1812), at the
// transfer station (1813). Nothing when a sensor could not be read.
struct PlateSensors {
  bool onShovel = false;
  bool atStation = false;
};
std::optional<PlateSensors> ReadPlateSensors(DeviceState& p);
// Whether the sensors show the procedure's plate where the procedure takes
// it: Load and Place leave shovel (and, for Load, station) empty, Unload
// leaves a plate at the station, Pick one on the shovel, the transfers one
// at their end.
bool ProcedureDone(int32_t procedureRelay, const PlateSensors& sensors);

// After a failed access: the sensors say whether its plate went where it
// was to go; when it did not, the access is made again (at most
// kRedoAttempts times). kInStep when the store is where the test expects
// it; else the test cannot go on, and p.endReason says why. Each access
// made again that fails is counted in failed.
inline constexpr int kRedoAttempts = 2;
enum class Resync { kInStep, kUnreadable, kStuck };
// With no cassette, the access is to the cassette in front of the handler
// and DM0 is left as it is (the handler test keeps the carousel still).
Resync BringInStep(DeviceState& p, std::optional<uint16_t> cassette, uint16_t level,
                   int32_t procedureRelay, uint32_t& failed);
// The name of a procedure relay as the operator knows it ("Load").
std::string ProcedureName(int32_t procedureRelay);

// Writes the cassette to DM0 and the level to DM5, sets the procedure relay
// (Load, Unload, Pick, Place, or a transfer between shovel and transfer
// station) and waits for Ready; then asks the store how it went, and marks
// a failed access after the replies. Does nothing once Esc is latched or
// quit chosen.
AccessOutcome AccessPlate(DeviceState& p, std::optional<uint16_t> cassette, uint16_t level,
                          int32_t procedureRelay);
// Waits for Ready and names the rotational position to turn to; the caller
// follows the rotation.
void RotateTo(DeviceState& p, uint16_t position);

}  // namespace pellin
