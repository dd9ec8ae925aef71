#include "sim/scripted_host.h"

#include <algorithm>

#include "sim/store_registers.h"

namespace pellin::sim {

void ScriptedHost::Sleep(int64_t us) {
  now_us_ += us;
  session_.AdvanceTo(now_us_);
}

std::string ScriptedHost::Ask(std::string_view command, int64_t window_us) {
  stale_.clear();
  session_.TakeDue(now_us_, stale_);
  partial_.clear();
  session_.Receive(command, now_us_);
  session_.Receive("\r", now_us_);
  const int64_t deadline = now_us_ + window_us;
  for (;;) {
    const std::optional<int64_t> due = session_.NextByteDueUs();
    if (!due || *due > deadline) break;
    now_us_ = std::max(now_us_, *due);
    session_.TakeDue(now_us_, partial_);
    if (!partial_.ends_with("\r\n")) {
      // The rest of the line, once it is all on its way and nothing is to
      // be carried out before its end, taken at the moment its last byte
      // arrives: the same bytes at the same moment as byte by byte, the PLC
      // advanced once instead of at every byte (a device model asks for a
      // wake-up for whatever must happen in between).
      const std::optional<int64_t> end =
          session_.LineEndDueUs(!partial_.empty() && partial_.back() == '\r');
      if (!end || *end > deadline) continue;
      now_us_ = std::max(now_us_, *end);
      session_.TakeDue(now_us_, partial_);
    }
    if (partial_.ends_with("\r\n")) {
      std::string reply = partial_.substr(0, partial_.size() - 2);
      partial_.clear();
      return reply;
    }
  }
  now_us_ = deadline;
  session_.TakeDue(now_us_, partial_);
  return "";
}

bool ScriptedHost::Relay(int relay) { return Ask("RD " + std::to_string(relay)) == "1"; }

int ScriptedHost::Dm(int dm) {
  const std::string reply = Ask("RD DM" + std::to_string(dm));
  if (reply.empty()) return -1;
  int value = 0;
  for (char c : reply) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool ScriptedHost::WaitReady(int64_t poll_us, int64_t limit_us) {
  const int64_t give_up = now_us_ + limit_us;
  for (;;) {
    Sleep(poll_us);
    if (Relay(store::kReady)) return true;
    if (now_us_ >= give_up) return false;
  }
}

bool ScriptedHost::Access(int target, int level, int relay, int64_t limit_us) {
  if (!WaitReady(100'000, limit_us)) return false;
  Write(store::kTarget, target);
  Write(store::kLevel, level);
  Set(relay);
  return WaitReady(100'000, limit_us);
}

}  // namespace pellin::sim
