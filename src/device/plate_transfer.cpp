/*
 * Builds each plate access: the slot words go to the store, the procedure relay is set only once
 * the store surely holds the slot, and the result is read back once Ready returns.
 * ReadAccessOutcome and SureWrite are the checks AccessPlate leans on. After a failed access,
 * BringInStep reads the plate sensors, tests them with ProcedureDone and repeats the access
 * through AccessPlate. Everything reads and writes over p.menu.ComPort and uses the Esc and quit
 * state in p.keyboard.
 */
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
  // An unanswered flag read is not a pass. It falls through as a failure with no error number.
  const std::optional<bool> flag = KV_LibN::CheckedReadRelay(p, port, reg::kErrorFlag);
  if (flag && !*flag) return outcome;
  outcome.failed = true;
  // DM200 is read only while the flag is seen on; with an unread flag the error stays
  // kUnknownError.
  if (flag) {
    if (const auto word = KV_LibN::CheckedReadDM(p, port, reg::kStatusWord)) {
      outcome.error = *word & 0xFF;
    }
  }
  return outcome;
}

bool SureWrite(DeviceState& p, uint16_t dm, uint16_t value, const std::string& reply) {
  if (reply == "OK") return true;
  const uint16_t port = p.menu.ComPort;
  // Example: the write of 5 got no "OK" and the read-back shows 3, so 5 is written again, and an
  // "OK" then gives true. After two rounds with neither a match nor an "OK" the result is false. A
  // failed read-back gives false at once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::optional<uint16_t> held = KV_LibN::CheckedReadDM(p, port, dm);
    if (!held) return false;
    if (*held == value) return true;
    if (KV_LibN::WriteDM(p, port, dm, value) == "OK") return true;
  }
  return false;
}

std::optional<PlateSensors> ReadPlateSensors(DeviceState& p) {
  const uint16_t port = p.menu.ComPort;
  const std::optional<bool> shovel = KV_LibN::CheckedReadRelay(p, port, reg::kPlateOnShovel);
  if (!shovel) return std::nullopt;
  const std::optional<bool> station =
      KV_LibN::CheckedReadRelay(p, port, reg::kPlateAtTransferStation);
  if (!station) return std::nullopt;
  return PlateSensors{*shovel, *station};
}

bool ProcedureDone(int32_t procedureRelay, const PlateSensors& s) {
  switch (procedureRelay) {
    case reg::kLoad:
      return !s.atStation && !s.onShovel;
    case reg::kPlace:
      return !s.onShovel;
    case reg::kUnload:
    case reg::kShovelToTransferStation:
      return s.atStation;
    case reg::kPick:
    case reg::kTransferStationToShovel:
      return s.onShovel;
    // An unknown relay counts as done, so BringInStep never repeats an access it cannot check.
    default:
      return true;
  }
}

std::string ProcedureName(int32_t procedureRelay) {
  switch (procedureRelay) {
    case reg::kLoad:
      return "Load";
    case reg::kUnload:
      return "Unload";
    case reg::kPick:
      return "Pick";
    case reg::kPlace:
      return "Place";
    case reg::kShovelToTransferStation:
      return "Shovel to transfer station";
    case reg::kTransferStationToShovel:
      return "Transfer station to shovel";
    default:
      return "Procedure " + std::to_string(procedureRelay);
  }
}

Resync BringInStep(DeviceState& p, std::optional<uint16_t> cassette, uint16_t level,
                   int32_t procedureRelay, uint32_t& failed) {
  for (int redo = 0;; ++redo) {
    // After Esc or a quit this reports kInStep, so the caller's own quit handling decides the end
    // instead of a stuck message.
    if (p.keyboard.QuitRequested || p.keyboard.EscLatch) return Resync::kInStep;
    // The sensors are read with the store at rest.
    if (!WaitReady(p)) return Resync::kInStep;
    const std::optional<PlateSensors> sensors = ReadPlateSensors(p);
    if (!sensors) {
      p.endReason = KV_LibN::UnreadableText("relays 1812, 1813", "plate sensors") +
                    ": where the plate is is not known.";
      return Resync::kUnreadable;
    }
    if (ProcedureDone(procedureRelay, *sensors)) return Resync::kInStep;
    // redo runs 0, 1, 2: the sensors are read three times and the access is made again at most
    // twice.
    if (redo == kRedoAttempts) break;
    // The plate is still where the access found it: the access is made
    // again, so that the test goes on from where it believes the plate is.
    p.console.Write(" redo ");
    if (AccessPlate(p, cassette, level, procedureRelay).failed) ++failed;
  }
  // The cassette is shown as signed, so a word written as 65534 reads "-2/5".
  const std::string slot =
      cassette ? std::to_string(static_cast<int16_t>(*cassette)) + "/" + std::to_string(level)
               : "level " + std::to_string(level);
  p.endReason = ProcedureName(procedureRelay) + " of " + slot + " not done after " +
                std::to_string(kRedoAttempts) +
                " more tries: the plate is not where the test needs it.";
  return Resync::kStuck;
}

std::string FailureMark(const AccessOutcome& outcome) {
  return outcome.error == AccessOutcome::kUnknownError ? "!E?"
                                                       : "!E" + std::to_string(outcome.error);
}

AccessOutcome AccessPlate(DeviceState& p, std::optional<uint16_t> cassette, uint16_t level,
                          int32_t procedureRelay) {
  const uint16_t port = p.menu.ComPort;
  // Returning here leaves made false: nothing went out.
  if (CheckEsc(p)) return {};
  if (CheckQuit(p, port)) return {};
  bcrt::Console& console = p.console;
  console.Write("  ");
  // Its result is not used: a quit during this wait is caught by the Esc check below or by the
  // quit check after the commands.
  WaitReady(p);
  // The slot and the procedure go as one: an Esc is looked at before them,
  // never between them, so that a "go on" finds the store as the tool left it.
  std::string cassetteReply, levelReply, relayReply;
  bool slotSure = false;
  // A reopen of the port raises portsLost, so a change from this snapshot means the line was lost
  // during this access.
  const uint64_t linesLost = p.line.portsLost;
  if (!CheckEsc(p)) {
    KV_LibN::CommandUnit unit(p);
    if (cassette) {
      cassetteReply = KV_LibN::WriteDM(p, port, reg::kAccessCassette, *cassette);
      console.Write(KV_LibN::Shown(p, cassetteReply, kShortReplyColumns) + " ");
    }
    levelReply = KV_LibN::WriteDM(p, port, reg::kAccessLevel, level);
    console.Write(KV_LibN::Shown(p, levelReply, kShortReplyColumns) + " ");
    // The procedure starts only on a slot the store surely holds.
    slotSure = (!cassette || SureWrite(p, reg::kAccessCassette, *cassette, cassetteReply)) &&
               SureWrite(p, reg::kAccessLevel, level, levelReply);
    if (slotSure) relayReply = KV_LibN::SetRelay(p, port, procedureRelay);
    // (A relay not sent has no answer to show: the last one is a check's.)
    console.Write((slotSure ? KV_LibN::Shown(p, relayReply, kShortReplyColumns) : std::string()) +
                  " ");
  } else {
    // Blanks stand where the replies would be written.
    console.Write("   ");
  }
  WaitReady(p);
  AccessOutcome outcome;
  outcome.made = true;
  if (p.line.portsLost != linesLost) {
    outcome.failed = true;  // the line went under it: what the store did is not known
  } else if (p.keyboard.QuitRequested || p.keyboard.EscLatch) {
    return outcome;
  } else if (slotSure && relayReply == "OK") {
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
  // The flag is cleared so that nothing takes the device as Ready before the next wait reads it.
  // The 100 ms pause follows.
  p.status.DeviceReady = false;
  PauseTenths(p, 1);
}

}  // namespace pellin
