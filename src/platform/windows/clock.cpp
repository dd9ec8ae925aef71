// The machine's clock on Windows: the performance counter for elapsed
// time, local time from the system, and waits on the console input, the
// serial port and the stop event together, through WaitForMultipleObjects.
#include "platform/clock.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/stop_request.h"

namespace pellin {
namespace {

// Waits of a millisecond or two pace the link; the system's default tick is
// 15.6 ms. Asked once, for the whole run (the system drops it at exit).
void FineTimer() {
  static const bool asked = [] {
    timeBeginPeriod(1);
    return true;
  }();
  (void)asked;
}

DWORD Timeout(int64_t ms) {
  if (ms < 0) return INFINITE;
  return static_cast<DWORD>(std::min<int64_t>(ms, 1 << 30));
}

}  // namespace

LocalTime LocalTimeFromEpochMs(int64_t epoch_ms) {
  const auto seconds = static_cast<std::time_t>(epoch_ms / 1000);
  std::tm fields{};
  localtime_s(&fields, &seconds);
  return LocalTimeFromFields(fields, static_cast<int>(epoch_ms % 1000));
}

std::string TimeZoneText() {
  TIME_ZONE_INFORMATION info{};
  const DWORD which = GetTimeZoneInformation(&info);
  const bool daylight = which == TIME_ZONE_ID_DAYLIGHT;
  // Bias is minutes to add to local time for UTC: the offset is its negation.
  const long offset = -(info.Bias + (daylight ? info.DaylightBias : info.StandardBias));
  std::string name;
  for (const WCHAR c : daylight ? info.DaylightName : info.StandardName) {
    if (c == 0) break;
    name += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  char text[96];
  std::snprintf(text, sizeof text, "%s (UTC%c%02ld%02ld)", name.c_str(), offset < 0 ? '-' : '+',
                std::labs(offset) / 60, std::labs(offset) % 60);
  return text;
}

LocalTime SystemClock::Now() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  LocalTime t;
  t.year = now.wYear;
  t.month = now.wMonth;
  t.day = now.wDay;
  t.dayOfWeek = now.wDayOfWeek == 0 ? 7 : now.wDayOfWeek;
  t.hour = now.wHour;
  t.minute = now.wMinute;
  t.second = now.wSecond;
  t.millisecond = now.wMilliseconds;
  return t;
}

int64_t SystemClock::MonotonicMs() {
  static const int64_t frequency = [] {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return static_cast<int64_t>(f.QuadPart);
  }();
  LARGE_INTEGER count{};
  QueryPerformanceCounter(&count);
  const auto ticks = static_cast<int64_t>(count.QuadPart);
  // Whole seconds and the rest apart, so that a counter of a week never
  // overflows the multiplication.
  return ticks / frequency * 1000 + ticks % frequency * 1000 / frequency;
}

bool SystemClock::StopRequested() { return pellin::StopRequested(); }
int SystemClock::StopReason() const { return pellin::StopReason(); }

void SystemClock::Sleep(int64_t ms) {
  if (ms <= 0) return;
  FineTimer();
  const int64_t deadline = MonotonicMs() + ms;
  BeforeBlocking(ms);
  // A stop ends the sleep, as it ends every other wait.
  for (;;) {
    DrainWake();
    if (StopRequested()) return;
    const int64_t left = deadline - MonotonicMs();
    if (left <= 0) return;
    const auto wake = reinterpret_cast<HANDLE>(WakeObject());
    if (wake == nullptr || WaitForSingleObject(wake, Timeout(left)) == WAIT_FAILED) {
      ::Sleep(Timeout(left));
    }
  }
}

void SystemClock::WaitForInput(int64_t ms, std::span<InputSource* const> sources) {
  FineTimer();
  const int64_t deadline = ms < 0 ? -1 : MonotonicMs() + ms;
  std::vector<HANDLE> handles;
  for (;;) {
    // Reset first, look second (see stop_request.h): a stop after the look
    // sets the event again and ends the wait below.
    DrainWake();
    if (StopRequested()) return;
    int64_t timeout = -1;
    handles.clear();
    if (const WaitObject wake = WakeObject(); wake != kNoWaitObject) {
      handles.push_back(reinterpret_cast<HANDLE>(wake));
    }
    for (InputSource* source : sources) {
      if (source->InputReady()) return;
      if (const WaitObject object = source->WaitOn(); object != kNoWaitObject) {
        handles.push_back(reinterpret_cast<HANDLE>(object));
      }
      const int64_t recheck = source->RecheckWithinMs();
      if (recheck >= 0) timeout = timeout < 0 ? recheck : std::min(timeout, recheck);
    }
    // How long the wait can still last, whatever its polls' timeouts.
    int64_t left = -1;
    if (deadline >= 0) {
      left = deadline - MonotonicMs();
      if (left <= 0) return;
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    if (timeout != 0) BeforeBlocking(left);
    const DWORD result = handles.empty()
                             ? (::Sleep(Timeout(timeout < 0 ? 10 : timeout)), WAIT_TIMEOUT)
                             : WaitForMultipleObjects(static_cast<DWORD>(handles.size()),
                                                      handles.data(), FALSE, Timeout(timeout));
    if (result == WAIT_FAILED) {
      // A handle the system will not wait on: a short sleep keeps the
      // caller's loop going at its own pace.
      ::Sleep(Timeout(std::min<int64_t>(timeout < 0 ? 10 : timeout, 10)));
    }
  }
}

}  // namespace pellin
