// A program run to its end with a deadline, in a process group of its own
// (a browser starts helpers), its output to files. Past the deadline the
// group is ended through the one checked signal helper.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/child_signal.h"

namespace pellin::testing {

struct Finished {
  bool inTime = false;
  int status = -1;  // the exit status; 128 + n for a death by signal n
};

inline Finished RunProgram(std::vector<std::string> args, const std::filesystem::path& out,
                           const std::filesystem::path& err, std::chrono::seconds patience) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string outName = out.string(), errName = err.string();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int o = open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, STDOUT_FILENO);
    dup2(e, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Finished finished;
  if (pid < 0) return finished;
  setpgid(pid, pid);  // as the child does: whichever runs first
  const auto deadline = std::chrono::steady_clock::now() + patience;
  int status = 0;
  for (;;) {
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) {
      finished.inTime = true;
      finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return finished;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  SignalChildGroup(pid, SIGKILL);
  ReapChild(pid, std::chrono::seconds(10));
  return finished;
}

}  // namespace pellin::testing
