#include "platform/clock.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/stop_request.h"

namespace pellin {

LocalTime LocalTimeFromEpochMs(int64_t epoch_ms) {
  time_t seconds = static_cast<time_t>(epoch_ms / 1000);
  struct tm fields {};
  localtime_r(&seconds, &fields);
  return LocalTimeFromFields(fields, static_cast<int>(epoch_ms % 1000));
}

std::string TimeZoneText() {
  const time_t now = time(nullptr);
  struct tm local {};
  char zone[64] = "";
  if (localtime_r(&now, &local) != nullptr) strftime(zone, sizeof zone, "%Z (UTC%z)", &local);
  return zone;
}

LocalTime SystemClock::Now() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return LocalTimeFromEpochMs(int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000);
}

int64_t SystemClock::MonotonicMs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

bool SystemClock::StopRequested() { return pellin::StopRequested(); }
int SystemClock::StopReason() const { return pellin::StopReason(); }

void SystemClock::Sleep(int64_t ms) {
  if (ms <= 0) return;
  const int64_t deadline = MonotonicMs() + ms;
  // A stop ends the sleep, as it ends every other wait: once it is
  // requested the program only unwinds (its Esc is latched, the line is
  // quiet), so there is no pacing left to keep.
  for (;;) {
    DrainWake();
    if (StopRequested()) return;
    const int64_t left = deadline - MonotonicMs();
    if (left <= 0) return;
    pollfd wake{static_cast<int>(WakeObject()), POLLIN, 0};
    poll(&wake, 1, static_cast<int>(std::min<int64_t>(left, 1 << 30)));
  }
}

void SystemClock::WaitForInput(int64_t ms, std::span<InputSource* const> sources) {
  const int64_t deadline = ms < 0 ? -1 : MonotonicMs() + ms;
  std::vector<pollfd> fds;
  for (;;) {
    // The order matters (see stop_request.h): the wake pipe is drained
    // before the flags are looked at, so a signal after the look leaves a
    // byte that ends the poll below.
    DrainWake();
    if (StopRequested()) return;
    int64_t timeout = -1;
    fds.clear();
    if (const WaitObject wake = WakeObject(); wake != kNoWaitObject) {
      fds.push_back({static_cast<int>(wake), POLLIN, 0});
    }
    for (InputSource* source : sources) {
      if (source->InputReady()) return;
      if (const WaitObject fd = source->WaitOn(); fd != kNoWaitObject) {
        fds.push_back({static_cast<int>(fd), POLLIN, 0});
      }
      const int64_t recheck = source->RecheckWithinMs();
      if (recheck >= 0) timeout = timeout < 0 ? recheck : std::min(timeout, recheck);
    }
    if (deadline >= 0) {
      const int64_t left = deadline - MonotonicMs();
      if (left <= 0) return;
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    const int rc =
        poll(fds.data(), fds.size(), static_cast<int>(std::min<int64_t>(timeout, 1 << 30)));
    if (rc < 0 && errno != EINTR) {
      // Nothing to wait on that poll accepts: fall back to a short sleep so
      // that the caller's loop still makes progress at its own pace.
      Sleep(std::min<int64_t>(timeout < 0 ? 10 : timeout, 10));
    }
    // A hung-up descriptor stays readable; the source reports that itself,
    // so a loop here always passes through InputReady again.
    for (const pollfd& p : fds) {
      if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return;
    }
  }
}

}  // namespace pellin
