// Dates and times for screens and files, stopwatches, an Esc-aware wait of
// whole seconds, and the random numbers of the tests.
#pragma once

#include <cstdint>
#include <string>

#include "console/console_state.h"
#include "link/link_state.h"

namespace pellin {

// A moment: its local date-time fields for what is shown, and a reading of
// the monotonic clock for what is measured.
struct TimeStamp {
  uint16_t year = 0, month = 0, day = 0, dayOfWeek = 0;
  uint16_t hour = 0, minute = 0, second = 0, millisecond = 0;
  int64_t monotonicMs = 0;
};

void GetDate(ConsoleState& p, uint16_t& year, uint16_t& month, uint16_t& day, uint16_t& dayOfWeek);
void GetTime(ConsoleState& p, uint16_t& hour, uint16_t& minute, uint16_t& second,
             uint16_t& hundredths);
TimeStamp TakeStamp(ConsoleState& p);
// Whole milliseconds between since and now, never negative; now receives the
// current stamp. Elapsed times come from the monotonic clock only.
int64_t MsSince(ConsoleState& p, const TimeStamp& since, TimeStamp& now);
int64_t MsSince(ConsoleState& p, const TimeStamp& since);
// Waits n seconds, one second at a time; Esc ends it.
int WaitSeconds(ConsoleState& p, uint16_t n);

// A draw below n: the generator's next number scaled to 0 .. n-1.
uint32_t RandomBelow(LinkState& p, uint32_t n);
// A number from a to b.
int32_t RandomBetween(LinkState& p, int32_t a, int32_t b);
// Draws (hour + millisecond) numbers and throws them away.
void StirRandom(LinkState& p);

// "DD-MM-YY" and "HH:MM:SS".
std::string DateText(const TimeStamp& stamp);
std::string TimeText(const TimeStamp& stamp);

}  // namespace pellin
