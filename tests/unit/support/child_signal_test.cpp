// The one checked way tests send signals: only to a live child of ours.
//
// What would be sent if a refusal ever let a signal through is SIGURG,
// which every process ignores unless it asked for it: a broken helper then
// fails this test and harms nothing else on the machine. Whether it was
// sent is seen without waiting: the test process keeps SIGURG blocked, so a
// SIGURG that reaches it stays pending where sigpending() shows it, from
// the moment the sender's call returns. Pid 0 stands for the sender's own
// group, the test process included; pid -1 for every process but the
// sender, and getppid() for the sender's parent, so those two are tried
// from a child of the test process, which they would then reach.
#include "support/child_signal.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pellin::testing {
namespace {

using namespace std::chrono_literals;
constexpr int kHarmless = SIGURG;
constexpr auto kPatience = 10s;

class ChildSignal : public ::testing::Test {
 protected:
  void SetUp() override {
    sigset_t harmless;
    sigemptyset(&harmless);
    sigaddset(&harmless, kHarmless);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &harmless, &previous_mask_), 0);
    TakeHarmless();
  }
  void TearDown() override {
    TakeHarmless();
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
    for (pid_t child : children_) {
      SendToChild(child, SIGKILL);
      while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }

  static bool HarmlessPending() {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, kHarmless) == 1;
  }
  // Takes a pending SIGURG, if there is one.
  static void TakeHarmless() {
    sigset_t harmless;
    sigemptyset(&harmless);
    sigaddset(&harmless, kHarmless);
    const timespec now{0, 0};
    while (sigtimedwait(&harmless, nullptr, &now) == kHarmless) {
    }
  }

  // A child that waits to be signalled; reaped in TearDown unless the test
  // reaps it.
  pid_t StartSleeper() {
    const pid_t child = fork();
    if (child == 0) {
      for (;;) pause();
    }
    if (child > 0) children_.push_back(child);
    return child;
  }
  // The wait status of a child the test has started and now reaps.
  int Reap(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    std::erase(children_, child);
    return status;
  }
  // As Reap, for a child that should end by itself by the end of timeout;
  // nullopt if it has not (TearDown then ends it).
  std::optional<int> ReapWithin(pid_t child, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      const pid_t waited = waitpid(child, &status, WNOHANG);
      if (waited == child) {
        std::erase(children_, child);
        return status;
      }
      if (waited < 0 && errno != EINTR) return std::nullopt;
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(2ms);
    }
  }
  // Runs what in a child of this process, which exits with what returns;
  // the exit code, once the child has ended.
  int InChild(const std::function<int()>& what) {
    const pid_t child = fork();
    if (child == 0) _exit(what());
    if (child < 0) return -1;
    children_.push_back(child);
    const int status = Reap(child);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // How many failures the statement reports.
  static int FailuresIn(const std::function<void()>& statement) {
    ::testing::TestPartResultArray results;
    {
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      statement();
    }
    return results.size();
  }

  sigset_t previous_mask_{};
  std::vector<pid_t> children_;
};

TEST_F(ChildSignal, RefusesPidZeroAndMinusOneAndSendsNothing) {
  bool sent = true;
  EXPECT_NONFATAL_FAILURE(sent = SignalChild(0, kHarmless), "refused to signal pid 0");
  EXPECT_FALSE(sent);
  EXPECT_NONFATAL_FAILURE(sent = SignalChildGroup(0, kHarmless), "refused to signal pid 0");
  EXPECT_FALSE(sent);
  // Pid 0, had it been signalled, is this process's own group, us included.
  EXPECT_FALSE(HarmlessPending());

  EXPECT_NONFATAL_FAILURE(sent = SignalChild(-1, kHarmless), "refused to signal pid -1");
  EXPECT_FALSE(sent);
  EXPECT_NONFATAL_FAILURE(sent = SignalChildGroup(-1, kHarmless), "refused to signal pid -1");
  EXPECT_FALSE(sent);
  // Pid -1 is everyone but the sender: tried from a child, it would reach
  // us.
  EXPECT_EQ(InChild([] {
              const SignalOutcome outcome = SendToChild(-1, kHarmless);
              return outcome.sent || outcome.refusal.empty() ? 1 : 0;
            }),
            0);
  EXPECT_FALSE(HarmlessPending());
}

TEST_F(ChildSignal, RefusesAProcessThatIsNotOurChild) {
  bool sent = true;
  EXPECT_NONFATAL_FAILURE(sent = SignalChild(getppid(), kHarmless), "not a child of this process");
  EXPECT_FALSE(sent);
  EXPECT_NONFATAL_FAILURE(sent = SignalChild(1, kHarmless), "not a child of this process");
  EXPECT_FALSE(sent);
  EXPECT_NONFATAL_FAILURE(sent = SignalChildGroup(1, kHarmless), "not a child of this process");
  EXPECT_FALSE(sent);
  // Our own parent is seen from a child of ours: it asks to signal us.
  EXPECT_EQ(InChild([] {
              const SignalOutcome outcome = SendToChild(getppid(), kHarmless);
              return outcome.sent || outcome.refusal.find("not a child") == std::string::npos ? 1
                                                                                              : 0;
            }),
            0);
  EXPECT_FALSE(HarmlessPending());
}

TEST_F(ChildSignal, ALiveChildGetsTheSignal) {
  const pid_t child = StartSleeper();
  ASSERT_GT(child, 0);
  bool sent = false;
  EXPECT_EQ(FailuresIn([&] { sent = SignalChild(child, SIGTERM); }), 0);
  EXPECT_TRUE(sent);
  const int status = Reap(child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  // Reaped, the pid is no longer ours to signal.
  EXPECT_NONFATAL_FAILURE(sent = SignalChild(child, kHarmless), "not a child of this process");
  EXPECT_FALSE(sent);
}

TEST_F(ChildSignal, AnEndedChildNotYetReapedIsLeftAlone) {
  const pid_t child = fork();
  if (child == 0) _exit(7);
  ASSERT_GT(child, 0);
  children_.push_back(child);
  // Until it has ended, without reaping it.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(StateOfChild(child), ChildState::kEnded);
  bool sent = true;
  EXPECT_EQ(FailuresIn([&] { sent = SignalChild(child, SIGKILL); }), 0);
  EXPECT_FALSE(sent);
  const SignalOutcome outcome = SendToChild(child, SIGKILL);
  EXPECT_FALSE(outcome.sent);
  EXPECT_EQ(outcome.refusal, "");
  const int status = Reap(child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
}

TEST_F(ChildSignal, AGroupGoesOnlyToAChildThatLeadsOne) {
  // A child in our own group: signalling its group would signal us.
  const pid_t member = StartSleeper();
  ASSERT_GT(member, 0);
  bool sent = true;
  EXPECT_NONFATAL_FAILURE(sent = SignalChildGroup(member, kHarmless), "does not lead a group");
  EXPECT_FALSE(sent);
  EXPECT_FALSE(HarmlessPending());

  // A child that leads a group of its own, with a child of its own in it
  // that reports how it ended through the leader's exit code.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t leader = fork();
  if (leader == 0) {
    setpgid(0, 0);
    signal(SIGTERM, SIG_IGN);
    const pid_t self = getpid();
    const pid_t grandchild = fork();
    if (grandchild == 0) {
      // Gone with the leader, should the test end before it signals them.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != self) _exit(3);
      signal(SIGTERM, SIG_DFL);
      // Ready only now: a SIGTERM that came while it was still ignored
      // would be lost.
      if (write(ready[1], "x", 1) != 1) _exit(2);
      for (;;) pause();
    }
    int status = 0;
    while (waitpid(grandchild, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM ? 0 : 1);
  }
  ASSERT_GT(leader, 0);
  children_.push_back(leader);
  close(ready[1]);
  setpgid(leader, leader);  // whichever of us comes first
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the leader did not start its child";
  close(ready[0]);
  EXPECT_EQ(FailuresIn([&] { sent = SignalChildGroup(leader, SIGTERM); }), 0);
  EXPECT_TRUE(sent);
  const std::optional<int> status = ReapWithin(leader, kPatience);
  ASSERT_TRUE(status.has_value()) << "the leader's child did not get the signal";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_FALSE(HarmlessPending());
}

TEST_F(ChildSignal, WaitsUntilAChildIsStopped) {
  const pid_t child = StartSleeper();
  ASSERT_GT(child, 0);
  ASSERT_TRUE(SignalChild(child, SIGSTOP));
  EXPECT_TRUE(WaitUntilChildStopped(child, kPatience));
  // Looked at, not taken: it is still there to be seen.
  EXPECT_TRUE(WaitUntilChildStopped(child, 0ms));
  ASSERT_TRUE(SignalChild(child, SIGKILL));
  const int status = Reap(child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

TEST_F(ChildSignal, AChildThatIsNotStoppedIsNotSeenStopped) {
  // Running: it cannot stop by itself, so a short wait gives the answer.
  const pid_t child = StartSleeper();
  ASSERT_GT(child, 0);
  EXPECT_FALSE(WaitUntilChildStopped(child, 20ms));
  // Ended: no.
  ASSERT_TRUE(SignalChild(child, SIGKILL));
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(WaitUntilChildStopped(child, kPatience));
  Reap(child);
  // Not ours: no.
  EXPECT_FALSE(WaitUntilChildStopped(getppid(), 0ms));
  EXPECT_FALSE(WaitUntilChildStopped(-1, 0ms));
}

}  // namespace
}  // namespace pellin::testing
