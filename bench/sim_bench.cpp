// Simulated time against real time: how fast the store runs a busy access
// loop under a virtual clock, which decides how long a scenario test of a
// simulated day takes.
//
// The loop is the tool's random-access test as seen on the line: Ready
// polled every 100 ms with the status words read every 500 ms between, the
// carousel active, DM0 and DM5 written, a Load, PlateReady and Ready waited
// for, End Access, a lift and a carousel interposition, the Unload back,
// and so on for a whole simulated day (some 27 commands a simulated second).
//
// The yardstick, measured in the same run: the very same commands at the
// very same simulated moments replayed against a bare PLC with no store
// behind it, so what is left over is what the store costs. Reported:
//   sim_h_per_real_s   simulated hours per real second
//   real_s_per_day     real seconds for one simulated day (the goal: < 10)
//   store_over_bare    the run's real time over the yardstick's
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/plate_store.h"
#include "sim/plc.h"
#include "sim/plc_session.h"
#include "sim/profiles.h"
#include "sim/random.h"
#include "sim/scripted_host.h"

namespace {

using namespace pellin::sim;
using SteadyClock = std::chrono::steady_clock;

constexpr int64_t kDayUs = 24LL * 3'600'000'000;

// A host that keeps what it sent, with the moment, for the replay.
class RecordingHost {
 public:
  explicit RecordingHost(PlcSession& session) : host_(session) {}
  std::string Ask(const std::string& command) {
    sent_.emplace_back(host_.NowUs(), command);
    return host_.Ask(command);
  }
  void Sleep(int64_t us) { host_.Sleep(us); }
  int64_t NowUs() const { return host_.NowUs(); }
  std::vector<std::pair<int64_t, std::string>>& Sent() { return sent_; }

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
  ScriptedHost host_;
  std::vector<std::pair<int64_t, std::string>> sent_;
  int64_t last_status_us_ = 0;
  int phase_ = 0;
};

struct Run {
  double real_s = 0;
  int64_t accesses = 0;
  int64_t violations = 0;
  std::vector<std::pair<int64_t, std::string>> sent;
};

Run StoreLoop(int64_t simulated_us) {
  const Profile& profile = DefaultProfile();
  Plc plc;
  PlateStore store(plc, profile, 1, PlateLayout::kTransferStation);
  PlcSession session(plc, LineTiming{}, 1000);
  RecordingHost host(session);
  Random choose(2);
  Run run;
  const auto start = SteadyClock::now();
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
  run.real_s = std::chrono::duration<double>(SteadyClock::now() - start).count();
  run.violations = static_cast<int64_t>(store.Violations().size());
  run.sent = std::move(host.Sent());
  return run;
}

// The same commands at the same moments, against a PLC alone.
double BareReplay(const std::vector<std::pair<int64_t, std::string>>& sent) {
  Plc plc;
  PlcSession session(plc, LineTiming{}, 1000);
  ScriptedHost host(session);
  const auto start = SteadyClock::now();
  for (const auto& [at_us, command] : sent) {
    if (at_us > host.NowUs()) host.Sleep(at_us - host.NowUs());
    benchmark::DoNotOptimize(host.Ask(command));
  }
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

void BM_SimulatedDayOfAccesses(benchmark::State& state) {
  double store_s = 0, bare_s = 0;
  int64_t accesses = 0, commands = 0, violations = 0, rounds = 0;
  for (auto _ : state) {
    Run run = StoreLoop(kDayUs);
    state.PauseTiming();
    const double bare = BareReplay(run.sent);
    state.ResumeTiming();
    store_s += run.real_s;
    bare_s += bare;
    accesses += run.accesses;
    commands += static_cast<int64_t>(run.sent.size());
    violations += run.violations;
    ++rounds;
  }
  if (rounds == 0 || store_s <= 0) return;
  const double per_day_s = store_s / static_cast<double>(rounds);
  state.counters["real_s_per_day"] = per_day_s;
  state.counters["sim_h_per_real_s"] = 24.0 / per_day_s;
  state.counters["store_over_bare"] = bare_s > 0 ? store_s / bare_s : 0;
  state.counters["accesses_per_day"] = static_cast<double>(accesses) / static_cast<double>(rounds);
  state.counters["commands_per_day"] = static_cast<double>(commands) / static_cast<double>(rounds);
  state.counters["violations"] = static_cast<double>(violations);
}
BENCHMARK(BM_SimulatedDayOfAccesses)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
