// Who the device is: its serial number, firmware, size, and the model
// designation the header shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "shell/shell_state.h"

namespace pellin {

// What the designation is derived from.
struct ModelFacts {
  uint16_t positionCount = 0;
  uint16_t levelCount = 0;
  uint16_t levelPitch = 0;
  uint16_t suffixValue = 0;  // DM22
  bool firstProductLine = false;
  // Climate relays, read only for the first product line.
  bool relay3000 = false, relay3001 = false, relay3002 = false, relay3003 = false;
};

std::string ModelDesignation(const ModelFacts& facts);

// Reads the description from the PLC, writes the seven numbers one per line
// at the cursor, sets the shared values and returns the model designation.
// Each value is a checked read; device.identified says whether all came (a
// value that did not shows as "?").
std::string IdentifyDevice(ShellState& p, size_t maxLength);

// The identification read again without a word on screen, to tell whether
// the store behind the port is still the one described: nothing when a
// value could not be read.
std::optional<DeviceDescription> ReadIdentity(ShellState& p);
// Whether two descriptions name the same store (serial, firmware, size).
bool SameStore(const DeviceDescription& a, const DeviceDescription& b);
// "#1234 PLN220-??BT firmware 7104": a store as the operator tells it.
std::string StoreText(const DeviceDescription& d);

}  // namespace pellin
