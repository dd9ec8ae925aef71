// The CPU two screens of the real program cost, each run on a
// pseudo-terminal against pellin-plc-sim on a second one, nobody typing,
// next to a yardstick measured in the same run. The program's CPU is the
// scheduler's count of the time its threads ran.
//
// Direct Commands (menu key 1), the device idle, over ten seconds: shown as
// CPU time over wall time. Its yardstick is a loop that sleeps 1 ms between polls,
// which is what the screen would cost if it slept blind instead of waiting
// on the port and the keyboard. Beside it, how often the screen wakes up at
// rest (the times the scheduler switched it in, voluntarily or not, from
// /proc), against the same loop's wake-ups over the same seconds; and, where
// strace can be run, the system calls it makes a second at rest, counted
// over five seconds after the measurement (strace slows what it counts, so
// it stays out of the figures above):
//   screen_wakeups_per_s, yardstick_1ms_wakeups_per_s, wakeups_over_yardstick
//   screen_syscalls_per_s
//
// Monitor Flags (menu key 2): the one screen that keeps the line busy on its
// own, reading a screenful of relays and words over and over. Its CPU is
// counted with the commands it sent (from its simulator's log), over twenty
// seconds cut into five windows. Its yardstick, in a thread of this process
// over the same windows: a client that sends the very same reads to a
// simulator of its own, writing each command and blocking until the reply
// line is complete, which is the least a program can spend on that traffic
// (it draws nothing). Both are paced by the line, so they send about as many
// commands a second. Reported:
//   screen_cpu_percent, yardstick_cpu_percent   CPU time over wall time
//   screen_commands_per_s, yardstick_commands_per_s
//   screen_cpu_us_per_command, yardstick_cpu_us_per_command
//   screen_over_yardstick       the screen's CPU over the yardstick's, the
//                               median window's, with _min and _max beside
//   per_command_over_yardstick  the same per command, the median window's
//   screen_syscalls_per_command, yardstick_syscalls_per_command
//                               system calls per command, counted by strace
//                               attached to the program (all its threads)
//                               and to the yardstick's thread for one more
//                               window after the five (tracing slows both,
//                               so that window counts for nothing else);
//                               left out when strace is not installed
//
// The program is found beside the simulator in the build tree, or named by
// PELLIN_TOOL_PATH.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cpu_time.h"
#include "link/registers.h"
#include "support/child_signal.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr auto kMeasured = std::chrono::seconds(10);
constexpr auto kPatience = std::chrono::seconds(15);
constexpr auto kStraced = std::chrono::seconds(5);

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

// The same to the nanosecond, from the scheduler's count of the time each
// of the program's threads ran; the ticks above are 10 ms coarse, which is
// 0.1 % of ten seconds.
double ProcessRunSeconds(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return 0;
  unsigned long long total_ns = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream schedstat(tasks + "/" + entry->d_name + "/schedstat");
    unsigned long long ns = 0;
    if (schedstat >> ns) total_ns += ns;
  }
  closedir(dir);
  return static_cast<double>(total_ns) / 1e9;
}

// How often the scheduler has switched a process's threads in after they
// gave the processor up (a wait) or had it taken (voluntary and
// involuntary context switches, from /proc/<pid>/task/*/status).
int64_t ProcessContextSwitches(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return 0;
  int64_t total = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream status(tasks + "/" + entry->d_name + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.find("ctxt_switches:") == std::string::npos) continue;
      total += std::stoll(line.substr(line.find(':') + 1));
    }
  }
  closedir(dir);
  return total;
}

// Asks a child of ours to end, harder if it will not; what went wrong, or "".
std::string EndChild(pid_t pid) {
  if (pid <= 0) return "";
  for (int signal_number : {SIGTERM, SIGKILL}) {
    const pellin::testing::SignalOutcome outcome = pellin::testing::SendToChild(pid, signal_number);
    if (!outcome.refusal.empty()) return outcome.refusal;
    if (pellin::testing::ReapChild(pid, std::chrono::seconds(5))) return "";
  }
  return "pid " + std::to_string(pid) + " did not end";
}

// The system calls a process makes over an interval, counted by strace
// attached to it (-c -f); -1 when strace cannot be run or attach.
int64_t SystemCallsOver(pid_t pid, std::chrono::seconds interval) {
  std::string dir_template =
      (std::filesystem::temp_directory_path() / "pellin-strace.XXXXXX").string();
  if (mkdtemp(dir_template.data()) == nullptr) return -1;
  const std::string summary = dir_template + "/summary";
  const pid_t tracer = fork();
  if (tracer < 0) {
    rmdir(dir_template.c_str());
    return -1;
  }
  if (tracer == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    const std::string target = std::to_string(pid);
    execlp("strace", "strace", "-c", "-f", "-o", summary.c_str(), "-p", target.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(interval);
  // strace writes its summary when interrupted, and detaches.
  int64_t calls = -1;
  if (pellin::testing::SendToChild(tracer, SIGINT).sent) {
    pellin::testing::ReapChild(tracer, std::chrono::seconds(5));
    std::ifstream table(summary);
    std::string line;
    while (std::getline(table, line)) {
      // "100.00    0.005609           4      1214           total"
      std::istringstream fields(line);
      std::vector<std::string> words;
      for (std::string word; fields >> word;) words.push_back(word);
      if (words.size() >= 5 && words.back() == "total") calls = std::stoll(words[3]);
    }
  }
  EndChild(tracer);
  unlink(summary.c_str());
  rmdir(dir_template.c_str());
  return calls;
}

// pellin-plc-sim on a pseudo-terminal in a directory of its own, with its
// log there when asked for.
class Simulator {
 public:
  bool Start(bool with_log, std::string& error) {
    std::string dir_template =
        (std::filesystem::temp_directory_path() / "pellin-bench.XXXXXX").string();
    if (mkdtemp(dir_template.data()) == nullptr) return Fail(error, "no temporary directory");
    dir_ = dir_template;
    link_ = dir_ + "/com1";
    if (with_log) log_ = dir_ + "/plc.log";
    pid_ = fork();
    if (pid_ < 0) return Fail(error, "cannot fork the simulator");
    if (pid_ == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      if (log_.empty()) {
        execl(PELLIN_PLC_SIM_PATH, PELLIN_PLC_SIM_PATH, "--link", link_.c_str(),
              static_cast<char*>(nullptr));
      } else {
        execl(PELLIN_PLC_SIM_PATH, PELLIN_PLC_SIM_PATH, "--link", link_.c_str(), "--log",
              log_.c_str(), static_cast<char*>(nullptr));
      }
      _exit(127);
    }
    const auto deadline = SteadyClock::now() + kPatience;
    struct stat st {};
    while (lstat(link_.c_str(), &st) != 0) {
      if (SteadyClock::now() > deadline) return Fail(error, "the simulator did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Stops the simulator; what went wrong, or "".
  std::string Stop() {
    const std::string problems = EndChild(pid_);
    pid_ = -1;
    if (!log_.empty()) unlink(log_.c_str());
    if (!dir_.empty()) {
      unlink(link_.c_str());
      rmdir(dir_.c_str());
      dir_.clear();
    }
    return problems;
  }
  ~Simulator() {
    const std::string problems = Stop();
    if (!problems.empty()) std::fprintf(stderr, "direct_commands_bench: %s\n", problems.c_str());
  }

  const std::string& Link() const { return link_; }
  const std::string& Log() const { return log_; }

 private:
  static bool Fail(std::string& error, const std::string& text) {
    error = text;
    return false;
  }
  std::string dir_, link_, log_;
  pid_t pid_ = -1;
};

// Counts the commands in a simulator's log ("   3.204167 > ST 1908"), from
// where the last count ended; the log is written a whole line at a time.
class CommandCounter {
 public:
  explicit CommandCounter(const std::string& path) : path_(path) {}
  int64_t CountNew() {
    std::ifstream log(path_, std::ios::binary);
    log.seekg(static_cast<std::streamoff>(offset_));
    std::string line;
    int64_t commands = 0;
    while (std::getline(log, line)) {
      if (log.eof()) break;  // no newline yet: a line still being written
      offset_ += line.size() + 1;
      const size_t mark = line.find_first_not_of(" 0123456789.");
      if (mark != std::string::npos && line[mark] == '>') ++commands;
    }
    return commands;
  }

 private:
  std::string path_;
  size_t offset_ = 0;
};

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
          state_ = c == '['               ? State::kCsi
                   : c == ']'             ? State::kOsc
                   : c == '(' || c == ')' ? State::kCharset
                                          : State::kText;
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
    if (text_.size() > 1 << 20) {
      const size_t cut = text_.size() - (1 << 19);
      text_.erase(0, cut);
      dropped_ += cut;
    }
  }
  // Positions count from the first byte ever written, so that a mark stays
  // good when the front of the text is dropped.
  bool Contains(const std::string& text, size_t from) {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t start = from > dropped_ ? from - dropped_ : 0;
    return text_.find(text, start) != std::string::npos;
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_ + text_.size();
  }

 private:
  enum class State { kText, kEscape, kCsi, kOsc, kCharset };
  std::mutex mutex_;
  std::string text_;
  size_t dropped_ = 0;
  State state_ = State::kText;
};

// The program on a pseudo-terminal against a simulator of its own, driven
// by its screen texts.
class Session {
 public:
  bool Start(bool with_log, std::string& error) {
    if (!simulator_.Start(with_log, error)) return false;
    const std::string tool = ToolPath();
    if (access(tool.c_str(), X_OK) != 0) return Fail(error, "no program at " + tool);
    struct winsize size {};
    size.ws_row = 25;
    size.ws_col = 80;
    tool_ = forkpty(&master_, nullptr, nullptr, &size);
    if (tool_ < 0) return Fail(error, "no pseudo-terminal");
    if (tool_ == 0) {
      setenv("TERM", "xterm-256color", 1);
      setenv("PELLIN_COM1", simulator_.Link().c_str(), 1);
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
    return keys.empty() ||
           write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  }

  // From the port prompt to the screen of menu_key, once showing text.
  bool Reach(const std::string& menu_key, const std::string& text) {
    return When("Port Number", "\r") && When("Operator Name", "Bench\r") &&
           When("[0..6]", menu_key + "\r") && When(text, "");
  }

  pid_t Tool() const { return tool_; }
  const std::string& SimulatorLog() const { return simulator_.Log(); }

  // Esc back to the menu, then Quit; stop signals if that does not end the
  // program. What went wrong, or "".
  std::string Stop() {
    std::string problems;
    if (tool_ > 0) {
      if (!(When("", "\x1b") && When("[0..6]", "0\r") &&
            pellin::testing::ReapChild(tool_, std::chrono::seconds(5)))) {
        std::fprintf(
            stderr, "direct_commands_bench: the program did not quit from its menu; stopping it\n");
        problems = EndChild(tool_);
      }
      tool_ = -1;
    }
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) close(master_);
    master_ = -1;
    const std::string simulator = simulator_.Stop();
    if (problems.empty()) problems = simulator;
    return problems;
  }
  ~Session() {
    const std::string problems = Stop();
    if (!problems.empty()) std::fprintf(stderr, "direct_commands_bench: %s\n", problems.c_str());
  }

 private:
  static bool Fail(std::string& error, const std::string& text) {
    error = text;
    return false;
  }

  Simulator simulator_;
  pid_t tool_ = -1;
  int master_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  ScreenText screen_;
  size_t mark_ = 0;
};

// The Direct Commands yardstick: poll a descriptor that never has input,
// sleeping 1 ms between looks, for as long as the program is measured.
struct Yardstick {
  double cpu_percent = 0;
  double wakeups_per_s = 0;
};

int64_t ThreadContextSwitches() {
  struct rusage usage {};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

Yardstick MeasureYardstick(std::chrono::seconds duration) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const auto wall_start = SteadyClock::now();
  const double cpu_start = ThreadCpuSeconds();
  const int64_t switches_start = ThreadContextSwitches();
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
  const auto switches = static_cast<double>(ThreadContextSwitches() - switches_start);
  const double wall = std::chrono::duration<double>(SteadyClock::now() - wall_start).count();
  close(fds[0]);
  close(fds[1]);
  return {100.0 * cpu / wall, switches / wall};
}

// What the tool's CPU counters say over an interval.
struct ToolCpu {
  pid_t pid;
  SteadyClock::time_point wall_start = SteadyClock::now();
  double ticks_start = ProcessCpuSeconds(pid);
  double run_start = ProcessRunSeconds(pid);
  int64_t switches_start = ProcessContextSwitches(pid);
  double wall = 0, ticks = 0, run = 0;
  int64_t switches = 0;

  void End() {
    ticks = ProcessCpuSeconds(pid) - ticks_start;
    run = ProcessRunSeconds(pid) - run_start;
    switches = ProcessContextSwitches(pid) - switches_start;
    wall = std::chrono::duration<double>(SteadyClock::now() - wall_start).count();
  }
};

void BM_DirectCommandsIdleCpu(benchmark::State& state) {
  for (auto _ : state) {
    Session session;
    std::string error;
    if (!session.Start(false, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    if (!session.Reach("1", "esc to quit")) {
      state.SkipWithError("the program did not reach the Direct Commands screen");
      return;
    }
    // Settled: the opening's pauses are over, the status polling runs.
    std::this_thread::sleep_for(std::chrono::seconds(1));

    Yardstick yardstick;
    std::thread measure_yardstick([&yardstick] { yardstick = MeasureYardstick(kMeasured); });
    ToolCpu tool{session.Tool()};
    std::this_thread::sleep_for(kMeasured);
    tool.End();
    measure_yardstick.join();
    const int64_t calls = SystemCallsOver(session.Tool(), kStraced);

    const std::string problems = session.Stop();
    if (!problems.empty()) {
      state.SkipWithError(problems.c_str());
      return;
    }
    const double percent = 100.0 * tool.run / tool.wall;
    state.SetIterationTime(tool.wall);
    state.counters["screen_cpu_percent"] = percent;
    state.counters["screen_cpu_percent_ticks"] = 100.0 * tool.ticks / tool.wall;
    state.counters["yardstick_1ms_cpu_percent"] = yardstick.cpu_percent;
    state.counters["screen_over_yardstick"] =
        yardstick.cpu_percent > 0 ? percent / yardstick.cpu_percent : 0;
    const double wakeups = static_cast<double>(tool.switches) / tool.wall;
    state.counters["screen_wakeups_per_s"] = wakeups;
    state.counters["yardstick_1ms_wakeups_per_s"] = yardstick.wakeups_per_s;
    state.counters["wakeups_over_yardstick"] =
        yardstick.wakeups_per_s > 0 ? wakeups / yardstick.wakeups_per_s : 0;
    if (calls >= 0) {
      state.counters["screen_syscalls_per_s"] =
          static_cast<double>(calls) / static_cast<double>(kStraced.count());
    }
  }
}
BENCHMARK(BM_DirectCommandsIdleCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The reads of one pass of the Monitor Flags screen, in its order: the
// relay table row by row (left, then right), the three speed words, the
// carousel position eight times while no key comes, the access words.
std::vector<std::string> MonitorFlagsPass() {
  using namespace pellin::reg;
  const int32_t relays[] = {
      kCarouselP0,
      kRotationEnable,
      kCarouselPn,
      kGateEnable,
      kGateClosedSwitch,
      kRotationDirection,
      kGateOpenSwitch,
      kGateDirection,
      kInput4,
      kCarouselDrive,
      kFrontDoor,
      kLed,
      kSwitch2E0,
      kSwitch2E1,
      kAccess,
      kSwitch2E2,
      kTransferStationToShovel,
      kSwitch2E3,
      kCarouselActive,
      kPlateOnShovelSensor,
      kKeyValid,
      kTurnIn,
      kShovelFront,
      kPlateReady,
      kShovelBack,
      kReady,
      kTurnOut,
      kZInitSwitch,
  };
  std::vector<std::string> pass;
  for (int32_t relay : relays) pass.push_back("RD " + std::to_string(relay));
  for (uint16_t dm : {kSetSpeed, kSlopeA, kSlopeB}) pass.push_back("RD DM" + std::to_string(dm));
  for (int i = 0; i < 8; ++i) pass.push_back("RD DM" + std::to_string(kRotationalPosition));
  for (uint16_t dm : {kAccessCassette, kAccessValue}) pass.push_back("RD DM" + std::to_string(dm));
  return pass;
}

// The Monitor Flags yardstick: write each command, block until its reply
// line is complete, next, until told to stop. The terminal is put in
// canonical mode, so that the line discipline gathers the reply and the
// thread wakes once for it, not once for each character the simulator
// paces out. Its CPU is read from outside, through the thread's own clock.
class BlockingPoller {
 public:
  bool Start(const std::string& link, std::string& error) {
    fd_ = open(link.c_str(), O_RDWR | O_NOCTTY);
    if (fd_ < 0) {
      error = "cannot open the yardstick's simulator";
      return false;
    }
    struct termios tio {};
    tcgetattr(fd_, &tio);
    cfmakeraw(&tio);
    tio.c_lflag |= ICANON;  // a read ends at the LF; the CR before it is kept
    tcsetattr(fd_, TCSANOW, &tio);
    if (!Transact("CR")) {
      error = "the yardstick's simulator did not answer";
      return false;
    }
    thread_ = std::thread([this] { Run(); });
    if (pthread_getcpuclockid(thread_.native_handle(), &clock_) != 0) {
      error = "no CPU clock for the yardstick's thread";
      return false;
    }
    // Under way: its first pass has begun.
    const auto deadline = SteadyClock::now() + kPatience;
    while (commands_ == 0) {
      if (SteadyClock::now() > deadline || failed_) {
        error = "the yardstick's simulator did not answer";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  double CpuSeconds() const {
    struct timespec ts {};
    clock_gettime(clock_, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  }
  int64_t Commands() const { return commands_; }
  bool Failed() const { return failed_; }
  pid_t Thread() const { return tid_; }

  ~BlockingPoller() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }

 private:
  void Run() {
    tid_ = static_cast<pid_t>(syscall(SYS_gettid));
    const std::vector<std::string> pass = MonitorFlagsPass();
    while (!stop_ && !failed_) {
      for (const std::string& command : pass) {
        if (!Transact(command)) {
          failed_ = true;
          break;
        }
        ++commands_;
      }
    }
  }

  bool Transact(const std::string& command) {
    const std::string line = command + "\r";
    if (write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
    // A second is far beyond any reply: a simulator that has gone quiet
    // ends the measurement rather than hanging it.
    struct pollfd ready {
      fd_, POLLIN, 0
    };
    if (poll(&ready, 1, 1000) <= 0) return false;
    char buffer[256];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    return n > 0 && buffer[n - 1] == '\n';
  }

  int fd_ = -1;
  std::thread thread_;
  clockid_t clock_{};
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::atomic<int64_t> commands_{0};
  std::atomic<pid_t> tid_{0};
};

// strace -c attached to a process (with all its threads: follow) or to one
// thread, counting system calls until Finish detaches it.
class SyscallCount {
 public:
  bool Start(pid_t pid, bool follow, const std::string& output) {
    output_ = output;
    const std::string target = std::to_string(pid);
    std::vector<std::string> args = {"strace", "-c", "-q", "-o", output_, "-p", target};
    if (follow) args.insert(args.begin() + 1, "-f");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, "strace", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid_ = -1;
    return pid_ > 0;
  }
  // Detaches (strace writes its table when interrupted); the calls counted,
  // or -1.
  int64_t Finish() {
    if (pid_ <= 0) return -1;
    const pellin::testing::SignalOutcome sent = pellin::testing::SendToChild(pid_, SIGINT);
    if (!sent.refusal.empty() || !pellin::testing::ReapChild(pid_, std::chrono::seconds(10))) {
      EndChild(pid_);
      pid_ = -1;
      return -1;
    }
    pid_ = -1;
    // The last line: "100.00  seconds  usecs/call  calls  [errors]  total".
    std::ifstream table(output_);
    std::string line, total;
    while (std::getline(table, line)) {
      if (line.ends_with(" total")) total = line;
    }
    std::istringstream fields(total);
    std::string percent, seconds, per_call;
    int64_t calls = -1;
    if (!(fields >> percent >> seconds >> per_call >> calls)) calls = -1;
    // The simulator's directory it lies in is removed when it stops.
    unlink(output_.c_str());
    return calls;
  }
  ~SyscallCount() {
    if (pid_ > 0) EndChild(pid_);
  }

 private:
  std::string output_;
  pid_t pid_ = -1;
};

// Whether strace can be run at all.
bool HaveStrace() { return std::system("command -v strace >/dev/null 2>&1") == 0; }

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// A few microseconds of kernel time more or less in each of the
// yardstick's wake-ups moves its small figure a good deal while the machine
// is busy. So the interval is cut into windows, the program and the
// yardstick read at the same moments at the ends of each, and the ratio
// reported is the median window's, with the lowest and highest beside it.
constexpr int kWindows = 5;
constexpr auto kWindow = std::chrono::seconds(4);

void BM_MonitorFlagsCpu(benchmark::State& state) {
  for (auto _ : state) {
    std::string error;
    Simulator yardstick_simulator;
    if (!yardstick_simulator.Start(false, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    Session session;
    if (!session.Start(true, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    // Settled: the first pass is drawn to its last line (the terminal is
    // sent only what changes after it, so there is no later text to wait
    // for), and the passes go on from here.
    if (!session.Reach("2", "Accs. DM00")) {
      state.SkipWithError("the program did not reach the Monitor Flags screen");
      return;
    }
    BlockingPoller yardstick;
    if (!yardstick.Start(yardstick_simulator.Link(), error)) {
      state.SkipWithError(error.c_str());
      return;
    }

    struct Reading {
      SteadyClock::time_point at;
      double screen_cpu, yardstick_cpu;
      int64_t screen_commands, yardstick_commands;
    };
    CommandCounter counter(session.SimulatorLog());
    int64_t screen_commands = counter.CountNew();
    auto read_now = [&] {
      screen_commands += counter.CountNew();
      return Reading{SteadyClock::now(), ProcessRunSeconds(session.Tool()), yardstick.CpuSeconds(),
                     screen_commands, yardstick.Commands()};
    };
    std::vector<Reading> readings{read_now()};
    for (int w = 0; w < kWindows; ++w) {
      std::this_thread::sleep_for(kWindow);
      readings.push_back(read_now());
    }
    // One more window under strace, for the system calls per command of
    // both: each attached, then the commands counted from there.
    double screen_syscalls = -1, yardstick_syscalls = -1;
    if (HaveStrace() && yardstick.Thread() > 0) {
      const std::filesystem::path dir = std::filesystem::path(session.SimulatorLog()).parent_path();
      SyscallCount screen_count, yardstick_count;
      if (screen_count.Start(session.Tool(), true, (dir / "screen.strace").string()) &&
          yardstick_count.Start(yardstick.Thread(), false, (dir / "yardstick.strace").string())) {
        const Reading from = read_now();
        std::this_thread::sleep_for(kWindow);
        const int64_t screen_calls = screen_count.Finish();
        const int64_t yardstick_calls = yardstick_count.Finish();
        const Reading to = read_now();
        const int64_t screen_n = to.screen_commands - from.screen_commands;
        const int64_t yard_n = to.yardstick_commands - from.yardstick_commands;
        if (screen_calls > 0 && screen_n > 0) {
          screen_syscalls = static_cast<double>(screen_calls) / static_cast<double>(screen_n);
        }
        if (yardstick_calls > 0 && yard_n > 0) {
          yardstick_syscalls = static_cast<double>(yardstick_calls) / static_cast<double>(yard_n);
        }
      }
    }
    const bool yardstick_failed = yardstick.Failed();

    const std::string problems = session.Stop();
    if (!problems.empty() || yardstick_failed) {
      state.SkipWithError(problems.empty() ? "the yardstick's simulator stopped answering"
                                           : problems.c_str());
      return;
    }
    std::vector<double> ratios, per_command_ratios;
    for (size_t w = 1; w < readings.size(); ++w) {
      const Reading& a = readings[w - 1];
      const Reading& b = readings[w];
      const double screen = b.screen_cpu - a.screen_cpu, yard = b.yardstick_cpu - a.yardstick_cpu;
      const auto screen_n = static_cast<double>(b.screen_commands - a.screen_commands);
      const auto yard_n = static_cast<double>(b.yardstick_commands - a.yardstick_commands);
      if (yard <= 0 || screen_n <= 0 || yard_n <= 0) continue;
      ratios.push_back(screen / yard);
      per_command_ratios.push_back((screen / screen_n) / (yard / yard_n));
    }
    if (ratios.size() != kWindows) {
      state.SkipWithError("a window without commands or CPU counted");
      return;
    }
    const Reading& first = readings.front();
    const Reading& last = readings.back();
    const double wall = std::chrono::duration<double>(last.at - first.at).count();
    const double screen = last.screen_cpu - first.screen_cpu;
    const double yard = last.yardstick_cpu - first.yardstick_cpu;
    const auto screen_n = static_cast<double>(last.screen_commands - first.screen_commands);
    const auto yard_n = static_cast<double>(last.yardstick_commands - first.yardstick_commands);
    state.SetIterationTime(wall);
    state.counters["screen_cpu_percent"] = 100.0 * screen / wall;
    state.counters["screen_commands_per_s"] = screen_n / wall;
    state.counters["screen_cpu_us_per_command"] = 1e6 * screen / screen_n;
    state.counters["yardstick_cpu_percent"] = 100.0 * yard / wall;
    state.counters["yardstick_commands_per_s"] = yard_n / wall;
    state.counters["yardstick_cpu_us_per_command"] = 1e6 * yard / yard_n;
    state.counters["screen_over_yardstick"] = Median(ratios);
    state.counters["screen_over_yardstick_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["screen_over_yardstick_max"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["per_command_over_yardstick"] = Median(per_command_ratios);
    if (screen_syscalls >= 0) state.counters["screen_syscalls_per_command"] = screen_syscalls;
    if (yardstick_syscalls >= 0) {
      state.counters["yardstick_syscalls_per_command"] = yardstick_syscalls;
    }
  }
}
BENCHMARK(BM_MonitorFlagsCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
