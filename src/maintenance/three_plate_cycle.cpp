#include "maintenance/three_plate_cycle.h"

#include <string>

#include "console/keyboard.h"
#include "console/screen_ops.h"
#include "device/plate_transfer.h"
#include "link/registers.h"
#include "shell/status_line.h"
#include "tools/quit_question.h"

namespace pellin {
namespace {

constexpr uint16_t kBlock = 3;  // plates, and so levels, the test needs
constexpr uint16_t kDefaultPositionCount = 9;

// One access of the walk. A failed one is brought in step from the plate
// sensors (made again when its plate did not move); when that cannot be
// done the test ends, saying why. False once the walk must stop.
bool Move(MaintenanceState& p, uint16_t cassette, uint16_t level, int32_t relay) {
  if (p.keyboard.QuitRequested) return false;
  if (!AccessPlate(p, cassette, level, relay).failed) return true;
  uint32_t failed = 0;
  if (BringInStep(p, cassette, level, relay, failed) == Resync::kInStep) return true;
  p.keyboard.QuitRequested = true;
  return false;
}

}  // namespace

void ShiftThreePlates(MaintenanceState& p, uint16_t cassette, uint16_t levels, uint16_t positions) {
  if (levels < kBlock) return;
  const uint16_t port = p.menu.ComPort;
  const uint16_t c = cassette;
  const auto next = static_cast<uint16_t>(c < positions ? c + 1 : 1);
  const int top = levels - kBlock;  // the last step of the walk up
  for (int k = 1; k <= top; ++k) {
    // The plates stand in levels k, k + 1 and k + 2.
    const auto level = static_cast<uint16_t>(k);
    if (!Move(p, c, static_cast<uint16_t>(level + 1), reg::kPick) ||
        !Move(p, c, static_cast<uint16_t>(level + 3), reg::kPlace) ||
        !Move(p, c, level, reg::kPick) ||
        !Move(p, c, static_cast<uint16_t>(level + 1), reg::kPlace))
      return;
    if (k < top && CheckQuit(p, port)) return;
  }
  if (CheckQuit(p, port)) return;

  // The plates stand in the top three levels.
  const auto high = levels;
  const auto middle = static_cast<uint16_t>(levels - 1);
  const auto low = static_cast<uint16_t>(levels - 2);
  const bool direct = p.geometry.DirectTransfer;
  if (direct) {
    if (!Move(p, c, middle, reg::kPick) || !Move(p, next, 3, reg::kPlace)) return;
  } else if (!Move(p, c, middle, reg::kUnload)) {
    return;
  }
  if (!Move(p, c, low, reg::kPick) || !Move(p, next, 1, reg::kPlace) ||
      !Move(p, c, high, reg::kPick) || !Move(p, next, 2, reg::kPlace))
    return;
  if (!direct) Move(p, next, 3, reg::kLoad);
}

void RunThreePlateTest(MaintenanceState& p) {
  ReopenLostLineWhileRunning reopening(p);  // a port that goes away is reopened
  bcrt::Console& console = p.console;
  const uint16_t port = p.menu.ComPort;
  p.endReason.clear();
  FullWindow(p);
  ClearWithStatus(p);

  const uint16_t levels = p.device.levelCount;
  if (levels < kBlock) {
    // The walk up and the hand-over address the three top levels: below
    // three levels they would be levels 0 and below.
    console.Write("The 3-plate test needs cassettes of at least 3 levels; this store reports " +
                  std::to_string(levels) + ".");
    NewLine(p);
    console.Write("Press any key ");
    ResetKeyboard(p);
    p.menu.ToolKey = static_cast<char>(WaitKey(p));
    return;
  }

  console.Write("                    ! WARNING !");
  NewLine(p);
  console.Write("! Remove all Plates from Cassettes except 3 Plates !");
  NewLine(p);
  console.Write("!      Put Plate in Pos 1.1, 1.2 and 1.3 !");
  NewLine(p);
  console.Write("\a\a");
  // The operator's answer to the warning: Esc means the store is not laid
  // out for the test, and nothing may move.
  if (DrainKeys(p) == kEsc) return;
  NewLine(p);
  ClearWithStatus(p);

  const uint16_t positions =
      p.device.positionCount != 0 ? p.device.positionCount : kDefaultPositionCount;
  while (!p.keyboard.QuitRequested) {
    uint16_t cassette = 1;
    do {
      ShiftThreePlates(p, cassette, levels, positions);
      ++cassette;
      CheckQuit(p, port);
    } while (!p.keyboard.QuitRequested && cassette <= positions);
  }
  if (!p.endReason.empty()) {
    // The test could not go on by itself: the operator is told why.
    NewLine(p);
    console.Write("\a" + p.endReason);
    NewLine(p);
    console.Write("Press any key ");
    p.endReason.clear();
    ResetKeyboard(p);
    p.menu.ToolKey = static_cast<char>(WaitKey(p));
  }
}

}  // namespace pellin
