// Monitor Flags: a live table of the device's inputs and outputs, read over
// and over through the command transaction, with a blind command entry
// below it whose reply is shown on the same row.
#pragma once

#include <string>
#include <string_view>

#include "tools/tools_state.h"

namespace pellin {

// Runs the screen on p.menu.ComPort until Esc.
void RunMonitorFlags(ToolsState& p);

}  // namespace pellin
