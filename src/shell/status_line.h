// The screen furniture that frames the tools: the service-tool header
// above the main menu and some result screens, and the status line at the
// top of every tool screen, which the tools and the device waits refresh as
// they poll.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/shell_state.h"

namespace pellin {

// A status reply as a number: every character that is not a digit counts as
// "0", so a garbled or error reply gives a number and never stops a screen.
uint16_t StatusValueOf(std::string_view text);
// "FW 7.1.4-3" for firmware 7104 build 3.
std::string FirmwareText(uint16_t firmwareNumber, uint16_t firmwareBuild);
// Clears the screen and draws the eight header rows in a window of columns
// 10 to width - 10, which is left set.
void DrawHeader(ShellState& p, std::string_view operatorName, std::string_view version);
// At most every 500 ms: reads one status value and redraws row 1 of the
// current window. True when the line was drawn.
bool DrawStatusLine(ShellState& p);
// Draws the status line from the values last read, reading nothing: for a
// screen that has just read one of them itself.
void WriteStatusLine(ShellState& p);
// Reads Ready, draws the status line when due, and runs a step of the
// climate logging while a test data file is open.
void RefreshStatus(ShellState& p);
// Clears the window, puts the cursor on row 2 and refreshes the status.
void ClearWithStatus(ShellState& p);

// Lets the status refresh run a step of the climate logging for as long as
// it lives. A test that ends by an exception must not leave the step behind
// for the next one to run against a closed file.
class ClimateLogging {
 public:
  ClimateLogging(ShellState& p, std::function<void()> step) : p_(p) {
    p_.climateStep = std::move(step);
  }
  ~ClimateLogging() { p_.climateStep = nullptr; }
  ClimateLogging(const ClimateLogging&) = delete;
  ClimateLogging& operator=(const ClimateLogging&) = delete;

 private:
  ShellState& p_;
};

}  // namespace pellin
