// The PLC terminal: a pop-up over the running screen in which the operator
// sends single commands through the command transaction and reads the
// replies, with a history browsed by Up and Down. Opened from the quit
// question; Esc leaves it and the interrupted tool goes on.
#pragma once

#include <cstdint>

#include "shell/shell_state.h"

namespace pellin {

// Runs the terminal until Esc. 27 when it was left by Esc in the command
// line, else 0 (an Esc seen during a transaction).
uint8_t RunTerminal(ShellState& p, uint16_t port);

// A pop-up of the given width, centred, from row 3 to ScreenHeight - 3 with
// a black shadow one cell to the right and below; yellow on blue. Leaves the
// window set to the text area inside the frame, cursor at its top-left.
void OpenPopup(ConsoleState& p, int width);
// The whole screen again, in the normal colours, cleared.
void ClosePopup(ConsoleState& p);

}  // namespace pellin
