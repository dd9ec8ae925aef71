// A clock for tests: time moves only when the program sleeps or waits.
//
// Whatever falls due on the way (a scripted key, a byte from the simulated
// device) runs at its own virtual moment, so a simulated day passes in
// seconds and one run is exactly like the next.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/clock.h"

namespace pellin {

// Thrown when the program waits for input that nothing will ever deliver, or
// when a test's time limit passes: a scripted run always ends.
class VirtualClockStall : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class VirtualClock final : public Clock {
 public:
  // The wall-clock moment at virtual time 0.
  explicit VirtualClock(LocalTime start = {2026, 12, 7, 1, 8, 0, 0, 0});

  LocalTime Now() override;
  int64_t MonotonicMs() override { return now_; }
  void Sleep(int64_t ms) override;
  // Like the real clock, returns at once when a stop has been requested.
  void WaitForInput(int64_t ms, std::span<InputSource* const> sources) override;
  using Clock::WaitForInput;
  // The test's own stop request: what a signal is to the real program.
  // A reason of 0 withdraws it, for a test that runs several cases.
  bool StopRequested() override { return stop_reason_ != 0; }
  void RequestStop(int reason) { stop_reason_ = reason; }
  int StopReason() const { return stop_reason_; }

  // Runs fn when virtual time reaches at_ms (at once if that has passed, on
  // the next sleep or wait). Events due at the same moment run in the order
  // they were scheduled.
  void At(int64_t at_ms, std::function<void()> fn);
  void After(int64_t delay_ms, std::function<void()> fn) { At(now_ + delay_ms, std::move(fn)); }
  // Called each time the program sleeps or waits, before time moves: the
  // place for a script that types when the screen shows a text.
  void OnWait(std::function<void()> fn) { on_wait_.push_back(std::move(fn)); }
  // Ends the run with VirtualClockStall once time would pass limit_ms.
  void SetLimit(int64_t limit_ms) { limit_ = limit_ms; }
  // Moves time forward to at_ms, running what falls due.
  void AdvanceTo(int64_t at_ms);
  size_t PendingEvents() const { return events_.size(); }

 private:
  void RunHooks();
  void CheckLimit(int64_t to) const;

  int64_t start_epoch_ms_;
  int64_t now_ = 0;
  int64_t limit_ = -1;
  int stop_reason_ = 0;
  uint64_t sequence_ = 0;
  std::map<std::pair<int64_t, uint64_t>, std::function<void()>> events_;
  std::vector<std::function<void()>> on_wait_;
};

}  // namespace pellin
