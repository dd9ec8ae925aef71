// Transactions per second of the command link against the simulated PLC on
// a pseudo-terminal, with the line's timing on.
//
// Three figures in one run: ReadRelay through Transact as the tool sends it;
// an ideal client on the same simulator (it writes the command and blocks on
// the reply, no polling at all); and the figure the line itself allows (the
// characters out and back at 9600 8E1 plus the PLC's scan delay). The
// ratios show what the link's polling costs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "link/kv_link.h"
#include "link/serial_port.h"
#include "platform/clock.h"
#include "platform/memory_console.h"
#include "platform/termios_serial.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr uint16_t kPort = 1;
constexpr double kCharMs = 11.0 / 9.6;  // 11 bits a character at 9600 baud
constexpr double kScanMs = 5.0;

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
    for (int i = 0; i < 500 && !std::filesystem::exists(link_); ++i) usleep(10000);
  }
  ~Simulator() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }
  const std::string& Link() const { return link_; }

 private:
  std::filesystem::path dir_;
  std::string link_;
  pid_t pid_ = -1;
};

// The client a textbook would write: write the command, block until the
// reply line is complete.
class IdealClient {
 public:
  explicit IdealClient(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY);
    struct termios tio {};
    tcgetattr(fd_, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd_, TCSANOW, &tio);
  }
  ~IdealClient() { close(fd_); }
  bool Transact(const std::string& command) {
    if (write(fd_, command.data(), command.size()) != static_cast<ssize_t>(command.size())) return false;
    char c = 0;
    while (c != '\n') {
      if (read(fd_, &c, 1) != 1) return false;
    }
    return true;
  }

 private:
  int fd_ = -1;
};

void BM_ReadRelayTransactions(benchmark::State& state) {
  Simulator simulator;
  setenv("PELLIN_COM1", simulator.Link().c_str(), 1);
  pellin::MemoryConsole screen;
  pellin::SystemClock clock;
  pellin::LinkState program(screen, clock);
  program.ports.factory = pellin::TermiosSerialFactory();
  const int rounds = static_cast<int>(state.range(0));

  double transact_ms = 0, ideal_ms = 0;
  int64_t transactions = 0;
  bool all_answered = true;
  for (auto _ : state) {
    if (KV_LibN::OpenLink(program, kPort) != 0) {
      state.SkipWithError("cannot open the simulator's line");
      return;
    }
    KV_LibN::CommRequest(program, kPort);
    auto start = SteadyClock::now();
    for (int i = 0; i < rounds; ++i) {
      all_answered &= KV_LibN::ReadRelay(program, kPort, 1915) == "0";
    }
    transact_ms += std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
    pellin::ClosePort(program, kPort);

    IdealClient ideal(simulator.Link());
    ideal.Transact("CR\r");
    start = SteadyClock::now();
    for (int i = 0; i < rounds; ++i) all_answered &= ideal.Transact("RD 1915\r");
    ideal_ms += std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
    transactions += rounds;
  }
  if (!all_answered) state.SkipWithError("a transaction went unanswered");
  // "RD 1915" CR out, the scan, "0" CR LF back.
  const double line_ms = (8 + 3) * kCharMs + kScanMs;
  const double transact_per_s = 1000.0 * static_cast<double>(transactions) / transact_ms;
  const double ideal_per_s = 1000.0 * static_cast<double>(transactions) / ideal_ms;
  const double line_per_s = 1000.0 / line_ms;
  state.counters["transact_per_s"] = transact_per_s;
  state.counters["ideal_per_s"] = ideal_per_s;
  state.counters["line_per_s"] = line_per_s;
  state.counters["transact_vs_ideal"] = transact_per_s / ideal_per_s;
  state.counters["transact_vs_line"] = transact_per_s / line_per_s;
  state.counters["ideal_vs_line"] = ideal_per_s / line_per_s;
  unsetenv("PELLIN_COM1");
}
BENCHMARK(BM_ReadRelayTransactions)->Arg(100)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
