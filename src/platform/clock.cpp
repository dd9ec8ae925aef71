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
  BeforeBlocking(ms);
  // A stop ends the sleep, as it ends every other wait: once it is
  // requested the program only unwinds (its Esc is latched, the line is
  // quiet), so there is no pacing left to keep.
  for (;;) {
    if (StopRequested()) return;
    const int64_t left = deadline - MonotonicMs();
    if (left <= 0) return;
    pollfd wake{static_cast<int>(WakeObject()), POLLIN, 0};
    const int rc = poll(&wake, 1, static_cast<int>(std::min<int64_t>(left, 1 << 30)));
    // Drained only once it has woken us (see stop_request.h).
    if (rc > 0) DrainWake();
  }
}

void SystemClock::WaitForInput(int64_t ms, std::span<InputSource* const> sources) {
  const int64_t deadline = ms < 0 ? -1 : MonotonicMs() + ms;
  // The wake pipe and each source's descriptor, and which source each
  // descriptor after the wake pipe's belongs to. A wait has two or three;
  // they live on the stack, so that a screen waiting for every reply does
  // not go to the heap for each wait.
  constexpr size_t kOnStack = 8;
  pollfd stack_fds[kOnStack];
  InputSource* stack_watched[kOnStack];
  std::vector<pollfd> heap_fds;
  std::vector<InputSource*> heap_watched;
  if (sources.size() + 1 > kOnStack) {
    heap_fds.resize(sources.size() + 1);
    heap_watched.resize(sources.size());
  }
  pollfd* const fds = heap_fds.empty() ? stack_fds : heap_fds.data();
  InputSource** const watched = heap_watched.empty() ? stack_watched : heap_watched.data();
  for (;;) {
    // The order matters (see stop_request.h): the flags are looked at
    // first, and the wake pipe, which a signal writes to after raising its
    // flag, is watched by the poll below and drained only when it has woken
    // it, before the flags are looked at again.
    if (StopRequested()) return;
    int64_t timeout = -1;
    // fds[0] is the wake pipe's place; the sources' descriptors follow.
    size_t count = 1;
    for (InputSource* source : sources) {
      if (source->InputReady()) return;
      if (const WaitObject fd = source->WaitOn(); fd != kNoWaitObject) {
        watched[count - 1] = source;
        fds[count++] = {static_cast<int>(fd), POLLIN, 0};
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
    // A signal interrupts the poll itself; the pipe is there for one that
    // lands between the look at the flags and the poll. A short poll need
    // not watch it: such a signal is seen when it ends, soon enough, and a
    // screen that waits for reply after reply saves a descriptor each time.
    const WaitObject wake = WakeObject();
    const bool watch_wake =
        wake != kNoWaitObject && (timeout < 0 || timeout > kUnwatchedWakeLimitMs);
    if (watch_wake) fds[0] = {static_cast<int>(wake), POLLIN, 0};
    const size_t skip = watch_wake ? 0 : 1;
    if (timeout != 0) BeforeBlocking(left);
    const int rc =
        poll(fds + skip, count - skip, static_cast<int>(std::min<int64_t>(timeout, 1 << 30)));
    if (rc < 0 && errno != EINTR) {
      // Nothing to wait on that poll accepts: fall back to a short sleep so
      // that the caller's loop still makes progress at its own pace.
      Sleep(std::min<int64_t>(timeout < 0 ? 10 : timeout, 10));
      continue;
    }
    if (rc < 0) continue;
    if (watch_wake && fds[0].revents != 0) DrainWake();
    // Each source hears what the poll found on its descriptor, so that a
    // look right after the wait need not ask the system again.
    for (size_t i = 1; i < count; ++i) watched[i - 1]->WaitSaw(fds[i].revents != 0);
    // A hung-up descriptor stays readable; the source reports that itself,
    // so a loop here always passes through InputReady again.
    for (size_t i = skip; i < count; ++i) {
      if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) return;
    }
  }
}

}  // namespace pellin
