#include "platform/stop_request.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>

namespace pellin {
namespace {
// Lock-free atomics are safe to touch from a signal handler.
std::atomic<bool> stop_flag{false};
std::atomic<int> stop_reason{0};
std::atomic<int> wake_read{-1};
std::atomic<int> wake_write{-1};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
}  // namespace

void RequestStop(int reason) noexcept {
  stop_reason.store(reason);
  stop_flag.store(true);
  Wake();
}
bool StopRequested() noexcept { return stop_flag.load(); }
int StopReason() noexcept { return stop_reason.load(); }
void ClearStopRequest() noexcept {
  stop_flag.store(false);
  stop_reason.store(0);
}

void EndAsKilledBy(int signal_number) noexcept {
  std::fflush(nullptr);
  // The program ended in order: there is nothing for a core file to show.
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  std::signal(signal_number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal_number);
  // A signal whose default is not to end the process cannot come here, but
  // should one: the status it would have given.
  _exit(128 + signal_number);
}

WaitObject WakeObject() noexcept {
  // Asked before every wait: once the pipe is made, a load is all it takes.
  if (const int made_fd = wake_read.load(); made_fd >= 0) return made_fd;
  static std::once_flag made;
  std::call_once(made, [] {
    int ends[2];
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return;
    wake_write.store(ends[1]);
    wake_read.store(ends[0]);
  });
  return wake_read.load();
}

void Wake() noexcept {
  const int fd = wake_write.load();
  if (fd < 0) return;
  const int saved_errno = errno;
  const char byte = 1;
  // A full pipe already holds a wake-up; nothing is lost by dropping this one.
  [[maybe_unused]] const ssize_t n = write(fd, &byte, 1);
  errno = saved_errno;
}

void DrainWake() noexcept {
  const int fd = wake_read.load();
  if (fd < 0) return;
  char bytes[64];
  while (read(fd, bytes, sizeof bytes) > 0) {
  }
}

}  // namespace pellin
