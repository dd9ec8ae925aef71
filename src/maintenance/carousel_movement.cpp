#include "maintenance/carousel_movement.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "console/keyboard.h"
#include "console/number_prompt.h"
#include "console/number_text.h"
#include "console/screen_ops.h"
#include "link/clock_services.h"
#include "link/kv_link.h"
#include "link/registers.h"
#include "maintenance/report_columns.h"
#include "shell/status_line.h"
#include "tools/quit_question.h"

namespace pellin {
namespace {

// WaitSeconds counts in 16 bits.
constexpr int64_t kLongestPauseRange = 0xFFFF;
constexpr int kRuleWidth = 55;

struct RotationSummary {
  int32_t accesses = 0;  // rotations started, less those found invalid
  int32_t deviations = 0;
  int64_t minimum = std::numeric_limits<int32_t>::max();
  int64_t maximum = 0;
  int64_t largestDeviation = 0;
  double sum = 0;  // seconds
};

// Waits until timer T20's contact is on: the carousel stands. Read back to
// back, so the end of a rotation is seen within one transaction. Esc ends
// the wait (false), since a timer that never runs out would hold it for
// ever.
bool WaitCarouselStands(MaintenanceState& p) {
  const uint16_t port = p.menu.ComPort;
  for (;;) {
    if (KV_LibN::ReadTimer(p, port, reg::kRotationTimer) == "1") return true;
    if (CheckEsc(p)) return false;
  }
}

// DM1 read twice, 100 ms apart, until both readings agree.
int32_t SteadyPosition(MaintenanceState& p) {
  const uint16_t port = p.menu.ComPort;
  for (;;) {
    const int32_t first = KV_LibN::ReadDMValue(p, port, reg::kRotationalPosition);
    PauseTenths(p, 1);
    const int32_t second = KV_LibN::ReadDMValue(p, port, reg::kRotationalPosition);
    if (first == second) return first;
  }
}

void ShowSummary(MaintenanceState& p, const RotationSummary& s) {
  bcrt::Console& console = p.console;
  ClearWithStatus(p);
  DrawHeader(p, p.menu.OperatorName, kVersionText);
  const bool any = s.accesses > 0;
  console.Write(MenuItem(p, "Rotation Access Time Summary"));
  NewLine(p);
  NewLine(p);
  console.Write(MenuItem(p, "Access Procedure:   Sequence"));
  NewLine(p);
  NewLine(p);
  console.Write(MenuItem(p, "Total Accesses:        " + RightAligned(s.accesses, 4)));
  NewLine(p);
  console.Write(MenuItem(p, "Min Acs Time:       " + AlignedSeconds(any ? s.minimum : 0, 4)));
  NewLine(p);
  console.Write(MenuItem(p, "Max Acs Time:       " + AlignedSeconds(s.maximum, 4)));
  NewLine(p);
  console.Write(
      MenuItem(p, "Mean Acs Time:      " + AlignedFixed(any ? s.sum / s.accesses : 0.0, 4, 1)));
  NewLine(p);
  // From the window's left edge, as under the header: at the menu column it
  // would not fit the header's window.
  console.MoveCursor(1, console.CursorRow());
  console.Write(std::string(kRuleWidth, '_'));
}

}  // namespace

int32_t RotationPath(int32_t start, int32_t target) {
  if (start < 1 || start > kCarouselTestPositions) return -1;
  return target >= start ? target - start : target + kCarouselTestPositions - start;
}

void RunCarouselTest(MaintenanceState& p) {
  bcrt::Console& console = p.console;
  const uint16_t port = p.menu.ComPort;
  // A tool of its own: an earlier tool's quit is not this one's.
  p.keyboard.QuitRequested = false;
  console.Write("Enter Pause range 0..x s ");
  const std::optional<int64_t> answer = ReadWholeNumber(p, 0, kLongestPauseRange);
  if (!answer) {
    ResetKeyboard(p);
    return;
  }
  const auto pauseRange = static_cast<int32_t>(*answer);
  RotationSummary s;
  ResetKeyboard(p);

  PauseTenths(p, 10);
  KV_LibN::WaitRelay(p, port, reg::kReady);
  console.Write(
      "Activate Carousel " +
      KV_LibN::Shown(p, KV_LibN::SetRelay(p, port, reg::kCarouselActive), kShortReplyColumns) +
      "  ");
  PauseTenths(p, 10);
  KV_LibN::WaitRelay(p, port, reg::kReady);
  console.Write("Pos. " + KV_LibN::Shown(p, KV_LibN::WriteDM(p, port, reg::kAccessCassette, 1),
                                         kShortReplyColumns));
  NewLine(p);
  console.Write("Init Pos.1 .. ");
  WaitCarouselStands(p);
  ClearWithStatus(p);

  while (!p.keyboard.QuitRequested) {
    // An Esc that came before a rotation began (in the wait for the first
    // position, or while the start position was read, which it cuts short)
    // is answered before the next rotation, not after a rotation made of
    // empty replies.
    if (CheckEsc(p)) {
      CheckQuit(p, port);
      continue;
    }
    const int32_t target = RandomBetween(p, 1, kCarouselTestPositions);
    const int32_t start = SteadyPosition(p);
    if (CheckEsc(p)) continue;
    const int32_t path = RotationPath(start, target);
    const int32_t wait = RandomBetween(p, 0, pauseRange);
    ++s.accesses;
    const int64_t taught = path >= 0 ? p.taughtTimes[static_cast<size_t>(path)] : 0;
    console.Write(RightAligned(s.accesses, 4) + " Pos: " + std::to_string(target) +
                  " Pth: " + (path >= 0 ? std::to_string(path) : std::string("?")) +
                  " wt: " + RightAligned(wait, 2) + " tm0:" + AlignedSeconds(taught, 4) + " ");
    WaitSeconds(p, static_cast<uint16_t>(wait));
    if (path != 0) KV_LibN::WriteDM(p, port, reg::kAccessCassette, static_cast<uint16_t>(target));

    const TimeStamp stamp = TakeStamp(p);
    const bool stood = WaitCarouselStands(p);
    const int64_t rotation = MsSince(p, stamp);
    int64_t deviation = 0;
    if (stood && path > 0 && rotation > kShortestValidRotationMs &&
        rotation < kLongestValidRotationMs) {
      s.minimum = std::min(s.minimum, rotation);
      s.maximum = std::max(s.maximum, rotation);
      deviation = std::abs(rotation - taught);
      s.largestDeviation = std::max(s.largestDeviation, deviation);
      s.sum += static_cast<double>(rotation) / 1000.0;
    } else {
      --s.accesses;
    }
    console.Write(" t1:" + AlignedSeconds(rotation, 4) + " te: " + AlignedSeconds(deviation, 3));
    if (pauseRange == 0) {
      if (deviation > kDeviationLimitMs) ++s.deviations;
      console.Write(" Ers: " + RightAligned(s.deviations, 2) +
                    " max: " + AlignedSeconds(s.largestDeviation, 3));
      NewLine(p);
    } else {
      console.Write(" max: " + AlignedSeconds(s.largestDeviation, 3));
    }
    NewLine(p);
    CheckQuit(p, port);
  }

  ShowSummary(p, s);
  NewLine(p);
  ResetKeyboard(p);
  p.menu.ToolKey = static_cast<char>(WaitKey(p));
}

}  // namespace pellin
