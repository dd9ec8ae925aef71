#include "device/ready_waits.h"

#include <algorithm>
#include <string>

#include "console/keyboard.h"
#include "console/number_text.h"
#include "device/line_recovery.h"
#include "link/clock_services.h"
#include "link/kv_link.h"
#include "link/registers.h"
#include "shell/status_line.h"
#include "tools/quit_question.h"

namespace pellin {
namespace {

// The carousel's position count when the device reported none.
constexpr uint16_t kDefaultPositionCount = 9;
constexpr int kPositionColumns = 3;

bool RelayOn(DeviceState& p, int32_t relay) {
  return KV_LibN::ReadRelay(p, p.menu.ComPort, relay) == "1";
}

// Position p shows as the character 64 + p: 1 is "A", 9 is "I".
std::string PositionLetter(int position) {
  return std::string(1, static_cast<char>(64 + position));
}

uint16_t AsPosition(int value) { return static_cast<uint16_t>(std::clamp(value, 0, 0xFFFF)); }

}  // namespace

bool WaitReady(DeviceState& p) {
  const uint16_t port = p.menu.ComPort;
  for (;;) {
    if (p.reopenLostLine && LineLost(p) && !ReopenLine(p)) return false;
    RefreshStatus(p);
    PauseTenths(p, 1);
    if (CheckQuit(p, port)) return false;
    if (RelayOn(p, reg::kReady)) {
      p.status.DeviceReady = true;
      return true;
    }
  }
}

void WaitFlag(DeviceState& p, int32_t relay) {
  const uint16_t port = p.menu.ComPort;
  const int position = KV_LibN::ReadDMValue(p, port, reg::kRotationalPosition);
  p.currentRotPos = AsPosition(position);
  p.console.Write(RightAligned(position, kPositionColumns));
  for (;;) {
    PauseTenths(p, 1);
    if (p.reopenLostLine && LineLost(p) && !ReopenLine(p)) return;
    RefreshStatus(p);
    bool done;
    if (relay == reg::kReady) {
      done = RelayOn(p, reg::kReady);
      p.status.DeviceReady = done;
    } else {
      done = RelayOn(p, relay) || RelayOn(p, reg::kReady);
    }
    if (done || CheckQuit(p, port)) return;
  }
}

void WaitReadyFlag(DeviceState& p) { WaitFlag(p, reg::kReady); }

void WaitPlateReady(DeviceState& p) { WaitFlag(p, reg::kPlateReady); }

int ReadRotPos(DeviceState& p) {
  const uint16_t port = p.menu.ComPort;
  const int position = KV_LibN::ReadDMValue(p, port, reg::kRotationalPosition);
  if (position != 0) return position;
  PauseTenths(p, 2);
  return KV_LibN::ReadDMValue(p, port, reg::kRotationalPosition);
}

uint8_t CountDown(DeviceState& p, int seconds, int minWidth) {
  if (PollKey(p) == kEsc || p.keyboard.QuitRequested) return kEsc;
  const int digits = DecimalDigits(seconds);
  // A fixed width narrower than the start value would leave the backspaces
  // short of the number's first digit, and the next value would be written
  // beside the old one: the width is never less than the value needs.
  const int width = std::max(minWidth, digits);
  bcrt::Console& console = p.console;
  while (seconds >= 0 && !CheckQuit(p, p.menu.ComPort)) {
    console.Write(RightAligned(seconds, width) + " s");
    WaitSeconds(p, 1);
    console.Write(std::string(static_cast<size_t>(width + 2), '\b'));
    --seconds;
    RefreshStatus(p);
  }
  console.Write(RightAligned(0, width) + " s");
  return 0;
}

void WatchRotation(DeviceState& p, uint32_t& positionErrors) {
  const uint16_t port = p.menu.ComPort;
  const int last = p.device.positionCount != 0 ? p.device.positionCount : kDefaultPositionCount;
  bcrt::Console& console = p.console;

  int position = ReadRotPos(p);
  p.currentRotPos = AsPosition(position);
  console.Write(PositionLetter(position) + " ");
  if (CheckEsc(p)) return;
  for (;;) {
    PauseTenths(p, 1);
    const int seen = ReadRotPos(p);
    if (seen == position && !CheckEsc(p) && !RelayOn(p, reg::kReady)) continue;
    if (seen != position && seen > 0 && !CheckEsc(p)) {
      console.Write(PositionLetter(seen));
      // Position 1 follows only the last position; reached from anywhere
      // else, the carousel skipped positions. Before any position was
      // seen there is nothing to compare with.
      if (seen == 1 && position != last && position != kNoPositionSeen) {
        console.Write("<");
        ++positionErrors;
      }
      position = seen;
      p.currentRotPos = AsPosition(position);
    }
    if (CheckQuit(p, port)) return;
    if (RelayOn(p, reg::kReady)) return;
  }
}

}  // namespace pellin
