// The one way a test or a benchmark sends a signal.
//
// Tests run as root in CI, where kill(-1, ...) ends every process on the
// machine and kill(0, ...) the test runner's own group. So a signal goes
// only to a process this process started and has not yet reaped: the pid
// must be above 0 and waitid() must know it as a child of ours that is
// still running. A pid that is not ours is refused with a reason; a child
// that has already ended is left alone (its pid cannot have been reused
// while it waits to be reaped, so there is nothing to stop).
//
// Nothing else in tests/ or bench/ calls kill().
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#if __has_include(<gtest/gtest.h>)
#include <gtest/gtest.h>
#define PELLIN_CHILD_SIGNAL_HAS_GTEST 1
#endif

namespace pellin::testing {

enum class ChildState { kLive, kEnded, kNotOurs };

// What waitid() says of pid, without reaping it.
inline ChildState StateOfChild(pid_t pid) {
  if (pid <= 0) return ChildState::kNotOurs;
  siginfo_t info{};
  for (;;) {
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      return info.si_pid == pid ? ChildState::kEnded : ChildState::kLive;
    }
    if (errno != EINTR) return ChildState::kNotOurs;
  }
}

struct SignalOutcome {
  bool sent = false;
  std::string refusal;  // set when the pid was not one we may signal
};

// Sends signal_number to pid, or to the process group that pid leads when
// whole_group is set (a child that made its own session, as a program on
// its own terminal does: the group is it and what it started).
inline SignalOutcome SendToChild(pid_t pid, int signal_number, bool whole_group = false) {
  SignalOutcome outcome;
  if (pid <= 0) {
    outcome.refusal = "refused to signal pid " + std::to_string(pid) + ": not a process we started";
    return outcome;
  }
  switch (StateOfChild(pid)) {
    case ChildState::kEnded:
      return outcome;
    case ChildState::kNotOurs:
      outcome.refusal =
          "refused to signal pid " + std::to_string(pid) + ": not a child of this process";
      return outcome;
    case ChildState::kLive:
      break;
  }
  pid_t target = pid;
  if (whole_group) {
    if (getpgid(pid) != pid || getpgid(0) == pid) {
      outcome.refusal = "refused to signal the group of pid " + std::to_string(pid) +
                        ": it does not lead a group of its own";
      return outcome;
    }
    target = -pid;
  }
  if (::kill(target, signal_number) == 0) {
    outcome.sent = true;
  } else if (errno != ESRCH) {
    outcome.refusal = "kill(" + std::to_string(target) + "): " + std::strerror(errno);
  }
  return outcome;
}

// Whether pid, a child of ours, is stopped (SIGSTOP, SIGTSTP and the like)
// by the end of timeout. The stop is only looked at, not taken (WNOWAIT),
// and a child that has ended is not stopped: false at once.
inline bool WaitUntilChildStopped(pid_t pid, std::chrono::milliseconds timeout) {
  if (pid <= 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOHANG | WNOWAIT) == 0) {
      if (info.si_pid == pid) return info.si_code == CLD_STOPPED;
    } else if (errno != EINTR) {
      return false;  // not a child of ours
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The kernel tells of a stop only through SIGCHLD, which is the test
    // runner's to handle; looking again every few milliseconds is as good,
    // and how long the looks take cannot change the answer, only the
    // deadline can.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Waits, up to a deadline, for pid to end and reaps it. True once it is
// reaped, or when it is not a child of ours (nothing left to wait for).
inline bool ReapChild(pid_t pid, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const pid_t ended = waitpid(pid, nullptr, WNOHANG);
    if (ended == pid || (ended < 0 && errno != EINTR)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

#ifdef PELLIN_CHILD_SIGNAL_HAS_GTEST
// As SendToChild; a refusal fails the test. Returns whether it was sent.
inline bool SignalChild(pid_t pid, int signal_number) {
  const SignalOutcome outcome = SendToChild(pid, signal_number);
  if (!outcome.refusal.empty()) ADD_FAILURE() << outcome.refusal;
  return outcome.sent;
}

inline bool SignalChildGroup(pid_t leader, int signal_number) {
  const SignalOutcome outcome = SendToChild(leader, signal_number, true);
  if (!outcome.refusal.empty()) ADD_FAILURE() << outcome.refusal;
  return outcome.sent;
}
#endif

}  // namespace pellin::testing
