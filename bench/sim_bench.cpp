// Simulated time against CPU time: how much of a processor the store needs
// to run a busy access loop under a virtual clock, which decides how long a
// scenario test of a simulated day takes.
//
// The loop is the tool's random-access test as seen on the line: Ready
// polled every 100 ms with the status words read every 500 ms between, the
// carousel active, DM0 and DM5 written, a Load, PlateReady and Ready waited
// for, End Access, a lift and a carousel interposition, the Unload back,
// and so on for a whole simulated day (some 17 commands a simulated second).
//
// Counted in CPU seconds of this (single) thread, not wall seconds: wall
// time on a shared machine measures the neighbours as much as the store,
// and gave anything from 15 to 42 simulated hours a second for the same
// code.
//
// The yardstick, measured in the same run: the very same commands at the
// very same simulated moments replayed against a bare PLC with no store
// behind it, so what is left over is what the store costs. The commands are
// kept a simulated minute at a time and replayed at the end of each minute
// (the bare PLC carries on from one batch to the next), so the memory they
// take is some 80 kB however long the run.
//
// CPU time is disturbed by neighbours too, less: a compiler next door
// empties the caches now and then, which the medians over the simulated
// hours of the run leave out; but a shared virtual machine also runs
// slower or faster for minutes at a time, which moves every CPU figure
// together. store_over_bare, the store and the yardstick measured a minute
// apart, is the figure to compare between runs; sim_h_per_cpu_s says how
// fast the machine was that day. Reported:
//   Time               the store loop's CPU time for one simulated day
//   sim_h_per_cpu_s    simulated hours per CPU second of the store loop,
//                      from the median hour
//   store_over_bare    the store loop's CPU time over the yardstick's, the
//                      median of the hours' ratios
//   cpu_s_per_day      CPU seconds for one whole simulated day, all hours
//                      counted (the goal: < 10)
//   bare_cpu_s_per_day the yardstick's CPU seconds for the same day
//   record_peak_bytes  the most the kept commands took at once
//   max_rss_mb         the process's peak resident memory
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cpu_time.h"
#include "sim/plate_store.h"
#include "sim/plc.h"
#include "sim/plc_session.h"
#include "sim/profiles.h"
#include "sim/random.h"
#include "sim/scripted_host.h"

namespace {

using namespace pellin::sim;

constexpr int64_t kHourUs = 3'600'000'000;
constexpr int64_t kDayUs = 24 * kHourUs;
constexpr int64_t kBatchUs = 60'000'000;

struct Sent {
  int64_t at_us;
  std::string command;  // short enough to live inside the string
};

// The commands of the yardstick, asked of a bare PLC at the moments the
// store loop asked them; one object for the whole day, so that the bare
// PLC's line and registers carry on from one batch to the next.
class BareReplay {
 public:
  BareReplay() : session_(plc_, LineTiming{}, 1000), host_(session_) {}

  // Returns the CPU seconds the batch took.
  double Replay(const std::vector<Sent>& sent) {
    const double start = ThreadCpuSeconds();
    for (const Sent& s : sent) {
      if (s.at_us > host_.NowUs()) host_.Sleep(s.at_us - host_.NowUs());
      benchmark::DoNotOptimize(host_.Ask(s.command));
    }
    const double took = ThreadCpuSeconds() - start;
    cpu_s_ += took;
    return took;
  }
  double CpuSeconds() const { return cpu_s_; }

 private:
  Plc plc_;
  PlcSession session_;
  ScriptedHost host_;
  double cpu_s_ = 0;
};

// A host that keeps what it sent in the current simulated minute, with the
// moment, and hands the batch to the replay when the next minute begins.
// Its CPU clock stops while the replay runs, so the store loop's time has
// only the store loop in it; both are summed by simulated hour.
class RecordingHost {
 public:
  RecordingHost(PlcSession& session, BareReplay& replay) : host_(session), replay_(replay) {
    sent_.reserve(2048);
  }

  std::string Ask(const std::string& command) {
    if (host_.NowUs() >= batch_end_us_) {
      Hand();
      batch_end_us_ += kBatchUs;
    }
    sent_.push_back({host_.NowUs(), command});
    return host_.Ask(command);
  }
  void Sleep(int64_t us) { host_.Sleep(us); }
  int64_t NowUs() const { return host_.NowUs(); }

  void StartClock() { segment_start_s_ = ThreadCpuSeconds(); }
  // The store loop is done: stops its clock and replays the last batch.
  void Finish() { Hand(); }

  double CpuSeconds() const { return cpu_s_; }
  int64_t Commands() const { return commands_; }
  size_t PeakBytes() const { return peak_bytes_; }
  // The store loop's and the replay's CPU seconds for each whole hour.
  const std::vector<std::pair<double, double>>& Hours() const { return hours_; }

  // A wait as the tool's: a 100 ms pause, the status refresh (relay 1915
  // always, and DM200 or DM204 every 500 ms), then the awaited relay.
  void WaitFor(int relay) {
    for (;;) {
      Sleep(100'000);
      Ask("RD 1915");
      if (NowUs() - last_status_us_ >= 500'000) {
        Ask((phase_ ^= 1) ? "RD DM200" : "RD DM204");
        last_status_us_ = NowUs();
      }
      if (Ask("RD " + std::to_string(relay)) == "1" || Ask("RD 1915") == "1") return;
    }
  }

 private:
  void Hand() {
    const double store_s = ThreadCpuSeconds() - segment_start_s_;
    cpu_s_ += store_s;
    // Counted as the vector holds it: the slots reserved, and any command
    // too long to live inside its string.
    size_t bytes = sent_.capacity() * sizeof(Sent);
    for (const Sent& s : sent_) {
      if (s.command.capacity() > std::string().capacity()) bytes += s.command.capacity() + 1;
    }
    peak_bytes_ = std::max(peak_bytes_, bytes);
    commands_ += static_cast<int64_t>(sent_.size());
    const double bare_s = replay_.Replay(sent_);
    hour_store_s_ += store_s;
    hour_bare_s_ += bare_s;
    if (host_.NowUs() >= hour_end_us_) {
      hours_.push_back({hour_store_s_, hour_bare_s_});
      hour_store_s_ = hour_bare_s_ = 0;
      hour_end_us_ += kHourUs;
    }
    sent_.clear();
    segment_start_s_ = ThreadCpuSeconds();
  }

  ScriptedHost host_;
  BareReplay& replay_;
  std::vector<Sent> sent_;
  int64_t batch_end_us_ = kBatchUs;
  int64_t hour_end_us_ = kHourUs;
  double hour_store_s_ = 0, hour_bare_s_ = 0;
  int64_t last_status_us_ = 0;
  int phase_ = 0;
  double cpu_s_ = 0;
  double segment_start_s_ = 0;
  int64_t commands_ = 0;
  size_t peak_bytes_ = 0;
  std::vector<std::pair<double, double>> hours_;
};

struct Run {
  double store_cpu_s = 0;
  double bare_cpu_s = 0;
  int64_t accesses = 0;
  int64_t commands = 0;
  int64_t violations = 0;
  size_t peak_bytes = 0;
  std::vector<std::pair<double, double>> hours;
};

Run StoreLoop(int64_t simulated_us) {
  const Profile& profile = DefaultProfile();
  BareReplay bare;
  Plc plc;
  PlateStore store(plc, profile, 1, PlateLayout::kTransferStation);
  PlcSession session(plc, LineTiming{}, 1000);
  RecordingHost host(session, bare);
  Random choose(2);
  Run run;
  host.StartClock();
  host.Ask("CR");
  host.Ask("ST 1801");
  host.WaitFor(1915);
  while (host.NowUs() < simulated_us) {
    const int p = static_cast<int>(choose.Between(1, profile.positions));
    const int l = static_cast<int>(choose.Between(1, profile.levels));
    for (const char* relay : {"1904", "1905"}) {
      host.WaitFor(1915);
      host.Ask("RD DM1");
      host.Ask("WR DM0 " + std::to_string(p));
      host.Ask("WR DM5 " + std::to_string(l));
      host.Ask(std::string("ST ") + relay);
      host.WaitFor(1815);
      host.Sleep(1'000'000);
      host.WaitFor(1915);
      host.Ask("ST 1903");
      host.Sleep(2'000'000);  // the countdown of the interval
      if (host.Ask("RD 14") == "1") host.Ask(choose.Below(2) ? "WR DM6 14100" : "WR DM6 0");
      host.WaitFor(1915);
      host.Ask("WR DM0 " + std::to_string(choose.Between(1, profile.positions)));
      host.WaitFor(1915);
      host.Ask("ST 1903");
      ++run.accesses;
    }
  }
  host.Finish();
  run.store_cpu_s = host.CpuSeconds();
  run.bare_cpu_s = bare.CpuSeconds();
  run.commands = host.Commands();
  run.peak_bytes = host.PeakBytes();
  run.hours = host.Hours();
  run.violations = static_cast<int64_t>(store.Violations().size());
  return run;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

void BM_SimulatedDayOfAccesses(benchmark::State& state) {
  double store_s = 0, bare_s = 0;
  int64_t accesses = 0, commands = 0, violations = 0, rounds = 0;
  size_t peak_bytes = 0;
  std::vector<double> hour_store_s, hour_ratio;
  for (auto _ : state) {
    const Run run = StoreLoop(kDayUs);
    state.SetIterationTime(run.store_cpu_s);
    store_s += run.store_cpu_s;
    bare_s += run.bare_cpu_s;
    accesses += run.accesses;
    commands += run.commands;
    violations += run.violations;
    peak_bytes = std::max(peak_bytes, run.peak_bytes);
    for (const auto& [store, bare] : run.hours) {
      hour_store_s.push_back(store);
      if (bare > 0) hour_ratio.push_back(store / bare);
    }
    ++rounds;
  }
  if (rounds == 0 || store_s <= 0 || hour_store_s.empty()) return;
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  const auto per_round = [rounds](double total) { return total / static_cast<double>(rounds); };
  state.counters["sim_h_per_cpu_s"] = 1.0 / Median(hour_store_s);
  state.counters["cpu_s_per_day"] = per_round(store_s);
  state.counters["bare_cpu_s_per_day"] = per_round(bare_s);
  state.counters["store_over_bare"] = Median(hour_ratio);
  state.counters["accesses_per_day"] = per_round(static_cast<double>(accesses));
  state.counters["commands_per_day"] = per_round(static_cast<double>(commands));
  state.counters["violations"] = static_cast<double>(violations);
  state.counters["record_peak_bytes"] = static_cast<double>(peak_bytes);
  state.counters["max_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kB on Linux
}
BENCHMARK(BM_SimulatedDayOfAccesses)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
