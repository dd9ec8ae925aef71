// The program-wide state of the interactive service tools.
#pragma once

#include "shell/shell_state.h"

namespace pellin {

struct ToolsState : ShellState {
  using ShellState::ShellState;
};

}  // namespace pellin
