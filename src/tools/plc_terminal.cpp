#include "tools/plc_terminal.h"

#include <array>
#include <string>

#include "console/colours.h"
#include "console/edit_line.h"
#include "console/keyboard.h"
#include "console/screen_ops.h"
#include "link/kv_link.h"
#include "link/serial_port.h"

namespace pellin {
namespace {

constexpr int kPopupWidth = 36;
constexpr int kHeaderRow = 3;     // the column titles; command lines follow
constexpr int kPromptColumn = 2;  // ">" and the command field
constexpr int kFieldWidth = 16;
constexpr int kReplyColumn = 19;  // a blank, then the reply
constexpr size_t kReplyWidth = 15;
constexpr size_t kMaxCommandLength = 255;

// The history: entries 1 .. next - 1 are the commands sent, entry next is
// the blank next slot and entry 0 stays empty, so that stepping past either
// end shows an empty line. At most 999 commands are kept.
constexpr uint16_t kTerminalHistorySlots = 1000;

constexpr int kUp = 72, kDown = 80;

// The terminal's own Esc test. Unlike CheckEsc it takes no key: keys typed
// ahead belong to the next command line, and a key taken here would end up
// glued to the line being sent.
bool EscSeen(ConsoleState& p) {
  if (p.clock.StopRequested()) p.keyboard.EscLatch = true;
  return p.keyboard.EscLatch;
}

// What the transaction's own Esc tests took in while it ran becomes the
// start of the next command line. Only text is kept: a special key (0 and a
// code) or a control key there has no place in a command.
std::string TypedText(const std::string& collected) {
  std::string text;
  for (size_t i = 0; i < collected.size(); ++i) {
    const auto byte = static_cast<uint8_t>(collected[i]);
    if (byte == 0) {
      ++i;
    } else if (byte >= ' ') {
      text.push_back(collected[i]);
    }
  }
  return text;
}

struct Terminal {
  std::array<std::string, kTerminalHistorySlots + 1> history;
  uint16_t next = 1;    // the blank next slot
  uint16_t browse = 1;  // the entry Up and Down show
  int row = kHeaderRow;
  int lastRow = 0;
};

// The next command line: one row further down while rows are left, else the
// bottom row again.
void PrepareLine(ConsoleState& p, Terminal& t) {
  bcrt::Console& console = p.console;
  if (t.row <= t.lastRow) ++t.row;
  console.MoveCursor(1, t.row);
  console.Write(std::string(kFieldWidth + 1, ' ') + ": <" + std::string(14, ' '));
  console.MoveCursor(1, t.row);
  console.Write(" >");
  console.MoveCursor(kPromptColumn, t.row);
}

// Marks a line that reuses the bottom row, in the window's last column.
// Written there, the mark would wrap the cursor below the bottom row and
// scroll the title and the column titles away; for the one cell the window
// reaches a column further, into the popup's frame.
void MarkBottomRow(ConsoleState& p) {
  bcrt::Console& console = p.console;
  const int left = console.WindowLeft(), top = console.WindowTop();
  const int right = console.WindowRight(), bottom = console.WindowBottom();
  const int column = console.CursorColumn(), row = console.CursorRow();
  console.SetWindow(left, top, right + 1, bottom);
  console.MoveCursor(column, row);
  console.SetBackColor(colour::kBlue);
  console.Write(" ");
  console.SetBackColor(colour::kReplyBack);
  console.SetWindow(left, top, right, bottom);
  console.MoveCursor(column + 1 <= right - left + 1 ? column + 1 : column, row);
}

}  // namespace

void OpenPopup(ConsoleState& p, int width) {
  bcrt::Console& console = p.console;
  const int w = console.ScreenWidth();
  const int h = console.ScreenHeight();
  const int left = (w - width) / 2;
  FullWindow(p);
  console.SetBackColor(colour::kShadow);
  console.SetWindow(left + 1, 4, w - left + 1, h - 2);
  console.ClearWindow();
  console.SetBackColor(colour::kPopupBack);
  console.SetTextColor(colour::kPopupText);
  console.SetWindow(left, 3, w - left, h - 3);
  console.ClearWindow();
  console.SetWindow(left + 1, 4, w - left - 1, h - 4);
  console.ClearWindow();
}

void ClosePopup(ConsoleState& p) {
  FullWindow(p);
  p.console.SetBackColor(colour::kNormalBack);
  p.console.SetTextColor(colour::kNormalText);
  p.console.ClearWindow();
}

uint8_t RunTerminal(ShellState& p, uint16_t port) {
  bcrt::Console& console = p.console;
  std::string& line = p.keyboard.TypeAhead;  // the command line is the type-ahead text
  PurgePort(p, port);
  ResetKeyboard(p);
  uint8_t result = 0;
  Terminal t;

  OpenPopup(p, kPopupWidth);
  console.Write("*      Tovarik PLN Terminal       *");
  console.SetBackColor(colour::kReplyBack);
  console.SetTextColor(colour::kReplyText);
  console.MoveCursor(1, kHeaderRow);
  console.Write(" Send            : Receive   /esc ");
  t.row = kHeaderRow;
  t.lastRow = console.ScreenHeight() - 8;
  PrepareLine(p, t);

  do {
    const int r = EditLine(p, line, kMaxCommandLength, kFieldWidth);
    if (r == 0) {
      if (!line.empty()) {
        if (t.next < kTerminalHistorySlots && (t.next == 1 || line != t.history[t.next - 1])) {
          t.history[t.next++] = line;
        }
        t.browse = t.next;
      } else {
        // Enter alone repeats the newest command (or the one before the
        // entry browsed to); right after opening that is the empty line.
        line = t.history[t.browse - 1];
        console.Write(line);
      }
    } else {
      if (r < 0) result = kEsc;
      if (r == kUp && t.next > 1 && t.browse > 1) --t.browse;
      if (r == kDown && t.browse < t.next) ++t.browse;
      line = t.history[t.browse];
      console.MoveCursor(kPromptColumn, t.row);
    }

    if (r == 0) {
      if (!EscSeen(p)) {
        console.MoveCursor(kReplyColumn, t.row);
        const std::string command = line;
        line.clear();
        std::string reply = KV_LibN::Shown(p, KV_LibN::Transact(p, port, command), kReplyWidth);
        if (reply.size() < kReplyWidth) reply.resize(kReplyWidth, ' ');
        console.Write(" " + reply);
        if (t.row > t.lastRow) MarkBottomRow(p);
        line = TypedText(line);
      } else {
        line.clear();
      }
      PrepareLine(p, t);
    }
  } while (!EscSeen(p));

  ResetKeyboard(p);
  ClosePopup(p);
  return result;
}

}  // namespace pellin
