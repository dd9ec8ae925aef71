// pellin-plc-sim as a child process serving on a pseudo-terminal behind a
// symbolic link, for tests that use the real line.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child_signal.h"

namespace pellin::testing {

class SimProcess {
 public:
  // Starts the simulator with --link at link_path and the extra arguments,
  // and waits until the link exists, the simulator has ended, or patience
  // runs out. Running() tells which.
  SimProcess(const std::string& program, const std::string& link_path,
             const std::vector<std::string>& extra = {},
             std::chrono::milliseconds patience = std::chrono::seconds(10))
      : link_(link_path) {
    // Prepared before fork: after it, the child makes only async-signal-safe
    // calls.
    std::vector<std::string> args = {program, "--link", link_path};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (pid_ < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!std::filesystem::is_symlink(link_) && StateOfChild(pid_) == ChildState::kLive &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~SimProcess() { Stop(); }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // The simulator's process, a child of this one; -1 if it could not be
  // started or has been stopped.
  pid_t Pid() const { return pid_; }
  // Started, still there, and serving behind its link.
  bool Running() const {
    return pid_ > 0 && StateOfChild(pid_) == ChildState::kLive &&
           std::filesystem::is_symlink(link_);
  }
  // SIGTERM, and the exit status (128 + n for death by signal n; -1 if it
  // was never started or has been stopped before).
  int Stop() {
    if (pid_ <= 0) return -1;
#ifdef PELLIN_CHILD_SIGNAL_HAS_GTEST
    SignalChild(pid_, SIGTERM);
#else
    SendToChild(pid_, SIGTERM);
#endif
    int status = 0;
    pid_t waited;
    do {
      waited = waitpid(pid_, &status, 0);
    } while (waited < 0 && errno == EINTR);
    pid_ = -1;
    if (waited < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  std::string link_;
  pid_t pid_ = -1;
};

}  // namespace pellin::testing
