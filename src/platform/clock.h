// Time and waiting.
//
// Two kinds of time: the local wall clock, for what is shown and written
// (dates, times of day), and a monotonic millisecond count for every elapsed
// time, so that a clock change during a week-long test cannot produce a wrong
// access time. All waiting goes through here: a wait for input returns as
// soon as a key or a byte is there, so polling loops keep their pacing while
// an idle screen costs next to no CPU.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>

#include "platform/input_source.h"

namespace pellin {

struct LocalTime {
  int year = 2000, month = 1, day = 1;
  int dayOfWeek = 6;  // 1 = Monday ... 7 = Sunday
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  bool operator==(const LocalTime&) const = default;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() = 0;
  virtual int64_t MonotonicMs() = 0;
  // On the machine's clock a stop request ends a sleep early, as it ends
  // every wait; virtual time only moves on.
  virtual void Sleep(int64_t ms) = 0;
  // Returns when one of the sources has input, when ms have passed (ms < 0:
  // no limit), or when a stop has been requested.
  virtual void WaitForInput(int64_t ms, std::span<InputSource* const> sources) = 0;
  // True once the program has been asked to stop (SIGTERM, SIGHUP, SIGINT,
  // a terminal that hung up). It lives with the clock because every wait
  // must end on it; a test's own clock lets the test ask for a stop without
  // touching the process.
  virtual bool StopRequested() = 0;
  // The signal that asked for the stop; 0 when none did, or none is known.
  virtual int StopReason() const { return 0; }

  void WaitForInput(int64_t ms, std::initializer_list<InputSource*> sources) {
    WaitForInput(ms, std::span<InputSource* const>(sources.begin(), sources.size()));
  }

  // What to do each time the clock is about to block (a sleep, or a wait
  // that has to wait), told the longest the wait can last (-1: until
  // input comes): the console sends the screen drawn since the last wait
  // then, in one write, instead of a write for each thing drawn.
  void SetBeforeBlocking(std::function<void(int64_t wait_ms)> hook) {
    before_blocking_ = std::move(hook);
  }

 protected:
  void BeforeBlocking(int64_t wait_ms) const {
    if (before_blocking_) before_blocking_(wait_ms);
  }

 private:
  std::function<void(int64_t)> before_blocking_;
};

// A wait on the machine's clock whose poll can last no longer than this
// does not watch the wake pipe (see stop_request.h): a stop requested just
// before it blocks is seen when it ends.
inline constexpr int64_t kUnwatchedWakeLimitMs = 100;

// The real clock of the machine.
class SystemClock final : public Clock {
 public:
  LocalTime Now() override;
  int64_t MonotonicMs() override;
  void Sleep(int64_t ms) override;
  void WaitForInput(int64_t ms, std::span<InputSource* const> sources) override;
  using Clock::WaitForInput;
  // The signal flag (platform/stop_request.h).
  bool StopRequested() override;
  int StopReason() const override;
};

// The date-time fields of a point in time given as milliseconds since the
// epoch, in the machine's local time zone.
LocalTime LocalTimeFromEpochMs(int64_t epoch_ms);
// The calendar fields the system's local-time conversion gives, as the
// program keeps them: both systems' clocks end in this one conversion.
LocalTime LocalTimeFromFields(const std::tm& fields, int millisecond);

// The machine's local time zone as the system names it, with its offset
// from UTC now ("CET (UTC+0100)"): what the local times of a trace mean.
std::string TimeZoneText();

}  // namespace pellin
