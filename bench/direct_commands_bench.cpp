// The CPU the Direct Commands screen costs while nobody types and the
// device is idle: the real program on a pseudo-terminal, against
// pellin-plc-sim on a second one, left on that screen for ten seconds.
//
// Shown as user + system time over wall time, next to a yardstick measured
// in the same run: a loop that sleeps 1 ms between polls, which is what the
// screen would cost if it slept blind instead of waiting on the port and
// the keyboard.
//
// The program is found beside the simulator in the build tree, or named by
// PELLIN_TOOL_PATH.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr auto kMeasured = std::chrono::seconds(10);
constexpr auto kPatience = std::chrono::seconds(15);

std::string ToolPath() {
  if (const char* path = std::getenv("PELLIN_TOOL_PATH")) return path;
  std::string sim = PELLIN_PLC_SIM_PATH;
  const size_t cut = sim.rfind("/sim/");
  return cut == std::string::npos ? "" : sim.substr(0, cut) + "/src/app/pellin-service-tool";
}

// CPU seconds a process has used, user and system together, from the
// clock ticks of /proc/<pid>/stat (for all its threads).
double ProcessCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The same to the nanosecond, from the scheduler's count of the time the
// program's (single) thread ran; the ticks above are 10 ms coarse, which is
// 0.1 % of ten seconds.
double ProcessRunSeconds(pid_t pid) {
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long ns = 0;
  return schedstat >> ns ? static_cast<double>(ns) / 1e9 : 0;
}

double ThreadCpuSeconds() {
  struct timespec ts {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// What the program has written, with the terminal's control sequences
// taken out, so that its texts can be looked for.
class ScreenText {
 public:
  void Add(const char* bytes, size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < n; ++i) {
      const char c = bytes[i];
      switch (state_) {
        case State::kText:
          if (c == '\x1b') {
            state_ = State::kEscape;
          } else if (static_cast<unsigned char>(c) >= ' ') {
            text_.push_back(c);
          }
          break;
        case State::kEscape:
          state_ = c == '[' ? State::kCsi : c == ']' ? State::kOsc : c == '(' || c == ')' ? State::kCharset : State::kText;
          break;
        case State::kCsi:
          if (c >= '@' && c <= '~') state_ = State::kText;
          break;
        case State::kOsc:
          if (c == '\a' || c == '\\') state_ = State::kText;
          break;
        case State::kCharset:
          state_ = State::kText;
          break;
      }
    }
    if (text_.size() > 1 << 20) text_.erase(0, text_.size() - (1 << 19));
  }
  bool Contains(const std::string& text, size_t from) {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_.find(text, from) != std::string::npos;
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_.size();
  }

 private:
  enum class State { kText, kEscape, kCsi, kOsc, kCharset };
  std::mutex mutex_;
  std::string text_;
  State state_ = State::kText;
};

class Session {
 public:
  bool Start(std::string& error) {
    char dir_template[] = "/tmp/pellin-bench.XXXXXX";
    if (mkdtemp(dir_template) == nullptr) return Fail(error, "no temporary directory");
    dir_ = dir_template;
    link_ = dir_ + "/com1";
    sim_ = fork();
    if (sim_ == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      execl(PELLIN_PLC_SIM_PATH, PELLIN_PLC_SIM_PATH, "--link", link_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto deadline = SteadyClock::now() + kPatience;
    struct stat st {};
    while (lstat(link_.c_str(), &st) != 0) {
      if (SteadyClock::now() > deadline) return Fail(error, "the simulator did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string tool = ToolPath();
    if (access(tool.c_str(), X_OK) != 0) return Fail(error, "no program at " + tool);
    struct winsize size {};
    size.ws_row = 25;
    size.ws_col = 80;
    tool_ = forkpty(&master_, nullptr, nullptr, &size);
    if (tool_ < 0) return Fail(error, "no pseudo-terminal");
    if (tool_ == 0) {
      setenv("TERM", "xterm-256color", 1);
      setenv("PELLIN_COM1", link_.c_str(), 1);
      execl(tool.c_str(), tool.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    reader_ = std::thread([this] {
      char buffer[4096];
      while (!stop_) {
        struct pollfd ready {
          master_, POLLIN, 0
        };
        if (poll(&ready, 1, 50) <= 0) continue;
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) break;
        screen_.Add(buffer, static_cast<size_t>(n));
      }
    });
    return true;
  }

  // Waits for a text written after the last one waited for, then types.
  bool When(const std::string& text, const std::string& keys) {
    const auto deadline = SteadyClock::now() + kPatience;
    while (!screen_.Contains(text, mark_)) {
      if (SteadyClock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    mark_ = screen_.Size();
    return keys.empty() || write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  }

  pid_t Tool() const { return tool_; }

  ~Session() {
    if (tool_ > 0) {
      // Esc back to the menu, then Quit; a stop signal if that does not end it.
      When("", "\x1b");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      When("", "0\r");
      if (!Reap(tool_, std::chrono::seconds(5))) {
        kill(tool_, SIGTERM);
        Reap(tool_, std::chrono::seconds(5));
      }
    }
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) close(master_);
    if (sim_ > 0) {
      kill(sim_, SIGTERM);
      Reap(sim_, std::chrono::seconds(5));
    }
    if (!dir_.empty()) {
      unlink(link_.c_str());
      rmdir(dir_.c_str());
    }
  }

 private:
  static bool Fail(std::string& error, const std::string& text) {
    error = text;
    return false;
  }
  static bool Reap(pid_t pid, std::chrono::seconds patience) {
    const auto deadline = SteadyClock::now() + patience;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (SteadyClock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  std::string dir_, link_;
  pid_t sim_ = -1, tool_ = -1;
  int master_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  ScreenText screen_;
  size_t mark_ = 0;
};

// The yardstick: poll a descriptor that never has input, sleeping 1 ms
// between looks, for as long as the program is measured.
double YardstickCpuPercent(std::chrono::seconds duration) {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  const auto wall_start = SteadyClock::now();
  const double cpu_start = ThreadCpuSeconds();
  while (SteadyClock::now() - wall_start < duration) {
    struct pollfd look {
      fds[0], POLLIN, 0
    };
    poll(&look, 1, 0);
    struct timespec ms {
      0, 1'000'000
    };
    nanosleep(&ms, nullptr);
  }
  const double cpu = ThreadCpuSeconds() - cpu_start;
  const double wall = std::chrono::duration<double>(SteadyClock::now() - wall_start).count();
  close(fds[0]);
  close(fds[1]);
  return 100.0 * cpu / wall;
}

void BM_DirectCommandsIdleCpu(benchmark::State& state) {
  for (auto _ : state) {
    Session session;
    std::string error;
    if (!session.Start(error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    if (!session.When("Port Number", "\r") || !session.When("Operator Name", "Bench\r") ||
        !session.When("[0..6]", "1\r") || !session.When("esc to quit", "")) {
      state.SkipWithError("the program did not reach the Direct Commands screen");
      return;
    }
    // Settled: the opening's pauses are over, the status polling runs.
    std::this_thread::sleep_for(std::chrono::seconds(1));

    double yardstick = 0;
    std::thread measure_yardstick([&yardstick] { yardstick = YardstickCpuPercent(kMeasured); });
    const auto wall_start = SteadyClock::now();
    const double cpu_start = ProcessCpuSeconds(session.Tool());
    const double run_start = ProcessRunSeconds(session.Tool());
    std::this_thread::sleep_for(kMeasured);
    const double cpu = ProcessCpuSeconds(session.Tool()) - cpu_start;
    const double run = ProcessRunSeconds(session.Tool()) - run_start;
    const double wall = std::chrono::duration<double>(SteadyClock::now() - wall_start).count();
    measure_yardstick.join();

    const double tool = 100.0 * run / wall;
    state.SetIterationTime(wall);
    state.counters["screen_cpu_percent"] = tool;
    state.counters["screen_cpu_percent_ticks"] = 100.0 * cpu / wall;
    state.counters["yardstick_1ms_cpu_percent"] = yardstick;
    state.counters["screen_over_yardstick"] = yardstick > 0 ? tool / yardstick : 0;
  }
}
BENCHMARK(BM_DirectCommandsIdleCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
