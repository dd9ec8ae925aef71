#include "platform/stop_request.h"

#include <atomic>
#include <csignal>

namespace pellin {
namespace {
// Lock-free atomics are safe to touch from a signal handler.
std::atomic<bool> stop_flag{false};
std::atomic<int> stop_reason{0};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
}  // namespace

void RequestStop(int reason) noexcept {
  stop_reason.store(reason);
  stop_flag.store(true);
}
bool StopRequested() noexcept { return stop_flag.load(); }
int StopReason() noexcept { return stop_reason.load(); }
void ClearStopRequest() noexcept {
  stop_flag.store(false);
  stop_reason.store(0);
}

}  // namespace pellin
