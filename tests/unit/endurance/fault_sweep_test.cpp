// The random-access test under a random schedule of line faults, in
// simulated time: whatever the line does, no reply is ever taken for
// another command's, nothing moves by a value that cannot be, and every
// access the store refused is counted as failed.
//
// One seed and one simulated hour by default, a slice of the sweep that
// scripts/fault-sweep runs over many seeds and hours
// (PELLIN_SWEEP_SEED, PELLIN_SWEEP_HOURS); a PLC with a slow scan
// (PELLIN_SWEEP_SCAN_MS, 5 by default) must be read as well. No seed may
// have more than kLongestRefusalRun accesses refused in a row: after a
// failed access the test finds the plate by the store's sensors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "link/kv_link.h"
#include "sim/faults.h"
#include "unit/endurance/endurance_scenario.h"

namespace pellin::testing {
namespace {

int64_t FromEnvironment(const char* name, int64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoll(text) : fallback;
}

// A schedule of faults for `hours` of a random-access test: about eight an
// hour, each on a command of a kind the test sends, at a moment drawn over
// the whole run (matches a pattern gets in an hour, roughly).
std::vector<std::string> Schedule(uint64_t seed, int64_t hours) {
  struct Target {
    const char* pattern;
    int64_t per_hour;
  };
  const Target targets[] = {{"RD 1915", 20000}, {"RD DM1", 1500},  {"RD DM200", 3000},
                            {"RD DM204", 3000}, {"WR DM0 *", 700}, {"WR DM5 *", 350},
                            {"ST 1904", 180},   {"ST 1905", 180},  {"RD 1814", 350},
                            {"RD 1815", 2000},  {"WR DM6 *", 300}, {"RD DM98?", 240},
                            {"ST 1903", 300},   {"WR DM25 *", 350}};
  std::mt19937_64 rng(seed);
  auto uniform = [&rng](int64_t low, int64_t high) {
    return std::uniform_int_distribution<int64_t>(low, high)(rng);
  };
  std::vector<std::string> faults;
  for (int64_t i = 0; i < 8 * hours; ++i) {
    const Target& t = targets[static_cast<size_t>(uniform(0, std::size(targets) - 1))];
    // Not in the first minutes: the preparation is not what is swept.
    const std::string at = std::to_string(uniform(t.per_hour / 12 + 1, t.per_hour * hours));
    switch (uniform(0, 3)) {
      case 0:
        faults.push_back("noreply=" + std::string(t.pattern) + "#" + at);
        break;
      case 1:
        faults.push_back("late=" + std::string(t.pattern) + "#" + at + ":" +
                         std::to_string(uniform(53, 400)));
        break;
      case 2:
        faults.push_back("garbage=" + std::string(t.pattern) + "#" + at);
        break;
      default:
        faults.push_back("drop=" + std::to_string(uniform(3000, 30000 * hours)) + ":" +
                         std::to_string(uniform(50, 3000)));
        break;
    }
  }
  return faults;
}

constexpr size_t kLongestRefusalRun = 5;

class FaultSweep : public EnduranceScenario {
 protected:
  void Sweep(uint64_t seed, int64_t hours, int64_t scan_ms);
};

TEST_F(FaultSweep, NoReplyIsTakenForAnothersNoImpossibleMoveAndEveryRefusalIsCounted) {
  Sweep(static_cast<uint64_t>(FromEnvironment("PELLIN_SWEEP_SEED", 1)),
        FromEnvironment("PELLIN_SWEEP_HOURS", 1), FromEnvironment("PELLIN_SWEEP_SCAN_MS", 5));
}

// The slice's slow PLC: a busy program that scans every 150 ms.
TEST_F(FaultSweep, ASlowPlcIsReadInStepUnderTheSameFaults) {
  if (std::getenv("PELLIN_SWEEP_SEED") != nullptr) GTEST_SKIP() << "the sweep sets its own";
  Sweep(2, 1, 150);
}

void FaultSweep::Sweep(uint64_t seed, int64_t hours, int64_t scan_ms) {
  if (scan_ms != 5) {
    session.~PlcSession();
    new (&session) sim::PlcSession(plc, sim::LineTiming{9600, 11, scan_ms * 1000});
  }
  storeSeed = seed;
  UseStore(Store(10, 5));
  std::vector<sim::Fault> faults;
  for (const std::string& text : Schedule(seed, hours)) {
    std::string error;
    const auto fault = sim::ParseFault(text, error);
    ASSERT_TRUE(fault) << text << ": " << error;
    faults.push_back(*fault);
  }
  sim::LineFaults line(std::move(faults), seed);
  session.SetFault(&line);

  // The latest command the PLC carried out, with the reply it sent for it.
  // One command is on the line at a time: when the tool takes a reply, the
  // command it sent last is the latest carried out, and the reply must be
  // the one sent for it (a late reply of an earlier command, still coming
  // in, is not).
  std::pair<std::string, std::string> answered;
  std::string carried_out;
  // Refused accesses in a row: a procedure the store refused (a violation)
  // lengthens the run, one it made ends it.
  size_t run = 0, longest_run = 0, violations_seen = 0;
  bool procedure_pending = false;
  auto settle_procedure = [&] {
    if (!procedure_pending) return;
    procedure_pending = false;
    const size_t now = store().Violations().size();
    run = now > violations_seen ? run + 1 : 0;
    violations_seen = now;
    longest_run = std::max(longest_run, run);
  };
  session.SetRecorder([&](const sim::WireRecord& r, const std::string&) {
    if (r.direction == sim::WireRecord::Direction::kToPlc) {
      carried_out = r.text;
      answered = {};
      // A procedure's refusal is known by the time the next one starts.
      if (r.text.starts_with("ST 190") && r.text.size() == 7 && r.text[6] >= '4') {
        settle_procedure();
        procedure_pending = true;
      }
    } else {
      answered = {carried_out, r.text};
    }
  });
  size_t replies = 0, strays = 0;
  std::string first_stray;
  program.line.onEvent = [&](const LineEvent& e) {
    if (e.kind != LineEvent::Kind::kReply) return;
    ++replies;
    const std::string wire = KV_LibN::RewriteNegative(e.command);
    if (answered != std::pair<std::string, std::string>(wire, e.bytes) && strays++ == 0) {
      first_stray =
          wire + " -> " + e.bytes + " (the PLC: " + answered.first + " -> " + answered.second + ")";
    }
  };

  StartTest("Y");
  When("Enter Interval Time (>1sec)", "0\r");
  When("Invers. Mode [Y/N]", "N");
  clock.SetLimit((hours + 1) * 3600 * 1000);
  At(hours * 3600 * 1000, [this] { QuitNow(); });
  Run();
  settle_procedure();
  session.SetFault(nullptr);
  EXPECT_TRUE(AllStepsTaken());
  EXPECT_LE(longest_run, kLongestRefusalRun);

  // The test ran: a PLC that scans slowly answers fewer commands an hour.
  EXPECT_GT(replies, static_cast<size_t>(hours) * (scan_ms > 100 ? 5000 : 10000));
  EXPECT_EQ(strays, 0u) << first_stray;
  size_t refused = 0;
  for (const auto& v : store().Violations()) {
    // A wrong value would show as a slot, a cassette or a height that does
    // not exist; a lost command only as a slot found empty or full.
    EXPECT_NE(v.error, sim::PlateStore::kErrorLiftTravel) << v.text;
    EXPECT_NE(v.error, sim::PlateStore::kErrorNoSuchLevel) << v.text;
    EXPECT_NE(v.error, sim::PlateStore::kErrorNoSuchCassette) << v.text;
    ++refused;
  }
  EXPECT_LE(refused, program.handlingTimes.failedAccesses);
  RecordProperty("seed", std::to_string(seed));
  RecordProperty("hours", std::to_string(hours));
  std::cout << "seed " << seed << ": " << hours << " h, scan " << scan_ms << " ms, " << replies
            << " replies, " << program.handlingTimes.accesses << " good accesses, "
            << program.handlingTimes.failedAccesses << " failed, " << refused
            << " violations (refused), longest refusal run " << longest_run << ", " << strays
            << " misattributed, " << program.line.proofs << " proofs of step, "
            << program.line.bytesDiscarded << " bytes discarded\n";
}

}  // namespace
}  // namespace pellin::testing
