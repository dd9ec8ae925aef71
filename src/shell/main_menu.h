// The program's main line: the port and operator prompts, the link and the
// identification, the main menu with its link cycle around every tool, and
// the shutdown.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "shell/shell_state.h"

namespace pellin {

// The tools by their upper-cased menu key.
using ToolTable = std::map<char, std::function<void()>>;

struct ShellOutcome {
  int exitCode = 0;
  // When the port could not be opened at start-up: which, and the system's
  // reason (an errno value). The caller reports it once the terminal is back.
  uint16_t failedPort = 0;
  int openError = 0;
};

ShellOutcome RunServiceTool(ShellState& p, const ToolTable& tools);

// The window title: "PLN (#serial, Cport)".
std::string WindowTitle(const DeviceDescription& device, const MenuState& menu);

}  // namespace pellin
