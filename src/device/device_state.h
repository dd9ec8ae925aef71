// The program-wide state of the device operations.
#pragma once

#include <cstdint>

#include "tools/tools_state.h"

namespace pellin {

inline constexpr uint16_t kNoPositionSeen = 999;

struct DeviceState : ToolsState {
  using ToolsState::ToolsState;

  // The last carousel position read (DM1); kNoPositionSeen before any.
  uint16_t currentRotPos = kNoPositionSeen;
};

}  // namespace pellin
