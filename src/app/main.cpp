// The Pellin Service Tool: the program's start.
//
// It takes the terminal, builds the one Program over the real devices, and
// hands it to the shell. The terminal is given back on every way out: the
// end of the run, a stop signal, a crash.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "app/program.h"
#include "console/keyboard.h"
#include "console/screen_ops.h"
#include "link/clock_services.h"
#include "platform/clock.h"
#include "platform/terminal_console.h"
#include "platform/termios_serial.h"
#include "shell/main_menu.h"

namespace {
constexpr int kMinimumColumns = 80;
constexpr int kMinimumRows = 25;
}  // namespace

int main() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fprintf(stderr,
                 "pellin-service-tool: standard input and output must be a terminal; "
                 "run it in a terminal window, or over ssh with -t.\n");
    return 2;
  }
  pellin::ShellOutcome outcome;
  try {
    pellin::SystemClock clock;
    auto terminal = std::make_unique<pellin::TerminalConsole>();
    if (!terminal->CanPlaceCursor()) {
      terminal.reset();  // the terminal back as it was, then the message
      const char* term = std::getenv("TERM");
      std::fprintf(stderr,
                   "pellin-service-tool: the terminal (TERM=%s) cannot place its cursor, so the "
                   "screens cannot be shown; run it in a terminal such as xterm.\n",
                   term != nullptr ? term : "");
      return 2;
    }
    if (terminal->Width() < kMinimumColumns || terminal->Height() < kMinimumRows) {
      const int columns = terminal->Width(), rows = terminal->Height();
      terminal.reset();  // the terminal back as it was, then the message
      std::fprintf(stderr,
                   "pellin-service-tool: the terminal is %d x %d; it needs at least %d x %d.\n",
                   columns, rows, kMinimumColumns, kMinimumRows);
      return 2;
    }
    pellin::Program program(*terminal, clock);
    program.ports.factory = pellin::TermiosSerialFactory();

    pellin::ResetKeyboard(program);
    pellin::SaveScreenSize(program);
    pellin::StirRandom(program);
    outcome = pellin::RunServiceTool(program, pellin::MakeToolTable(program));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pellin-service-tool: %s\n", error.what());
    return 1;
  }
  // The terminal is restored by now.
  if (outcome.failedPort != 0) {
    std::fprintf(
        stderr, "%s\n",
        pellin::PortFailureMessage(outcome.failedPort, pellin::SerialPathFor(outcome.failedPort),
                                   outcome.openError)
            .c_str());
  }
  return outcome.exitCode;
}
