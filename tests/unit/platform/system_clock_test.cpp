#include <gtest/gtest.h>
#include <poll.h>

#include <span>

#include "platform/clock.h"
#include "platform/stop_request.h"

namespace pellin {
namespace {

// Whether a wake-up is waiting in the wake pipe.
bool WakeWaiting() {
  pollfd wake{static_cast<int>(WakeObject()), POLLIN, 0};
  return poll(&wake, 1, 0) == 1;
}

// A signal interrupts any wait it comes during; the wake pipe is for one
// that comes just before a wait blocks. Only a wait that may be long
// watches it (and drains it once it has woken it): a short one ends soon
// enough on its own, and leaves the wake-up to the next long wait.
TEST(SystemClockTest, OnlyAWaitThatMayBeLongWatchesTheWakePipe) {
  SystemClock clock;
  ASSERT_NE(WakeObject(), kNoWaitObject);
  DrainWake();
  Wake();
  ASSERT_TRUE(WakeWaiting());
  const std::span<InputSource* const> nothing;
  clock.WaitForInput(kUnwatchedWakeLimitMs / 4, nothing);
  EXPECT_TRUE(WakeWaiting());
  clock.WaitForInput(kUnwatchedWakeLimitMs * 3, nothing);
  EXPECT_FALSE(WakeWaiting());
}

}  // namespace
}  // namespace pellin
