#include "tools/quit_question.h"

#include <string>

#include "console/colours.h"
#include "console/keyboard.h"
#include "console/screen_ops.h"
#include "tools/plc_terminal.h"

namespace pellin {
namespace {

constexpr int kQuestionBlanks = 10;

}  // namespace

bool CheckQuit(ShellState& p, uint16_t port) {
  Keyboard& keyboard = p.keyboard;
  if (PollKey(p) != kEsc || keyboard.QuitRequested) return keyboard.QuitRequested;

  // A stop request (SIGTERM, SIGHUP, a terminal that hung up) reads as Esc,
  // but nobody is there to answer the question: answer quit at once, so the
  // tool unwinds to the menu and the program can end in order.
  if (p.clock.StopRequested()) {
    keyboard.QuitRequested = true;
    return true;
  }

  ResetKeyboard(p);
  bcrt::Console& console = p.console;
  // Kept here rather than in the keyboard's saved cursor, which the status
  // line uses for itself. The window is kept too: the terminal leaves the
  // whole screen set, and the tool goes on in its own window.
  const int column = console.CursorColumn();
  const int row = console.CursorRow();
  const int left = console.WindowLeft(), top = console.WindowTop();
  const int right = console.WindowRight(), bottom = console.WindowBottom();

  console.MoveCursor(1, 1);
  console.SetTextColor(colour::kQuestionText);
  console.SetBackColor(colour::kQuestionBack);
  console.Write(std::string(kQuestionBlanks, ' '));
  console.MoveCursor(2, 1);
  console.Write("\aQuit/Term ? ");

  const uint8_t code = console.ReadKeyCode();
  // A special key answers with its first code, 0, and means go on; its
  // second code is read too, so that it cannot pass for a key of its own.
  if (code == 0) console.ReadKeyCode();
  const uint8_t answer = UpperChar(code);
  keyboard.QuitRequested = answer == 'Q' || answer == 'Y';
  if (answer == 'T') {
    RunTerminal(p, port);
    console.SetWindow(left, top, right, bottom);
  }
  // A stop requested while the question or the terminal waited for the
  // operator is a quit as well: the key it delivered was no answer.
  if (p.clock.StopRequested()) keyboard.QuitRequested = true;
  ResetKeyboard(p);

  console.SetTextColor(colour::kNormalText);
  console.SetBackColor(colour::kNormalBack);
  console.MoveCursor(column, row);
  return keyboard.QuitRequested;
}

}  // namespace pellin
