// The Pellin Service Tool: the program's start.
//
// It takes the terminal, builds the one Program over the real devices, and
// hands it to the shell. The terminal is given back on every way out: the
// end of the run, a stop signal, a crash.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "console/keyboard.h"
#include "console/screen_ops.h"
#include "link/clock_services.h"
#include "link/link_state.h"
#include "platform/clock.h"
#include "platform/stop_request.h"
#include "platform/terminal_console.h"
#include "platform/termios_serial.h"

namespace {

constexpr int kMinimumColumns = 80;
constexpr int kMinimumRows = 25;

// The keyboard check: the program's colours, and every key's codes as the
// tools will receive them. Esc ends it.
void RunKeyboardCheck(pellin::LinkState& program) {
  bcrt::Console& console = program.console;
  console.SetTextColor(1);
  console.SetBackColor(7);
  console.ClearWindow();
  console.WriteLine(" Pellin Service Tool");
  console.WriteLine(std::string(55, '_'));
  console.WriteLine("");
  console.WriteLine(" Keyboard check: each key shows the codes the tools receive.");
  console.WriteLine(" Esc ends.");
  console.WriteLine("");
  pellin::ResetKeyboard(program);
  for (;;) {
    const uint8_t code = console.ReadKeyCode();
    if (code == pellin::kEsc || pellin::StopRequested() || console.Device().InputFailed()) break;
    std::string text = std::to_string(code);
    if (code == 0) text += "," + std::to_string(console.ReadKeyCode());
    console.Write(" " + text);
  }
}

}  // namespace

int main() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fprintf(stderr,
                 "pellin-service-tool: standard input and output must be a terminal; "
                 "run it in a terminal window or over ssh -t.\n");
    return 2;
  }
  try {
    pellin::SystemClock clock;
    auto terminal = std::make_unique<pellin::TerminalConsole>();
    if (terminal->Width() < kMinimumColumns || terminal->Height() < kMinimumRows) {
      const int columns = terminal->Width(), rows = terminal->Height();
      terminal.reset();  // the terminal back as it was, then the message
      std::fprintf(stderr,
                   "pellin-service-tool: the terminal is %d x %d; it needs at least %d x %d.\n",
                   columns, rows, kMinimumColumns, kMinimumRows);
      return 2;
    }
    pellin::LinkState program(*terminal, clock);
    program.ports.factory = pellin::TermiosSerialFactory();

    pellin::ResetKeyboard(program);
    pellin::SaveScreenSize(program);
    pellin::StirRandom(program);

    RunKeyboardCheck(program);

    program.console.SetBackColor(0);
    program.console.SetTextColor(7);
    pellin::FullWindow(program);
    program.console.ClearWindow();
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pellin-service-tool: %s\n", error.what());
    return 1;
  }
}
