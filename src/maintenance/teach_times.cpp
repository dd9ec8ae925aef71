#include "maintenance/teach_times.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "console/keyboard.h"
#include "console/number_text.h"
#include "console/screen_ops.h"
#include "device/ready_waits.h"
#include "link/clock_services.h"
#include "link/kv_link.h"
#include "link/registers.h"
#include "maintenance/report_columns.h"
#include "shell/status_line.h"
#include "tools/quit_question.h"

namespace pellin {
namespace {

enum class Carousel { kSingle, kLeft, kRight };

// The menu preamble makes an unknown position count 9; so do we, for a
// teaching started any other way.
constexpr uint16_t kDefaultPositionCount = 9;

void ShowTable(MaintenanceState& p, int positions) {
  bcrt::Console& console = p.console;
  ClearWithStatus(p);
  DrawHeader(p, p.menu.OperatorName, kVersionText);
  NewLine(p);
  console.Write(MenuItem(p, "RBC Positioning Times:"));
  NewLine(p);
  NewLine(p);
  const int rows = std::min(positions, kTaughtTimeEntries);
  for (int i = 0; i < rows; ++i) {
    console.Write(MenuItem(p, "Pos "));
    console.Write(std::to_string(i) + "  " +
                  AlignedSeconds(p.taughtTimes[static_cast<size_t>(i)], 4) + " s");
    NewLine(p);
  }
  if (positions > kTaughtTimeEntries) {
    console.Write(
        MenuItem(p, "Positions above " + std::to_string(kTaughtTimeEntries) + " are not taught."));
    NewLine(p);
  }
}

}  // namespace

void TeachPositioningTimes(MaintenanceState& p) {
  bcrt::Console& console = p.console;
  const uint16_t port = p.menu.ComPort;
  // The tool's screen is the whole screen: the status line is as wide as
  // that, and would fold into the header's narrower window.
  FullWindow(p);
  console.ClearWindow();
  int position = 0;
  Carousel carousel = Carousel::kSingle;
  WaitReady(p);
  console.ClearWindow();

  // One carousel or two decides what turns: a reply that does not come is
  // no answer.
  const std::optional<bool> twin = KV_LibN::CheckedReadRelay(p, port, reg::kTwoCarousels);
  if (!twin) {
    console.Write("\a" + KV_LibN::UnreadableText("relay 3012", "two carousels") +
                  ": nothing was moved.");
    NewLine(p);
    console.Write("Press any key ");
    WaitKey(p);
    return;
  }
  if (*twin) {
    console.Write("Left Carrousel [Y/N] ");
    const uint8_t answer = WaitKey(p);
    // Esc is no answer: with it latched the carousel would not be
    // activated, nothing would turn, and every entry would be overwritten
    // with the time of a move that never happened.
    if (answer == kEsc) return;
    if (UpperChar(answer) == 'Y') {
      carousel = Carousel::kLeft;
      position = -1;
    } else {
      carousel = Carousel::kRight;
    }
  }
  console.Write(
      "Activate Carousel " +
      KV_LibN::Shown(p, KV_LibN::SetRelay(p, port, reg::kCarouselActive), kShortReplyColumns));
  NewLine(p);
  WaitReady(p);
  ClearWithStatus(p);
  NewLine(p);

  const int positions =
      p.device.positionCount != 0 ? p.device.positionCount : kDefaultPositionCount;
  // Entry k is the move of k steps from home, so position k + 1: the table
  // reaches position 56.
  const int lastTaught = std::min(positions, kTaughtTimeEntries);
  if (positions > lastTaught) {
    console.Write("Positions " + std::to_string(lastTaught + 1) + " to " +
                  std::to_string(positions) + " are not taught: the table holds " +
                  std::to_string(kTaughtTimeEntries) + ".");
    NewLine(p);
  }
  const int step = carousel == Carousel::kSingle ? 1 : 2;
  const uint16_t home = carousel == Carousel::kRight ? 2 : 1;

  for (position += step; position <= lastTaught && !p.keyboard.QuitRequested; position += step) {
    // A latched Esc would swallow the homing write, and the next position
    // would be timed from wherever the carousel stands: ask first.
    if (CheckEsc(p) && CheckQuit(p, port)) break;
    console.Write("Pos.  " + std::to_string(home) + "  " +
                  KV_LibN::Shown(p, KV_LibN::WriteDM(p, port, reg::kAccessCassette, home),
                                 kShortReplyColumns));
    WaitReady(p);
    NewLine(p);
    if (p.keyboard.QuitRequested) break;

    console.Write(
        "Pos. " + RightAligned(position, 2) + "  " +
        KV_LibN::Shown(
            p, KV_LibN::WriteDM(p, port, reg::kAccessCassette, static_cast<uint16_t>(position)),
            kShortReplyColumns));
    const TimeStamp start = TakeStamp(p);
    bool interrupted = false;
    for (;;) {
      PauseTenths(p, 1);
      if (KV_LibN::ReadRelay(p, port, reg::kReady) == "1") break;
      if (CheckEsc(p)) {
        interrupted = true;
        break;
      }
    }
    const int64_t ms = MsSince(p, start);
    console.Write("  " + AlignedSeconds(ms, 4) + " s");
    if (interrupted) {
      // The carousel had not arrived: what was measured is no positioning
      // time, and the entry keeps what an earlier teaching found. The
      // question comes now; to go on, the carousel first ends its move, so
      // that the next homing is carried out and starts from rest.
      console.Write("  interrupted, not taught");
      NewLine(p);
      if (!WaitReady(p)) break;
      continue;
    }
    p.taughtTimes[static_cast<size_t>(position - 1)] =
        static_cast<int32_t>(std::min<int64_t>(ms, std::numeric_limits<int32_t>::max()));
    NewLine(p);
    PauseTenths(p, 1);
  }

  ShowTable(p, positions);
  NewLine(p);
  ResetKeyboard(p);
  p.menu.ToolKey = static_cast<char>(WaitKey(p));
}

}  // namespace pellin
