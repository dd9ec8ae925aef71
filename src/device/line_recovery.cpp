#include "device/line_recovery.h"

#include <optional>
#include <string>

#include "console/keyboard.h"
#include "console/screen_ops.h"
#include "link/kv_link.h"
#include "link/line_trace.h"
#include "link/registers.h"
#include "link/serial_port.h"
#include "shell/identification.h"

namespace pellin {
namespace {

constexpr int64_t kReopenEveryMs = 1000;

void ShowLost(DeviceState& p) {
  bcrt::Console& console = p.console;
  SaveCursor(p);
  console.MoveCursor(1, 1);
  console.SetTextColor(14);
  console.SetBackColor(4);
  std::string text = "Line lost: reopening COM" + std::to_string(p.menu.ComPort);
  const auto width = static_cast<size_t>(console.WindowRight() - console.WindowLeft() + 1);
  if (text.size() < width) text.append(width - text.size(), ' ');
  console.Write(text.substr(0, width));
  console.SetTextColor(1);
  console.SetBackColor(7);
  RestoreCursor(p);
}

}  // namespace

ReopenLostLineWhileRunning::ReopenLostLineWhileRunning(DeviceState& p) : p_(p) {
  p.reopenLostLine = true;
}
ReopenLostLineWhileRunning::~ReopenLostLineWhileRunning() {
  p_.reopenLostLine = false;
  p_.lineGap = nullptr;
}

bool LineLost(DeviceState& p) {
  const SerialDevice* device = p.ports.Device(p.menu.ComPort);
  return device == nullptr || device->Vanished();
}

bool ReopenLine(DeviceState& p) {
  const uint16_t port = p.menu.ComPort;
  const TimeStamp lost = TakeStamp(p);
  ++p.line.portsLost;
  TracePortLost(p, port);
  if (p.line.onEvent) p.line.onEvent({LineEvent::Kind::kPortLost, port, {}, {}});
  for (;;) {
    ShowLost(p);
    // Esc ends the test as the quit does, with its summary.
    if (CheckEsc(p)) {
      p.keyboard.QuitRequested = true;
      return false;
    }
    ClosePort(p, port);
    if (OpenPort(p, port, 9600, 'E', 8, 1) == 0 && !LineLost(p)) {
      // The PLC may have restarted with the line: the link is asked for
      // again, and the store must answer before the test goes on.
      p.line.unsure[port] = true;
      KV_LibN::CommRequest(p, port);
      if (!KV_LibN::ReadRelay(p, port, reg::kReady).empty()) {
        // The store that answers must be the one the test began with: a
        // test that went on with another's geometry would send its lift
        // and carousel where that store has no travel.
        const std::optional<DeviceDescription> now = ReadIdentity(p);
        if (now && !SameStore(p.device, *now)) {
          p.endReason = "Another store on COM" + std::to_string(port) + ": the test ends.\n" +
                        "It began with " + StoreText(p.device) + ",\n" + "now " + StoreText(*now) +
                        " answers.";
          p.keyboard.QuitRequested = true;
          ++p.line.portsReopened;
          TracePortReopened(p, port);
          if (p.lineGap) p.lineGap(lost, TakeStamp(p));
          return false;
        }
        if (now) break;
      }
    }
    p.console.Pause(kReopenEveryMs);
  }
  ++p.line.portsReopened;
  TracePortReopened(p, port);
  if (p.line.onEvent) p.line.onEvent({LineEvent::Kind::kPortReopened, port, {}, {}});
  if (p.lineGap) p.lineGap(lost, TakeStamp(p));
  return true;
}

}  // namespace pellin
