// pellin-plc-sim as a child process serving on a pseudo-terminal behind a
// symbolic link, for tests that use the real line.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace pellin::testing {

class SimProcess {
 public:
  // Starts the simulator with --link at link_path and the extra arguments,
  // and waits (up to 5 s) until the link exists.
  SimProcess(const std::string& program, const std::string& link_path,
             const std::vector<std::string>& extra = {})
      : link_(link_path) {
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      std::vector<std::string> args = {program, "--link", link_path};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    for (int i = 0; i < 500 && !std::filesystem::is_symlink(link_); ++i) usleep(10000);
  }
  ~SimProcess() { Stop(); }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool Running() const { return pid_ > 0 && std::filesystem::is_symlink(link_); }
  // SIGTERM, and the exit status (-1 if it was not running).
  int Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  std::string link_;
  pid_t pid_ = -1;
};

}  // namespace pellin::testing
