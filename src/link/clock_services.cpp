#include "link/clock_services.h"

#include "console/keyboard.h"
#include "console/number_text.h"
#include "link/line_trace.h"

namespace pellin {

void GetDate(ConsoleState& p, uint16_t& year, uint16_t& month, uint16_t& day, uint16_t& dayOfWeek) {
  const TimeStamp now = TakeStamp(p);
  year = now.year;
  month = now.month;
  day = now.day;
  dayOfWeek = now.dayOfWeek;
}

void GetTime(ConsoleState& p, uint16_t& hour, uint16_t& minute, uint16_t& second,
             uint16_t& hundredths) {
  const TimeStamp now = TakeStamp(p);
  hour = now.hour;
  minute = now.minute;
  second = now.second;
  hundredths = static_cast<uint16_t>(now.millisecond / 10);
}

TimeStamp TakeStamp(ConsoleState& p) {
  const LocalTime t = p.clock.Now();
  TimeStamp stamp;
  stamp.year = static_cast<uint16_t>(t.year);
  stamp.month = static_cast<uint16_t>(t.month);
  stamp.day = static_cast<uint16_t>(t.day);
  stamp.dayOfWeek = static_cast<uint16_t>(t.dayOfWeek);
  stamp.hour = static_cast<uint16_t>(t.hour);
  stamp.minute = static_cast<uint16_t>(t.minute);
  stamp.second = static_cast<uint16_t>(t.second);
  stamp.millisecond = static_cast<uint16_t>(t.millisecond);
  stamp.monotonicMs = p.clock.MonotonicMs();
  return stamp;
}

int64_t MsSince(ConsoleState& p, const TimeStamp& since, TimeStamp& now) {
  now = TakeStamp(p);
  const int64_t difference = now.monotonicMs - since.monotonicMs;
  return difference < 0 ? -difference : difference;
}

int64_t MsSince(ConsoleState& p, const TimeStamp& since) {
  TimeStamp now;
  return MsSince(p, since, now);
}

int WaitSeconds(ConsoleState& p, uint16_t n) {
  for (uint16_t counted = 0; counted < n;) {
    // One step lasts just over a second. It waits on the keyboard rather
    // than sleeping blind, so an Esc ends it the moment it is typed.
    const int64_t start = p.clock.MonotonicMs();
    for (;;) {
      const int64_t elapsed = p.clock.MonotonicMs() - start;
      if (elapsed > 1000) break;
      if (PollKey(p) == kEsc) break;
      p.clock.WaitForInput(1001 - elapsed, {&p.console.Device()});
    }
    ++counted;
    if (CheckEsc(p)) break;
  }
  return 0;
}

uint32_t RandomBelow(LinkState& p, uint32_t n) {
  p.RandomState = p.RandomState * 134775813u + 1u;
  return static_cast<uint32_t>((uint64_t{p.RandomState} * n) >> 32);
}

int32_t RandomBetween(LinkState& p, int32_t a, int32_t b) {
  // With a above b no draw could ever be accepted; rather than hang, the
  // low bound is the answer. Callers pass a <= b.
  if (a > b || b < 0) return a;
  const auto n = static_cast<uint32_t>(int64_t{b} + 1);
  for (;;) {
    const auto r = static_cast<int64_t>(RandomBelow(p, n));
    if (r >= a) return static_cast<int32_t>(r);
  }
}

void StirRandom(LinkState& p) {
  const LocalTime now = p.clock.Now();
  int draws = now.hour + now.millisecond;
  if (p.stirDraws) draws = p.stirDraws(draws);
  // The count depends on the millisecond: the trace keeps it, so that a
  // replay draws the same slots.
  TraceNote(p, "random stirred by " + std::to_string(draws) + " draws");
  for (int i = 0; i < draws; ++i) RandomBelow(p, 100);
}

std::string DateText(const TimeStamp& stamp) {
  return TwoDigits(stamp.day, '-') + TwoDigits(stamp.month, '-') +
         TwoDigits(static_cast<uint32_t>(stamp.year >= 2000 ? stamp.year - 2000 : stamp.year));
}

std::string TimeText(const TimeStamp& stamp) {
  return TwoDigits(stamp.hour, ':') + TwoDigits(stamp.minute, ':') + TwoDigits(stamp.second);
}

}  // namespace pellin
