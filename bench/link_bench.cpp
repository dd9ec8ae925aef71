// Transactions per second of the command link against the simulated PLC on
// a pseudo-terminal, with the line's timing on.
//
// Three figures in one run: ReadRelay through Transact as the tool sends it;
// the yardstick, an ideal client on the same simulator (it writes the
// command and blocks on the reply, no polling at all); and the figure the
// line itself allows (the characters out and back at 9600 8E1 plus the
// PLC's scan delay). The ratios show what the link's polling costs, in time
// and in CPU.
//
// A transaction takes some 18 ms of line, and the scheduler's wake-ups
// (of the simulator, pacing its replies a character at a time, as much as
// of the client) add to some of them a fraction of a millisecond, on a busy
// machine several. A handful of transactions says little, and a mean says
// more about the machine's load than about the link. So the two clients
// share the line and take turns, one transaction each (link then ideal,
// then ideal then link), so that a slow moment of the machine falls on both
// alike; every transaction is timed alone, and a client's figure for a
// round of kPairs turns is its median transaction. kRounds rounds are
// measured. Each figure is the mean over the rounds, and beside it, as
// "_sd", its standard deviation from round to round: a difference reads as
// real only where it is well above its _sd. A round in which a transaction
// went unanswered (a machine too busy to run the simulator in time) is run
// again, and counted in spoiled_rounds.
//   transact_per_s, ideal_per_s, line_per_s   transactions a second
//   transact_vs_ideal, transact_vs_line, ideal_vs_line   their ratios
//                      (the first from the ideal's median and link_extra_us)
//   link_extra_us      the link's transaction over the ideal one's next to
//                      it, the median of the round's differences
//   transact_cpu_us, ideal_cpu_us   CPU time a transaction, this thread's
//   link_extra_cpu_us               the link's CPU over the ideal client's
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cpu_time.h"
#include "link/kv_link.h"
#include "link/serial_port.h"
#include "platform/clock.h"
#include "platform/memory_console.h"
#include "platform/termios_serial.h"
#include "support/child_signal.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr uint16_t kPort = 1;
constexpr double kCharMs = 11.0 / 9.6;  // 11 bits a character at 9600 baud
constexpr double kScanMs = 5.0;
constexpr int kPairs = 100;  // transactions of each client a round
constexpr int kRounds = 10;  // rounds measured

class Simulator {
 public:
  Simulator() {
    dir_ = std::filesystem::temp_directory_path() / ("pellin-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    link_ = (dir_ / "plc").string();
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      execl(PELLIN_PLC_SIM_PATH, "pellin-plc-sim", "--profile", "bare", "--link", link_.c_str(),
            nullptr);
      _exit(127);
    }
    const auto deadline = SteadyClock::now() + std::chrono::seconds(5);
    struct stat st {};
    while (lstat(link_.c_str(), &st) != 0 && SteadyClock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Simulator() {
    if (pid_ > 0) {
      Stop(SIGTERM);
      if (!pellin::testing::ReapChild(pid_, std::chrono::seconds(5))) {
        Stop(SIGKILL);
        pellin::testing::ReapChild(pid_, std::chrono::seconds(5));
      }
    }
    std::filesystem::remove_all(dir_);
  }
  const std::string& Link() const { return link_; }
  bool Ready() const {
    struct stat st {};
    return pid_ > 0 && lstat(link_.c_str(), &st) == 0;
  }

 private:
  void Stop(int signal_number) {
    const pellin::testing::SignalOutcome outcome =
        pellin::testing::SendToChild(pid_, signal_number);
    if (!outcome.refusal.empty()) std::fprintf(stderr, "link_bench: %s\n", outcome.refusal.c_str());
  }

  std::filesystem::path dir_;
  std::string link_;
  pid_t pid_ = -1;
};

// The client a textbook would write: write the command, block until the
// reply line is complete. It shares the line with the link (it opens it
// first: the link's lock keeps out only those who come after), and the two
// take turns, so it blocks in poll() rather than read(): the link's
// settings make a read return at once when nothing is there.
class IdealClient {
 public:
  explicit IdealClient(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd_ < 0) return;
    struct termios tio {};
    tcgetattr(fd_, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd_, TCSANOW, &tio);
  }
  ~IdealClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool Open() const { return fd_ >= 0; }

  // Reads and drops what comes until the line has been quiet for 200 ms;
  // false if it has not within five seconds.
  bool Drain() {
    const auto deadline = SteadyClock::now() + std::chrono::seconds(5);
    char buffer[64];
    while (SteadyClock::now() < deadline) {
      struct pollfd ready {
        fd_, POLLIN, 0
      };
      const int got = poll(&ready, 1, 200);
      if (got == 0) return true;
      if (got > 0 && read(fd_, buffer, sizeof buffer) < 0 && errno != EAGAIN && errno != EINTR)
        return false;
    }
    return false;
  }

  bool Transact(const std::string& command) {
    if (write(fd_, command.data(), command.size()) != static_cast<ssize_t>(command.size()))
      return false;
    const auto deadline = SteadyClock::now() + std::chrono::seconds(1);
    char buffer[64];
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
      if (left.count() <= 0) return false;
      struct pollfd ready {
        fd_, POLLIN, 0
      };
      if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (n > 0 && buffer[n - 1] == '\n') return true;
    }
  }

 private:
  int fd_ = -1;
};

// One client's share of a round: each transaction's time, and the CPU
// time of them all.
struct Tally {
  std::vector<double> each_ms;
  double cpu_us = 0;

  template <typename Transaction>
  bool Time(Transaction transaction) {
    const double cpu_start = ThreadCpuSeconds();
    const auto start = SteadyClock::now();
    const bool answered = transaction();
    each_ms.push_back(
        std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
    cpu_us += 1e6 * (ThreadCpuSeconds() - cpu_start);
    return answered;
  }
  double CpuPerTransactionUs() const {
    return each_ms.empty() ? 0 : cpu_us / static_cast<double>(each_ms.size());
  }
};

struct Spread {
  double mean = 0, sd = 0;
};

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

Spread MeanAndSd(const std::vector<double>& values) {
  Spread s;
  if (values.empty()) return s;
  for (double v : values) s.mean += v;
  s.mean /= static_cast<double>(values.size());
  if (values.size() < 2) return s;
  double sum = 0;
  for (double v : values) sum += (v - s.mean) * (v - s.mean);
  s.sd = std::sqrt(sum / static_cast<double>(values.size() - 1));
  return s;
}

void BM_ReadRelayTransactions(benchmark::State& state) {
  Simulator simulator;
  if (!simulator.Ready()) {
    state.SkipWithError("the simulator did not start");
    return;
  }
  IdealClient ideal(simulator.Link());
  if (!ideal.Open()) {
    state.SkipWithError("cannot open the simulator's line for the ideal client");
    return;
  }
  setenv("PELLIN_COM1", simulator.Link().c_str(), 1);
  pellin::MemoryConsole screen;
  pellin::SystemClock clock;
  pellin::LinkState program(screen, clock);
  program.ports.factory = pellin::TermiosSerialFactory();
  if (KV_LibN::OpenLink(program, kPort) != 0) {
    unsetenv("PELLIN_COM1");
    state.SkipWithError("cannot open the simulator's line through the link");
    return;
  }
  auto through_link = [&program] { return KV_LibN::ReadRelay(program, kPort, 1915) == "0"; };
  auto through_ideal = [&ideal] { return ideal.Transact("RD 1915\r"); };
  // "RD 1915" CR out, the scan, "0" CR LF back.
  const double line_ms = (8 + 3) * kCharMs + kScanMs;

  // Unmeasured: the communication request, and a few transactions of each
  // while the simulator's first replies settle.
  bool all_answered = KV_LibN::CommRequest(program, kPort) == "CC" && ideal.Transact("CR\r");
  for (int i = 0; i < 5; ++i) all_answered &= through_link() && through_ideal();
  if (!all_answered) {
    pellin::ClosePort(program, kPort);
    unsetenv("PELLIN_COM1");
    state.SkipWithError("the simulator did not answer");
    return;
  }

  std::map<std::string, std::vector<double>> rounds;
  int64_t link_unanswered = 0, ideal_unanswered = 0, spoiled_rounds = 0;
  for (auto _ : state) {
    Tally link, bare;
    // A machine so busy that the simulator does not run for a while makes
    // a transaction go unanswered within the link's window, and the late
    // reply then lands on the other client. Such a round says nothing of
    // the link: it is counted, the line is let go quiet, and the round is
    // run again.
    for (int attempt = 0;; ++attempt) {
      link = Tally{};
      bare = Tally{};
      bool answered = true;
      for (int i = 0; i < kPairs && answered; ++i) {
        const bool link_first = i % 2 == 0;
        const bool a = link_first ? link.Time(through_link) : bare.Time(through_ideal);
        const bool b = link_first ? bare.Time(through_ideal) : link.Time(through_link);
        const bool link_ok = link_first ? a : b, ideal_ok = link_first ? b : a;
        link_unanswered += link_ok ? 0 : 1;
        ideal_unanswered += ideal_ok ? 0 : 1;
        answered = link_ok && ideal_ok;
      }
      if (answered) break;
      ++spoiled_rounds;
      if (attempt == 4 || !ideal.Drain()) {
        all_answered = false;
        break;
      }
    }
    if (!all_answered) break;
    const double transact_ms = Median(link.each_ms);
    const double ideal_ms = Median(bare.each_ms);
    rounds["transact_per_s"].push_back(1000.0 / transact_ms);
    rounds["ideal_per_s"].push_back(1000.0 / ideal_ms);
    rounds["transact_vs_line"].push_back(line_ms / transact_ms);
    rounds["ideal_vs_line"].push_back(line_ms / ideal_ms);
    std::vector<double> differences;
    for (size_t i = 0; i < link.each_ms.size() && i < bare.each_ms.size(); ++i) {
      differences.push_back(link.each_ms[i] - bare.each_ms[i]);
    }
    const double extra_ms = Median(differences);
    rounds["link_extra_us"].push_back(1000.0 * extra_ms);
    // From the pairs too: the two medians apart carry each its own noise.
    rounds["transact_vs_ideal"].push_back(ideal_ms / (ideal_ms + extra_ms));
    rounds["transact_cpu_us"].push_back(link.CpuPerTransactionUs());
    rounds["ideal_cpu_us"].push_back(bare.CpuPerTransactionUs());
    rounds["link_extra_cpu_us"].push_back(link.CpuPerTransactionUs() - bare.CpuPerTransactionUs());
  }
  pellin::ClosePort(program, kPort);
  unsetenv("PELLIN_COM1");
  if (!all_answered) {
    state.SkipWithError("five rounds in a row had a transaction go unanswered");
    return;
  }
  state.counters["line_per_s"] = 1000.0 / line_ms;
  state.counters["link_unanswered"] = static_cast<double>(link_unanswered);
  state.counters["ideal_unanswered"] = static_cast<double>(ideal_unanswered);
  state.counters["spoiled_rounds"] = static_cast<double>(spoiled_rounds);
  for (const auto& [name, values] : rounds) {
    const Spread spread = MeanAndSd(values);
    state.counters[name] = spread.mean;
    state.counters[name + "_sd"] = spread.sd;
  }
}
BENCHMARK(BM_ReadRelayTransactions)->Iterations(kRounds)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
