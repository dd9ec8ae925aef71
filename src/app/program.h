// The whole program's state and the tools of the main menu.
#pragma once

#include "endurance/endurance_state.h"
#include "shell/main_menu.h"

namespace pellin {

// Everything that lives for the whole run. Each layer adds its part to the
// one below; this is the top.
struct Program : EnduranceState {
  using EnduranceState::EnduranceState;
};

// The tools behind the menu keys.
ToolTable MakeToolTable(Program& p);

// --live-report: a random-access test keeps the page of its record beside
// its data file (1234_00.spf gives 1234_00.html) while it runs.
void EnableLiveReport(Program& p);

// The message for a COM port that could not be opened: which port, which
// device, the system's reason, and what usually helps.
std::string PortFailureMessage(uint16_t port, const std::string& device, int error);

}  // namespace pellin
