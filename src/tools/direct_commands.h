// Direct Commands: the console as a terminal on the PLC link.
//
// The operator types PLC commands in the PLC's own text syntax; each goes
// out as one line and whatever the PLC answers is shown beside it, the
// command area and the reply area together forming a two-column log. Beside
// them the status panel shows the device's status words, requested every
// 500 ms between the operator's commands.
//
// The screen reads and writes the port itself rather than through the
// command transaction, so it never blocks on the PLC: two flags say whether
// a status reply or the reply to the operator's command is outstanding, and
// keys typed meanwhile wait in TypeAhead and run in order afterwards. While
// nothing happens it waits on the port and the keyboard together, so an idle
// screen costs next to no CPU.
#pragma once

#include <string>
#include <string_view>

#include "tools/tools_state.h"

namespace pellin {

// Runs the screen on p.menu.ComPort until Esc.
void RunDirectCommands(ToolsState& p);

// A reply line as the screen shows it: printable ASCII as it is, STX as "<",
// ETX as ">", CR and LF dropped, every other byte "*". So nothing the line
// delivers can act on the screen.
std::string ReplyDisplayText(std::string_view received);

}  // namespace pellin
