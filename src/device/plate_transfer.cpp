#include "device/plate_transfer.h"

#include "console/keyboard.h"
#include "console/screen_ops.h"
#include "device/ready_waits.h"
#include "link/kv_link.h"
#include "link/registers.h"
#include "tools/quit_question.h"

namespace pellin {

void AccessPlate(DeviceState& p, uint16_t cassette, uint16_t level, int32_t procedureRelay) {
  const uint16_t port = p.menu.ComPort;
  if (CheckEsc(p)) return;
  if (CheckQuit(p, port)) return;
  bcrt::Console& console = p.console;
  console.Write("  ");
  WaitReady(p);
  console.Write(
      ShownReply(KV_LibN::WriteDM(p, port, reg::kAccessCassette, cassette), kShortReplyColumns) +
      " ");
  console.Write(
      ShownReply(KV_LibN::WriteDM(p, port, reg::kAccessLevel, level), kShortReplyColumns) + " ");
  console.Write(ShownReply(KV_LibN::SetRelay(p, port, procedureRelay), kShortReplyColumns) + " ");
  WaitReady(p);
}

void RotateTo(DeviceState& p, uint16_t position) {
  const uint16_t port = p.menu.ComPort;
  WaitReady(p);
  if (!CheckQuit(p, port)) KV_LibN::WriteDM(p, port, reg::kAccessCassette, position);
  p.status.DeviceReady = false;
  PauseTenths(p, 1);
}

}  // namespace pellin
