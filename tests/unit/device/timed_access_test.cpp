// The timed access against the simulated plate store under the virtual
// clock: what it measures (compared with the store's own moments), what it
// files into the statistics and the histogram, and its trace line.
#include "device/timed_access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "link/registers.h"
#include "sim/plate_store.h"
#include "sim/profiles.h"
#include "support/shell_fixture.h"

namespace pellin::testing {
namespace {

// The separator between the trace line's fields, given by its byte value.
constexpr char kBar = static_cast<char>(179);
// One polling cycle of the waits: the 100 ms pause and the transactions
// around it (the status refresh's own reads, the flag, Ready), each well
// under 25 ms on the line.
constexpr int64_t kOnePollCycleMs = 100 + 6 * 25;

// Formats milliseconds as seconds, four wide with one decimal, the way the trace line shows them:
// 1234 gives " 1.2".
std::string Seconds(int32_t ms) {
  char text[16];
  std::snprintf(text, sizeof text, "%4.1f", ms / 1000.0);
  return text;
}

class TimedAccessTest : public ProgramFixture<DeviceState> {
 protected:
  void SetUp() override {
    OpenLink();
    program.console.MoveCursor(1, 5);
  }

  // A fixed seed makes the store's timings repeat from run to run. The event sink records every
  // moment the store reports Ready, and the PlateReady watcher starts here.
  void UseLayout(sim::PlateLayout layout) {
    storeSeed = 11;
    UseStore(Profile("standard"), layout)
        .SetEventSink([this](int64_t at_us, const std::string& text) {
          if (text == "Ready") readyAtUs_.push_back(at_us);
        });
    WatchPlateReady();
  }

  // Notes every rise of PlateReady to the millisecond, as the PLC's own
  // scans see it.
  void WatchPlateReady() {
    // Each call schedules the next, so sampling goes on for the whole test. Comparing with the
    // previous sample records only the rising edges.
    plc.After(1000, [this](sim::Plc& p) {
      const bool on = p.Memory().Relay(reg::kPlateReady);
      if (on && !plateReadyWasOn_) plateReadyAtUs_.push_back(p.NowUs());
      plateReadyWasOn_ = on;
      WatchPlateReady();
    });
  }

  // When the reply to the latest command starting with text had arrived.
  int64_t ReplyEndUs(const std::string& command) const {
    // The record after the matching command is taken as its reply. The loop keeps overwriting end,
    // so the latest match wins, and it returns -1 when no command matched or none was followed by
    // a record.
    int64_t end = -1;
    const auto& log = session.Log();
    for (size_t i = 0; i + 1 < log.size(); ++i) {
      if (log[i].direction == sim::WireRecord::Direction::kToPlc && log[i].text == command) {
        end = log[i + 1].end_us;
      }
    }
    return end;
  }
  // The first moment from the list at or after from_us.
  static int64_t FirstAfter(const std::vector<int64_t>& moments, int64_t from_us) {
    // The moments are appended in time order, so the first match is the earliest. It returns -1
    // when none is late enough.
    for (int64_t at : moments) {
      if (at >= from_us) return at;
    }
    return -1;
  }

  // The random interval is zeroed so that the access's pause is exactly wait seconds.
  void Plan(int32_t cassette, int32_t level, int32_t wait = 0) {
    plan.cassette = cassette;
    plan.level = level;
    plan.interval = wait;
    plan.maxRandomInterval = 0;
  }

  void Access(int32_t relay, char label, bool measurePlateReady) {
    waitTaken =
        TimedAccess(program, plan, handlingTimes, histogram, relay, label, measurePlateReady);
  }

  TimedAccessPlan plan;
  HandlingTimeStats handlingTimes;
  HandlingTimeHistogram histogram;
  int32_t waitTaken = -1;  // the pause the latest access took
  // Ready moments come from the store's event sink, PlateReady rises from the watcher's samples;
  // both are in microseconds.
  std::vector<int64_t> readyAtUs_, plateReadyAtUs_;
  bool plateReadyWasOn_ = false;
};

TEST_F(TimedAccessTest, TimesAgreeWithTheStoresOwnMomentsWithinOnePollCycle) {
  UseLayout(sim::PlateLayout::kOne);
  struct Step {
    int32_t cassette, level, relay;
    char label;
  };
  // The plate out to the transfer station, into another slot (the carousel
  // turns first), and back.
  for (const Step& step : {Step{1, 1, reg::kUnload, 'U'}, Step{4, 2, reg::kLoad, 'L'},
                           Step{4, 2, reg::kUnload, 'U'}, Step{1, 1, reg::kLoad, 'L'}}) {
    // Traces a step by cassette and level, so cassette 4, level 2 shows as 402.
    SCOPED_TRACE(step.cassette * 100 + step.level);
    Plan(step.cassette, step.level);
    Access(step.relay, step.label, true);
    // The access is timed from the arrival of the reply to its procedure's ST command; for the
    // load this is "ST " followed by reg::kLoad's number.
    const int64_t startUs = ReplyEndUs("ST " + std::to_string(step.relay));
    const int64_t readyMs = (FirstAfter(readyAtUs_, startUs) - startUs) / 1000;
    const int64_t plateMs = (FirstAfter(plateReadyAtUs_, startUs) - startUs) / 1000;
    const HandlingTimeStats& stats = handlingTimes;
    // A polled time can never come before the store's own moment, and it is allowed to lag by at
    // most one poll cycle, 250 ms.
    EXPECT_GE(stats.lastReadyTime, readyMs);
    EXPECT_LE(stats.lastReadyTime, readyMs + kOnePollCycleMs);
    EXPECT_GE(stats.lastPlateTime, plateMs);
    EXPECT_LE(stats.lastPlateTime, plateMs + kOnePollCycleMs);
  }
  EXPECT_TRUE(store().Violations().empty()) << store().Violations().front().text;
}

TEST_F(TimedAccessTest, TracesTheAccessOnOneLine) {
  UseLayout(sim::PlateLayout::kOne);
  // Sweep 2 shows as the trace line's leading "  2", ahead of the access count 1.
  plan.sweep = 2;
  Plan(1, 1);
  Access(reg::kUnload, 'U', true);
  const HandlingTimeStats& stats = handlingTimes;
  // The two times come from the statistics themselves through Seconds. With a wait of 0 the line
  // ends in "Wt  0" and a countdown of "0 s".
  const std::string expected = std::string("  2   1") + kBar + "U   1/  1" + kBar + "COK" + kBar +
                               "LOK" + kBar + "POK" + kBar + "  1  1" + kBar + "Ta " +
                               Seconds(stats.lastReadyTime) + " " + Seconds(stats.lastPlateTime) +
                               " " + kBar + "  " + kBar + "Wt  0" + kBar + "0 s";
  EXPECT_EQ(screen.Row(4), expected);
  EXPECT_EQ(program.console.CursorRow(), 6);  // the line was ended
  EXPECT_EQ(program.currentRotPos, 1);
}

TEST_F(TimedAccessTest, FilesAValidAccessIntoEveryFieldOfItsKind) {
  UseLayout(sim::PlateLayout::kOne);
  Plan(1, 1);
  Access(reg::kUnload, 'U', true);
  Plan(1, 1);
  Access(reg::kLoad, 'L', true);
  const HandlingTimeStats& s = handlingTimes;
  // The load ran last, so the last times are the load's. Since each kind has only one sample, the
  // unload's values are read from its minimum fields.
  const int32_t load = s.lastReadyTime, loadPlate = s.lastPlateTime;
  EXPECT_EQ(s.accesses, 2u);
  EXPECT_EQ(s.loadAccesses, 1u);
  EXPECT_EQ(s.unloadAccesses, 1u);
  EXPECT_EQ(s.loadReadyMin, load);
  EXPECT_EQ(s.loadReadyMax, load);
  // Sums are kept in seconds, so the single load's milliseconds divided by 1000.
  EXPECT_DOUBLE_EQ(s.loadReadySum, load / 1000.0);
  EXPECT_EQ(s.loadPlateMin, loadPlate);
  EXPECT_EQ(s.readyMin, std::min(load, s.unloadReadyMin));
  EXPECT_EQ(s.readyMax, std::max(load, s.unloadReadyMax));
  EXPECT_DOUBLE_EQ(s.readySum, (s.loadReadyMin + s.unloadReadyMin) / 1000.0);
  EXPECT_DOUBLE_EQ(s.plateSum, (s.loadPlateMin + s.unloadPlateMin) / 1000.0);
  // Both times of both accesses are in the histogram, by kind.
  const auto& rows = histogram.rows;
  const auto row = [&](int32_t ms) {
    return rows[static_cast<size_t>(HandlingTimeHistogram::RowOf(ms))];
  };
  EXPECT_EQ(row(load)[HandlingTimeHistogram::kReadyLoad], 1u);
  EXPECT_EQ(row(s.unloadReadyMin)[HandlingTimeHistogram::kReadyUnload], 1u);
  EXPECT_EQ(row(loadPlate)[HandlingTimeHistogram::kPlateLoad], 1u);
  uint32_t all = 0;
  for (const auto& r : rows)
    all += r[HandlingTimeHistogram::kReadyAll] + r[HandlingTimeHistogram::kPlateAll];
  // Two accesses, each with a Ready time and a plate time, give four entries across the two All
  // columns.
  EXPECT_EQ(all, 4u);
}

TEST_F(TimedAccessTest, WithoutPlateReadyThePlateTimesAreZeroAndOnlyReadyIsCounted) {
  // The shovel layout with measurePlateReady off: the access is timed to Ready only.
  UseLayout(sim::PlateLayout::kShovel);
  Plan(2, 1);
  Access(reg::kPlace, 'L', false);
  const HandlingTimeStats& s = handlingTimes;
  EXPECT_EQ(s.loadAccesses, 1u);  // Place brings a plate in
  EXPECT_EQ(s.plateMin, 0);
  EXPECT_EQ(s.plateMax, 0);
  uint32_t plate = 0, ready = 0;
  for (const auto& r : histogram.rows) {
    plate += r[HandlingTimeHistogram::kPlateAll] + r[HandlingTimeHistogram::kPlateLoad] +
             r[HandlingTimeHistogram::kPlateUnload];
    ready += r[HandlingTimeHistogram::kReadyAll];
  }
  EXPECT_EQ(plate, 0u);
  EXPECT_EQ(ready, 1u);
  // PlateReady's relay is never even read.
  EXPECT_EQ(Count("RD 1815"), 0u);
}

TEST_F(TimedAccessTest, AQuitDuringTheAccessLeavesItOutOfTheStatisticsButInTheHistogram) {
  UseLayout(sim::PlateLayout::kOne);
  // Esc arrives 3 s into the unload. The answer Q is typed only once the question shows, no key is
  // pending, and no quit has yet been made.
  TypeAt(3000, "\x1b");
  clock.OnWait([this] {
    if (screen.Shows("Quit/Term ?") && screen.EventCount() == 0 &&
        !program.keyboard.QuitRequested) {
      screen.Type("Q");
    }
  });
  // A 5 s wait would otherwise end with a visible countdown.
  Plan(1, 1, 5);
  Access(reg::kUnload, 'U', true);
  const HandlingTimeStats& s = handlingTimes;
  EXPECT_EQ(s.accesses, 0u);
  EXPECT_EQ(s.unloadAccesses, 0u);
  // The minimum keeps its empty value because nothing was filed.
  EXPECT_EQ(s.readyMin, HandlingTimeStats::kNoMinimum);
  EXPECT_EQ(s.readyMax, 0);
  // A "!" before the separator marks the trace's times as invalid.
  EXPECT_NE(screen.Row(4).find(std::string("!") + kBar + "Ta "), std::string::npos)
      << screen.Row(4);
  uint32_t ready = 0;
  for (const auto& r : histogram.rows) ready += r[HandlingTimeHistogram::kReadyUnload];
  EXPECT_EQ(ready, 1u);
  // After the quit the rest runs through without waiting: no countdown.
  EXPECT_EQ(screen.Row(4).find(" s"), std::string::npos) << screen.Row(4);
  // Since the unload alone takes over 6 s, ending before 5.5 s shows that the waits were cut
  // short.
  EXPECT_LT(clock.MonotonicMs(), 5500);  // the unload alone takes over 6 s
}

TEST_F(TimedAccessTest, EndAccessFollowsOnlyAPauseAndOnlyWithALabel) {
  struct Case {
    char label;
    int32_t wait;
    size_t endAccesses;
    bool lineEnded;
  };
  UseLayout(sim::PlateLayout::kOne);
  // With a 2 s pause and a label, ST 1903 is sent once and the line ends. A zero pause sends no ST
  // 1903 but still ends the line. The label '0' does neither.
  for (const Case& c : {Case{'U', 2, 1, true}, Case{'U', 0, 0, true}, Case{'0', 2, 0, false}}) {
    SCOPED_TRACE(std::string(1, c.label) + std::to_string(c.wait));
    session.ClearLog();
    const int64_t carriedOut = store().AccessesCarriedOut();
    program.console.MoveCursor(1, 5);
    Plan(1, 1, c.wait);
    Access(reg::kUnload, c.label, true);
    EXPECT_EQ(Count("ST 1903"), c.endAccesses);
    EXPECT_EQ(program.console.CursorRow() == 6, c.lineEnded);
    EXPECT_EQ(waitTaken, c.wait);
    // The unload was done, not merely asked for.
    EXPECT_EQ(store().AccessesCarriedOut(), carriedOut + 1);
    // Puts the plate back so that every case starts from the same layout.
    store().Arrange(sim::PlateLayout::kOne);  // the plate back for the next case
  }
}

TEST_F(TimedAccessTest, ARandomIntervalDrawsEachWaitFromZeroToItsMaximum) {
  UseLayout(sim::PlateLayout::kOne);
  std::vector<int32_t> waits;
  for (int i = 0; i < 6; ++i) {
    Plan(1, 1);
    plan.maxRandomInterval = 3;
    // Alternating unload and load moves the plate out and back, so each access finds the store
    // ready for it.
    Access(i % 2 == 0 ? reg::kUnload : reg::kLoad, 'U', true);
    waits.push_back(waitTaken);
  }
  for (int32_t wait : waits) {
    EXPECT_GE(wait, 0);
    EXPECT_LE(wait, 3);
  }
  // adjacent_find with not_equal_to returns end only when all six draws are equal.
  EXPECT_NE(std::adjacent_find(waits.begin(), waits.end(), std::not_equal_to<>()), waits.end())
      << "six draws, all the same";
}

TEST_F(TimedAccessTest, TheAccessCountGoesOnPast65535) {
  UseLayout(sim::PlateLayout::kOne);
  // Starting at 65535 shows the count passing 16 bits without wrapping; the trace shows the wider
  // number.
  handlingTimes.accesses = 65535;
  Plan(1, 1);
  Access(reg::kUnload, 'U', true);
  EXPECT_EQ(handlingTimes.accesses, 65536u);
  EXPECT_TRUE(screen.Row(4).starts_with(std::string("  0 65536") + kBar)) << screen.Row(4);
}

TEST(HandlingTimes, AnAccessIsValidStrictlyBetweenHalfASecondAndAHundredSeconds) {
  const std::vector<std::pair<int64_t, bool>> cases = {
      {0, false}, {500, false}, {501, true}, {99999, true}, {100000, false}, {300000, false}};
  for (const auto& [ms, valid] : cases) EXPECT_EQ(ValidReadyTime(ms), valid) << ms;
}

TEST(HandlingTimes, HistogramRowsAreHalfASecondWideAndTheLastTakesTheRest) {
  const std::vector<std::pair<int64_t, int>> cases = {
      {0, 0}, {499, 0}, {500, 1}, {4300, 8}, {299999, 599}, {300000, 600}, {86400000, 600}};
  for (const auto& [ms, row] : cases) EXPECT_EQ(HandlingTimeHistogram::RowOf(ms), row) << ms;
}

TEST(HandlingTimes, LoadAndPlaceBringAPlateInEverythingElseTakesOneOut) {
  EXPECT_TRUE(IsLoadProcedure(reg::kLoad));
  EXPECT_TRUE(IsLoadProcedure(reg::kPlace));
  // Unload, Pick and both shovel transfers count as taking a plate out.
  for (int32_t relay :
       {reg::kUnload, reg::kPick, reg::kShovelToTransferStation, reg::kTransferStationToShovel}) {
    EXPECT_FALSE(IsLoadProcedure(relay)) << relay;
  }
}

}  // namespace
}  // namespace pellin::testing
