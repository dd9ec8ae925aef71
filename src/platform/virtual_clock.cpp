/*
 * Runs tests on virtual time: events sit in a map keyed by due time and scheduling sequence, and
 * AdvanceTo runs each one as it falls due, only ever moving now_ forward. Sleep and WaitForInput
 * call the wait hooks before time moves.
 */
#include "platform/virtual_clock.h"

#include <time.h>

#include <string>

namespace pellin {

VirtualClock::VirtualClock(LocalTime start) {
  struct tm fields {};
  fields.tm_year = start.year - 1900;
  fields.tm_mon = start.month - 1;
  fields.tm_mday = start.day;
  fields.tm_hour = start.hour;
  fields.tm_min = start.minute;
  fields.tm_sec = start.second;
  // -1 lets mktime decide whether daylight saving applies at the start moment.
  fields.tm_isdst = -1;
  start_epoch_ms_ = int64_t{mktime(&fields)} * 1000 + start.millisecond;
}

LocalTime VirtualClock::Now() { return LocalTimeFromEpochMs(start_epoch_ms_ + now_); }

void VirtualClock::At(int64_t at_ms, std::function<void()> fn) {
  events_.emplace(std::make_pair(at_ms, sequence_++), std::move(fn));
}

void VirtualClock::CheckLimit(int64_t to) const {
  if (limit_ >= 0 && to > limit_) {
    throw VirtualClockStall("virtual time limit of " + std::to_string(limit_) + " ms reached");
  }
}

void VirtualClock::RunHooks() {
  for (auto& hook : on_wait_) hook();
}

void VirtualClock::AdvanceTo(int64_t at_ms) {
  while (!events_.empty() && events_.begin()->first.first <= at_ms) {
    // Taken out before it runs, so an event may schedule more; one due by at_ms still runs in this
    // loop.
    auto node = events_.extract(events_.begin());
    CheckLimit(node.key().first);
    // An event scheduled for a moment already past runs at the current time instead.
    now_ = std::max(now_, node.key().first);
    node.mapped()();
  }
  CheckLimit(at_ms);
  now_ = std::max(now_, at_ms);
}

void VirtualClock::Sleep(int64_t ms) {
  RunHooks();
  AdvanceTo(now_ + std::max<int64_t>(ms, 0));
}

void VirtualClock::WaitForInput(int64_t ms, std::span<InputSource* const> sources) {
  // Negative ms: no deadline, so with nothing pending the wait could never end.
  const int64_t deadline = ms < 0 ? -1 : now_ + ms;
  for (;;) {
    RunHooks();
    if (StopRequested()) return;
    for (InputSource* source : sources) {
      if (source->InputReady()) return;
    }
    if (events_.empty() || (deadline >= 0 && events_.begin()->first.first > deadline)) {
      if (deadline < 0) {
        throw VirtualClockStall("waiting for input that nothing will ever deliver");
      }
      AdvanceTo(deadline);
      return;
    }
    // It may have made a source ready, so look again.
    AdvanceTo(events_.begin()->first.first);
  }
}

}  // namespace pellin
