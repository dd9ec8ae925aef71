#include "device/timed_access.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "console/keyboard.h"
#include "console/number_text.h"
#include "console/screen_ops.h"
#include "device/plate_transfer.h"
#include "device/ready_waits.h"
#include "link/clock_services.h"
#include "link/kv_link.h"
#include "link/registers.h"
#include "tools/quit_question.h"

namespace pellin {
namespace {

constexpr int64_t kShortestValidMs = 500;
constexpr int64_t kLongestValidMs = 100000;
constexpr int kFixedPauseTenths = 10;
constexpr int kRandomTailMs = 999;

void CountInHistogram(HandlingTimeHistogram& histogram, int64_t ms, bool load,
                      HandlingTimeHistogram::Counter all, HandlingTimeHistogram::Counter ofLoads,
                      HandlingTimeHistogram::Counter ofUnloads) {
  auto& row = histogram.rows[static_cast<size_t>(HandlingTimeHistogram::RowOf(ms))];
  ++row[all];
  ++row[load ? ofLoads : ofUnloads];
}

void Track(int32_t ms, int32_t& minimum, int32_t& maximum, double& sum) {
  minimum = std::min(minimum, ms);
  maximum = std::max(maximum, ms);
  sum += ms / 1000.0;
}

}  // namespace

std::string TraceSeconds(int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%4.1f", static_cast<double>(ms) / 1000.0);
  return text;
}

bool IsLoadProcedure(int32_t relay) { return relay == reg::kLoad || relay == reg::kPlace; }

bool ValidReadyTime(int64_t readyMs) {
  return readyMs > kShortestValidMs && readyMs < kLongestValidMs;
}

int32_t TimedAccess(DeviceState& p, const TimedAccessPlan& plan, HandlingTimeStats& stats,
                    HandlingTimeHistogram& histogram, int32_t relay, char label,
                    bool measurePlateReady) {
  const uint16_t port = p.menu.ComPort;
  bcrt::Console& console = p.console;
  const bool load = IsLoadProcedure(relay);

  ++stats.accesses;
  p.currentRotPos = kNoPositionSeen;
  const int32_t wait =
      plan.maxRandomInterval > 0 ? RandomBetween(p, 0, plan.maxRandomInterval) : plan.interval;

  PauseTenths(p, 1);
  WaitReady(p);

  console.Write(RightAligned(plan.sweep, 3) + " " + RightAligned(stats.accesses, 3) + kTraceBar +
                label + RightAligned(plan.cassette, 4) + "/" + RightAligned(plan.level, 3));
  // The slot and the procedure go as one: Esc is looked at before them or
  // after them, never between, so that a "go on" at the quit question
  // finds the store where the tool thinks it is.
  std::string cassetteReply, levelReply, relayReply;
  bool slotSure = false;
  const uint64_t linesLost = p.line.portsLost;
  const bool send = !CheckEsc(p);
  {
    std::optional<KV_LibN::CommandUnit> unit;
    if (send) unit.emplace(p);
    // Each column shows the PLC's own answer, an error reply too.
    auto shown = [&](const std::string& reply) {
      return send ? KV_LibN::Shown(p, reply, kShortReplyColumns) : std::string();
    };
    if (send)
      cassetteReply =
          KV_LibN::WriteDM(p, port, reg::kAccessCassette, static_cast<uint16_t>(plan.cassette));
    console.Write(std::string(1, kTraceBar) + "C" + shown(cassetteReply));
    if (send)
      levelReply = KV_LibN::WriteDM(p, port, reg::kAccessLevel, static_cast<uint16_t>(plan.level));
    console.Write(std::string(1, kTraceBar) + "L" + shown(levelReply));
    // The procedure starts only on a slot the store surely holds.
    slotSure =
        send &&
        SureWrite(p, reg::kAccessCassette, static_cast<uint16_t>(plan.cassette), cassetteReply) &&
        SureWrite(p, reg::kAccessLevel, static_cast<uint16_t>(plan.level), levelReply);
    if (slotSure) relayReply = KV_LibN::SetRelay(p, port, relay);
    // (A relay not sent has no answer to show: the last one is a check's.)
    console.Write(std::string(1, kTraceBar) + "P" + (slotSure ? shown(relayReply) : std::string()) +
                  kTraceBar);
  }

  // From here on the device works; the three commands' own transaction
  // time belongs to neither measured time.
  std::optional<AccessTiming> timing(std::in_place, p);
  const TimeStamp start = TakeStamp(p);
  p.status.DeviceReady = false;

  int64_t plateMs = 0;
  if (measurePlateReady) {
    WaitPlateReady(p);
    plateMs = MsSince(p, start);
  }

  PauseTenths(p, kFixedPauseTenths);
  WaitReadyFlag(p);
  const int64_t readyMs = MsSince(p, start);
  timing.reset();
  // Both fit: a Ready time of 2^31 ms would be a wait of 24 days.
  const auto ready =
      static_cast<int32_t>(std::min<int64_t>(readyMs, HandlingTimeStats::kNoMinimum));
  const auto plate =
      static_cast<int32_t>(std::min<int64_t>(plateMs, HandlingTimeStats::kNoMinimum));
  stats.lastReadyTime = ready;
  stats.lastPlateTime = plate;

  // Ready back says the store has finished, not that it did what it was
  // asked: a refused access is over in a moment, and one whose commands
  // did not all arrive may not have been made at all. Neither is a
  // handling time.
  AccessOutcome outcome;
  const bool quit = p.keyboard.QuitRequested || p.keyboard.EscLatch;
  if (p.line.portsLost != linesLost) {
    outcome.failed = true;  // the line went under it: what the store did is not known
  } else if (!quit) {
    if (slotSure && relayReply == "OK") {
      outcome = ReadAccessOutcome(p);
    } else {
      outcome.failed = true;
    }
  }

  stats.lastOutcome = outcome;
  if (outcome.failed) {
    --stats.accesses;
    ++stats.failedAccesses;
    console.Write(FailureMark(outcome));
  } else {
    if (measurePlateReady) {
      CountInHistogram(histogram, plateMs, load, HandlingTimeHistogram::kPlateAll,
                       HandlingTimeHistogram::kPlateLoad, HandlingTimeHistogram::kPlateUnload);
    }
    CountInHistogram(histogram, readyMs, load, HandlingTimeHistogram::kReadyAll,
                     HandlingTimeHistogram::kReadyLoad, HandlingTimeHistogram::kReadyUnload);
    if (ValidReadyTime(readyMs) && !CheckQuit(p, port)) {
      Track(ready, stats.readyMin, stats.readyMax, stats.readySum);
      Track(plate, stats.plateMin, stats.plateMax, stats.plateSum);
      if (load) {
        ++stats.loadAccesses;
        Track(ready, stats.loadReadyMin, stats.loadReadyMax, stats.loadReadySum);
        Track(plate, stats.loadPlateMin, stats.loadPlateMax, stats.loadPlateSum);
      } else {
        ++stats.unloadAccesses;
        Track(ready, stats.unloadReadyMin, stats.unloadReadyMax, stats.unloadReadySum);
        Track(plate, stats.unloadPlateMin, stats.unloadPlateMax, stats.unloadPlateSum);
      }
    } else {
      --stats.accesses;
      console.Write("!");
    }
  }

  console.Write(std::string(1, kTraceBar) + "Ta " + TraceSeconds(readyMs) + " " +
                TraceSeconds(plateMs) + " ");
  WaitReady(p);
  if (wait > 0 && label != '0') {
    console.Write(
        std::string(1, kTraceBar) +
        KV_LibN::Shown(p, KV_LibN::SetRelay(p, port, reg::kEndAccess), kShortReplyColumns));
  } else {
    console.Write(std::string(1, kTraceBar) + "  ");
  }
  console.Write(std::string(1, kTraceBar) + "Wt" + RightAligned(wait, 3) + kTraceBar);
  CountDown(p, wait, plan.countdownWidth);
  if (plan.maxRandomInterval > 0) {
    // A random tail in steps of 10 ms, so that accesses do not fall into
    // step with the device's own cycles. Deliberately not ended by Esc.
    console.Pause(RandomBetween(p, 0, kRandomTailMs) / 10 * 10);
  }
  if (label != '0') NewLine(p);
  return wait;
}

}  // namespace pellin
