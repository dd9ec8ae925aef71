// Macros: single keys that each fire one PLC command (gate, end of access,
// carousel, reset, shaker, relay 1810), and two short dialogues that write a
// cassette and a level and start a Place or a Pick. The screen shows a help
// table, three live flags, the code of the key taken, and the command and
// reply of the last key.
#pragma once

#include "tools/tools_state.h"

namespace pellin {

// Runs the screen on p.menu.ComPort until Esc.
void RunMacros(ToolsState& p);

}  // namespace pellin
