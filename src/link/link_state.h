// The program-wide state of the device link layer.
#pragma once

#include <cstdint>

#include "console/console_state.h"

namespace pellin {

struct LinkState : ConsoleState {
  using ConsoleState::ConsoleState;

  // The random generator of the tests. It starts at 0 on every run and is
  // only ever advanced by drawing, so a run's sequence of slots differs from
  // the last only by the clock-dependent number of draws that stir it.
  uint32_t RandomState = 0;
};

}  // namespace pellin
