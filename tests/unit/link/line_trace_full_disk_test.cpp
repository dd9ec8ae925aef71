// A trace that cannot be written: the file may grow no further, as on a
// full disk. (The limit is the Linux process's RLIMIT_FSIZE, so this case
// has a file of its own, which the Windows build leaves out.)
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <string>

#include "link/line_trace.h"
#include "platform/clock.h"
#include "support/scratch_directory.h"

namespace pellin::testing {
namespace {

// A trace that cannot be written (the file may grow no further, as on a
// full disk) is told once, whatever number of lines fail after it.
TEST(LineTraceFile, AFailingWriteIsToldOnce) {
  ScratchDirectory scratch("pellin-trace-full");
  const std::string path = (scratch.path() / "trace.log").string();
  LineTrace trace;
  ASSERT_EQ(trace.Open(path), "");
  EXPECT_EQ(trace.TakeFailure(), "");
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  const sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
  rlimit limit = saved;
  limit.rlim_cur = 200;
  setrlimit(RLIMIT_FSIZE, &limit);
  const LocalTime wall{2026, 12, 7, 1, 8, 0, 0, 0};
  for (int i = 0; i < 20; ++i) trace.Write(i, wall, 1, '>', "RD DM" + std::to_string(i));
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(trace.TakeFailure(), "Trace " + path + " not written: File too large");
  EXPECT_EQ(trace.TakeFailure(), "");
  trace.Close();
}

}  // namespace
}  // namespace pellin::testing
