#include "device/plate_transfer.h"

#include "console/keyboard.h"
#include "console/screen_ops.h"
#include "device/ready_waits.h"
#include "link/kv_link.h"
#include "link/registers.h"
#include "tools/quit_question.h"

namespace pellin {

AccessOutcome ReadAccessOutcome(DeviceState& p) {
  const uint16_t port = p.menu.ComPort;
  AccessOutcome outcome;
  outcome.made = true;
  std::string flag = KV_LibN::ReadRelay(p, port, reg::kErrorFlag);
  if (flag.empty()) flag = KV_LibN::ReadRelay(p, port, reg::kErrorFlag);
  if (flag == "0") return outcome;
  outcome.failed = true;
  if (flag == "1") {
    if (const auto word = KV_LibN::ReadDMWord(p, port, reg::kStatusWord)) {
      outcome.error = *word & 0xFF;
    }
  }
  return outcome;
}

std::string FailureMark(const AccessOutcome& outcome) {
  return outcome.error == AccessOutcome::kUnknownError ? "!E?"
                                                       : "!E" + std::to_string(outcome.error);
}

AccessOutcome AccessPlate(DeviceState& p, uint16_t cassette, uint16_t level,
                          int32_t procedureRelay) {
  const uint16_t port = p.menu.ComPort;
  if (CheckEsc(p)) return {};
  if (CheckQuit(p, port)) return {};
  bcrt::Console& console = p.console;
  console.Write("  ");
  WaitReady(p);
  // The slot and the procedure go as one: an Esc is looked at before them,
  // never between them, so that a "go on" finds the store as the tool left it.
  std::string cassetteReply, levelReply, relayReply;
  const uint64_t linesLost = p.line.portsLost;
  if (!CheckEsc(p)) {
    KV_LibN::CommandUnit unit(p);
    cassetteReply = KV_LibN::WriteDM(p, port, reg::kAccessCassette, cassette);
    console.Write(KV_LibN::Shown(p, cassetteReply, kShortReplyColumns) + " ");
    levelReply = KV_LibN::WriteDM(p, port, reg::kAccessLevel, level);
    console.Write(KV_LibN::Shown(p, levelReply, kShortReplyColumns) + " ");
    relayReply = KV_LibN::SetRelay(p, port, procedureRelay);
    console.Write(KV_LibN::Shown(p, relayReply, kShortReplyColumns) + " ");
  } else {
    console.Write("   ");
  }
  WaitReady(p);
  AccessOutcome outcome;
  outcome.made = true;
  if (p.line.portsLost != linesLost) {
    outcome.failed = true;  // the line went under it: what the store did is not known
  } else if (p.keyboard.QuitRequested || p.keyboard.EscLatch) {
    return outcome;
  } else if (cassetteReply == "OK" && levelReply == "OK" && relayReply == "OK") {
    outcome = ReadAccessOutcome(p);
  } else {
    outcome.failed = true;
  }
  if (outcome.failed) console.Write(FailureMark(outcome) + " ");
  return outcome;
}

void RotateTo(DeviceState& p, uint16_t position) {
  const uint16_t port = p.menu.ComPort;
  WaitReady(p);
  if (!CheckQuit(p, port)) KV_LibN::WriteDM(p, port, reg::kAccessCassette, position);
  p.status.DeviceReady = false;
  PauseTenths(p, 1);
}

}  // namespace pellin
