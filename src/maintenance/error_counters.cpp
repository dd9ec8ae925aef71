/*
 * Lists every error counter register, first to last, with the PLC's reply to each read. Then, only
 * on Y, it writes 0 to each counter in the same order, shows each write's reply, and holds the
 * screen 1.5 s.
 */
#include "maintenance/error_counters.h"

#include <string>

#include "console/keyboard.h"
#include "console/number_text.h"
#include "console/screen_ops.h"
#include "link/kv_link.h"
#include "link/registers.h"
#include "shell/status_line.h"

namespace pellin {

void ShowErrorCounters(MaintenanceState& p) {
  bcrt::Console& console = p.console;
  const uint16_t port = p.menu.ComPort;
  ClearWithStatus(p);
  for (uint16_t dm = reg::kFirstErrorCounter; dm <= reg::kLastErrorCounter; ++dm) {
    console.Write("DM" + RightAligned(dm, 3) + " " +
                  KV_LibN::Shown(p, KV_LibN::ReadDM(p, port, dm), kWordReplyColumns));
    NewLine(p);
  }
  NewLine(p);
  console.Write("Reset Counter [Y/N] ");
  // Any key other than Y (case ignored) returns with the counters untouched.
  if (UpperChar(WaitKey(p)) != 'Y') return;

  NewLine(p);
  for (uint16_t dm = reg::kFirstErrorCounter; dm <= reg::kLastErrorCounter; ++dm) {
    console.Write("Reset DM" + std::to_string(dm) + " ");
    console.Write(KV_LibN::Shown(p, KV_LibN::WriteDM(p, port, dm, 0), kShortReplyColumns));
    NewLine(p);
  }
  PauseTenths(p, 15);
}

}  // namespace pellin
