// The request to stop on Windows: the console control handler (Ctrl+C,
// Ctrl+Break, the console window closed, log-off, shut-down) sets the flag
// and an event that every wait blocks on, as a signal does on Linux.
#include "platform/stop_request.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace pellin {
namespace {
std::atomic<bool> stop_flag{false};
std::atomic<int> stop_reason{0};
std::atomic<HANDLE> wake_event{nullptr};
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

void EndAsKilledBy(int /*signal_number*/) noexcept {
  std::fflush(nullptr);
  // What Windows gives a console program that Ctrl+C (or the window's
  // closing) ended: whoever started it sees that it was stopped.
  ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

WaitObject WakeObject() noexcept {
  static std::once_flag made;
  std::call_once(made, [] {
    // Manual reset: it stays set until a wait has looked at the flag.
    wake_event.store(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  });
  const HANDLE event = wake_event.load();
  return event == nullptr ? kNoWaitObject : reinterpret_cast<WaitObject>(event);
}

void Wake() noexcept {
  if (const HANDLE event = wake_event.load(); event != nullptr) SetEvent(event);
}

void DrainWake() noexcept {
  if (const HANDLE event = wake_event.load(); event != nullptr) ResetEvent(event);
}

}  // namespace pellin
