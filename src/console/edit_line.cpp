#include "console/edit_line.h"

#include "console/keyboard.h"

namespace pellin {
namespace {

constexpr uint8_t kHome = 71, kEnd = 79, kLeft = 75, kRight = 77, kDelete = 83;

// The ">" shows only while the field is empty: the text is written over it.
void DrawField(ConsoleState& p, int x, int y, const std::string& text, int field_width) {
  p.console.MoveCursor(x, y);
  p.console.Write(">" + std::string(static_cast<size_t>(std::max(field_width - 1, 0)), ' '));
  p.console.MoveCursor(x, y);
  p.console.Write(text);
}

// The field's own Esc test. It must not move waiting keys into TypeAhead as
// CheckEsc does: keys typed ahead or pasted into the field belong to the
// field, and the field's text replaces whatever TypeAhead collected.
bool EscSeen(ConsoleState& p) {
  if (p.clock.StopRequested()) p.keyboard.EscLatch = true;
  return p.keyboard.EscLatch;
}

}  // namespace

int EditLine(ConsoleState& p, std::string& text, size_t max_length, int field_width) {
  std::string edited = text;
  const int x = p.console.CursorColumn();
  const int y = p.console.CursorRow();
  DrawField(p, x, y, edited, field_width);
  size_t point = edited.size();

  p.console.Pause(100);
  if (EscSeen(p)) return -1;

  uint8_t special = 0;
  for (;;) {
    if (EscSeen(p)) return -1;
    const uint8_t code = p.console.ReadKeyCode();
    special = code == 0 ? p.console.ReadKeyCode() : 0;
    if (code == kEsc) p.keyboard.EscLatch = true;

    bool done = false;
    if (code == 0) {
      switch (special) {
        case kHome:
          if (!edited.empty()) point = 0;
          break;
        case kEnd:
          if (!edited.empty()) point = edited.size();
          break;
        case kRight:
          if (point < edited.size()) ++point;
          break;
        case kLeft:
          if (point > 0) --point;
          break;
        case kDelete:
          if (point < edited.size()) {
            edited.erase(point, 1);
            DrawField(p, x, y, edited, field_width);
          }
          break;
        default:
          done = true;
          break;
      }
    } else if (code == 8) {
      if (point > 0) {
        edited.erase(--point, 1);
        DrawField(p, x, y, edited, field_width);
      }
    } else if (code == 13) {
      done = true;
    } else if (code != kEsc) {
      // The field width only sets how much a redraw blanks; the text itself
      // may grow past it.
      edited.insert(point++, 1, static_cast<char>(code));
      p.console.MoveCursor(x, y);
      p.console.Write(edited);
    }
    p.console.MoveCursor(x + static_cast<int>(point), y);
    if (done || EscSeen(p)) break;
  }
  if (EscSeen(p)) return -1;
  text = edited.substr(0, max_length);
  return special;
}

}  // namespace pellin
