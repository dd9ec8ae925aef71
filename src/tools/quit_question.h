// The interruption point of every running tool and test.
//
// After Esc the operator is asked "Quit/Term ? ": Q or Y stops the tool (and
// every later call answers quit until the tool clears QuitRequested), T opens
// the PLC terminal and then lets the tool go on, any other key just goes on.
#pragma once

#include <cstdint>

#include "shell/shell_state.h"

namespace pellin {

// Never waits unless Esc was pressed. True once the operator has chosen to
// quit (p.keyboard.QuitRequested).
bool CheckQuit(ShellState& p, uint16_t port);

}  // namespace pellin
