// The program-wide state of the interactive service tools.
#pragma once

#include <array>
#include <string>

#include "link/clock_services.h"
#include "shell/shell_state.h"

namespace pellin {

// The Direct Commands screen's ring of sent commands. Its counters start
// afresh each time the screen opens, but the texts stay in their slots for
// the whole run, so Down from the newest entry can show what an earlier
// visit left in the slot the next command will take.
inline constexpr int kHistorySlots = 255;

struct CommandRing {
  std::array<std::string, kHistorySlots + 1> slots;  // 1 .. 255; 0 unused
  int head = 1;                                      // the slot the next command goes into
  int count = 0;   // commands stored since the screen opened, at most 255
  int browse = 0;  // 0: not browsing; n: showing the n-th newest
};

// Where the Direct Commands screen types, and when its status panel last
// showed values; shared by the screen and the panel drawn beside it.
struct DirectCommandsScreen {
  int commandColumn = 1;  // the index in the command line under the cursor
  int commandRow = 1;
  // The index of the line's first character on the row: a line longer than
  // the area is shown from where the cursor still fits in it.
  int shownFrom = 0;
  bool valuesShown = false;
  TimeStamp valuesTimer;
};

struct ToolsState : ShellState {
  using ShellState::ShellState;

  CommandRing CommandHistory;
  DirectCommandsScreen directScreen;
};

}  // namespace pellin
