// The random-access test, run from the main menu against the simulated
// plate store under the virtual clock: the balanced slot choice, the three
// modes, car selection, the big carousel, the preparation of the plate and
// the interval answers.
#include "endurance/random_access_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/printable.h"
#include "unit/endurance/endurance_scenario.h"

namespace pellin::testing {
namespace {

using RandomAccess = EnduranceScenario;

// With ten cassettes of five levels there are 50 slots. The recorder stores the sweep counter at
// each Load and quits at the 101st, so two whole sweeps of 50 can be checked, plus the first load
// of the third.
TEST_F(RandomAccess, ModeBServesEverySlotOnceInEachSweepBeforeAnyAgain) {
  UseStore(Store(10, 5));
  StartTest("Y");
  When("Enter Interval Time (>1sec)", "0\r");
  When("Invers. Mode [Y/N]", "N");
  // The sweep count each load is traced with.
  std::vector<uint32_t> sweeps;
  // Only commands sent to the PLC that equal "ST 1904" are counted, and the sweep is read at that
  // moment, before the program can advance it.
  session.SetRecorder([&](const sim::WireRecord& record, const std::string&) {
    if (record.direction != sim::WireRecord::Direction::kToPlc || record.text != "ST 1904") return;
    sweeps.push_back(program.cassettes.sweep);
    if (sweeps.size() == 101) QuitNow();
  });
  // Bounds the virtual run at four hours (4 x 3600 x 1000 ms), so a run that never reaches 101
  // loads still ends and then fails the size assertion below.
  clock.SetLimit(4LL * 3600 * 1000);
  Run();
  EXPECT_TRUE(AllStepsTaken());
  const std::vector<Access> loads = Only(kLoad);
  ASSERT_GE(loads.size(), 101u);
  // For sweep s, loads s*50 to s*50+49 must hit 50 distinct (cassette, level) pairs, cover
  // cassettes 1 and 10, and all carry sweep s. For example, load 73 belongs to sweep 1.
  for (int sweep = 0; sweep < 2; ++sweep) {
    SCOPED_TRACE(sweep);
    std::set<std::pair<int, int>> slots;
    for (int i = 0; i < 50; ++i) {
      const Access& a = loads[static_cast<size_t>(sweep * 50 + i)];
      slots.insert({a.dm0, a.dm5});
      EXPECT_EQ(sweeps[static_cast<size_t>(sweep * 50 + i)], static_cast<uint32_t>(sweep));
    }
    EXPECT_EQ(slots.size(), 50u);
    EXPECT_EQ(slots.begin()->first, 1);
    EXPECT_EQ(slots.rbegin()->first, 10);
  }
  // Index 100 is the 101st load, the first one after two full sweeps, so the counter must already
  // read 2.
  EXPECT_EQ(sweeps[100], 2u);
  // Native addressing on this firmware tells the PLC each cassette's levels.
  EXPECT_GE(Count("WR DM25 5"), 101u);
  // Between the accesses the lift goes to the bottom or to the top level
  // (600 x (5 - 1) + 1500), about as often.
  const size_t down = Count("WR DM6 0"), up = Count("WR DM6 3900");
  // Both counts above 50 over at least 101 accesses means neither lift target is starved. The
  // equality below also proves that no DM6 value other than 0 and 3900 was written.
  EXPECT_GT(down, 50u);
  EXPECT_GT(up, 50u);
  const std::vector<std::string> commands = Commands();
  EXPECT_EQ(static_cast<size_t>(
                std::count_if(commands.begin(), commands.end(),
                              [](const std::string& c) { return c.starts_with("WR DM6 "); })),
            down + up);
  EXPECT_TRUE(store().Violations().empty()) << store().Violations().front().text;
}

// Look-up addressing writes DM0 as minus the position in 16 bits. Cassette 1 goes out as 65535 and
// cassette 10 as 65526 (65536 - 10), which bounds every load's dm0.
TEST_F(RandomAccess, LookUpAddressingSendsMinusThePositionAndLeavesDm25Alone) {
  UseStore(Store(10, 5));
  StartTest("N");
  When("Test Carrousel, Handler, Both [C,H,B]", "B");
  When("Include X-fer Station", "Y");
  When("Blank Level [0=none]", "0\r");
  When("Plate Tracing [Y/N]", "Y");
  When("Carousel Interpos. [Y/N]", "Y");
  When("Legacy DM0 Addressing  [Y/N]", "N");
  // Answering -1 makes the program ask for seconds next; the 1 is that answer.
  When("Enter Interval Time [n=min,0=Random Sec,-1=sec]:", "-1\r");
  When("Enter Interval Time (>1sec)", "1\r");
  When("Invers. Mode [Y/N]", "N");
  QuitAfter(kUnload, 6);
  Run();
  EXPECT_TRUE(AllStepsTaken());
  const std::vector<Access> loads = Only(kLoad);
  ASSERT_GE(loads.size(), 5u);
  for (const Access& a : loads) {
    EXPECT_GE(a.dm0, 65536 - 10);
    EXPECT_LE(a.dm0, 65535);
  }
  EXPECT_EQ(Count("WR DM25 5"), 0u);
  EXPECT_TRUE(store().Violations().empty()) << store().Violations().front().text;
}

// One placement of the single plate and the station answer given for it. The empty string for said
// means that neither preparation message may appear.
struct PlateCase {
  const char* name;
  sim::PlateLayout layout;
  const char* station;
  const char* said;         // what the preparation says, or "" for nothing
  std::vector<int> relays;  // the procedures it starts
};

// gtest prints a parameter through this overload; the name generator at the instantiation already
// puts the name into the test name.
void PrintTo(const PlateCase& c, std::ostream* os) {
  // The name is the test's already.
  *os << "station " << Quoted(c.station) << ", says " << Quoted(c.said) << ", relays "
      << Listed(c.relays);
}

class RandomAccessPreparation : public RandomAccess,
                                public ::testing::WithParamInterface<PlateCase> {};

TEST_P(RandomAccessPreparation, BringsTheSinglePlateWhereTheTestExpectsIt) {
  const PlateCase& c = GetParam();
  UseStore(Store(10, 5), c.layout);
  StartTest("N");
  When("Test Carrousel, Handler, Both [C,H,B]", "B");
  When("Include X-fer Station", c.station);
  When("Blank Level [0=none]", "0\r");
  When("Plate Tracing [Y/N]", "N");
  When("Carousel Interpos. [Y/N]", "N");
  When("Legacy DM0 Addressing  [Y/N]", "Y");
  When("Enter Interval Time [n=min,0=Random Sec,-1=sec]:", "-1\r");
  When("Enter Interval Time (>1sec)", "0\r");
  When("Invers. Mode [Y/N]", "N");
  KeepScreens("Temp  Hmd");  // nothing: the column line goes to the file only
  KeepScreens("Climate Logging Data");
  // Quit at the first timed access.
  QuitAfter(std::string(c.station) == "N" ? kPlace : kLoad, 1);
  Run();
  EXPECT_TRUE(AllStepsTaken());
  std::vector<int> started;
  // Only procedures started from the first ST 1801 on are collected; each "ST 190x" contributes
  // the number after "ST ".
  const size_t from = FirstCommand("ST 1801");
  const std::vector<std::string> commands = Commands();
  for (size_t i = from; i < commands.size(); ++i) {
    if (commands[i].starts_with("ST 190")) started.push_back(std::stoi(commands[i].substr(3)));
  }
  // Truncating to the expected length drops the timed accesses that follow the preparation. When
  // fewer were started, the vector stays short and the comparison fails.
  started.resize(std::min(started.size(), c.relays.size()));
  EXPECT_EQ(started, c.relays);
  // With nothing to say, both preparation texts must be absent from every kept screen.
  if (std::string(c.said).empty()) {
    for (const char* text : {"Unld Plate", "Get Plate"})
      EXPECT_FALSE(SomeScreenShows(text)) << text;
  } else {
    EXPECT_TRUE(SomeScreenShows(c.said)) << c.said;
  }
  EXPECT_TRUE(store().Violations().empty()) << store().Violations().front().text;
}

// The empty prefix leaves the names from the generator as the instance names, such as
// InASlotWithStation.
INSTANTIATE_TEST_SUITE_P(
    , RandomAccessPreparation,
    ::testing::Values(
        PlateCase{"InASlotWithStation",
                  sim::PlateLayout::kOne,
                  "Y",
                  "Unld Plate from 1,1 ",
                  {kUnload, kLoad}},
        PlateCase{"InASlotWithoutStation",
                  sim::PlateLayout::kOne,
                  "N",
                  "Get Plate from 1,1 ",
                  {kPick, kPlace}},
        // The question shows no choices: anything but N takes the station.
        PlateCase{"InASlotWithAnyOtherAnswer",
                  sim::PlateLayout::kOne,
                  "J",
                  "Unld Plate from 1,1 ",
                  {kUnload, kLoad}},
        PlateCase{"OnTheShovelWithStation",
                  sim::PlateLayout::kShovel,
                  "Y",
                  "Unld Plate from Shovel ",
                  {1906, kLoad}},
        PlateCase{"OnTheShovelWithoutStation", sim::PlateLayout::kShovel, "N", "", {kPlace}},
        PlateCase{"AtTheStationWithoutStation",
                  sim::PlateLayout::kTransferStation,
                  "N",
                  "Get Plate from xFerStn ",
                  {1907, kPlace}},
        PlateCase{"AtTheStationWithStation", sim::PlateLayout::kTransferStation, "Y", "", {kLoad}}),
    [](const ::testing::TestParamInfo<PlateCase>& test) { return std::string(test.param.name); });

// The parameter is the answer to the car question: 2 for Left, 3 for Right.
class RandomAccessCars : public RandomAccess, public ::testing::WithParamInterface<int> {};

// Twenty cassettes of three levels. After the preparation's unload, every DM0 written, slots and
// interpositions alike, must be odd for Left and even for Right, as in 1, 3 ... 19 against 2, 4
// ... 20.
TEST_P(RandomAccessCars, CarSelectionServesOnlyTheChosenCarousel) {
  const int selection = GetParam();
  UseStore(Store(20, 3));
  StartTest("N");
  When("Test Carrousel, Handler, Both [C,H,B]", "B");
  When("Include X-fer Station", "Y");
  When("Blank Level [0=none]", "0\r");
  When("PLN1000 1=Both Cars, 2=Left, 3=Right", std::to_string(selection) + "\r");
  When("Plate Tracing [Y/N]", "N");
  When("Carousel Interpos. [Y/N]", "Y");
  When("Legacy DM0 Addressing  [Y/N]", "Y");
  When("Enter Interval Time [n=min,0=Random Sec,-1=sec]:", "-1\r");
  When("Enter Interval Time (>1sec)", "0\r");
  When("Invers. Mode [Y/N]", "N");
  QuitAfter(kUnload, 11);
  Run();
  EXPECT_TRUE(AllStepsTaken());
  // Every slot and every interposition after the preparation's unload.
  const std::vector<int> positions = Dm0Writes(FirstCommand("ST 1905") + 1);
  ASSERT_GE(positions.size(), 20u);
  for (int position : positions) EXPECT_EQ(position % 2, selection == 2 ? 1 : 0) << position;
  EXPECT_TRUE(store().Violations().empty()) << store().Violations().front().text;
}

INSTANTIATE_TEST_SUITE_P(LeftAndRight, RandomAccessCars, ::testing::Values(2, 3));

// Each taught time is k*1000+300 ms, so a turn of distance k shows tP k+0.3 s: distance 3 shows
// 3.3. Esc goes out at 60 s, every quit question is answered Q, and the screen shot is taken once
// the clock passes 59 s.
TEST_F(RandomAccess, ModeCTurnsTheCarouselToRandomPositionsAndShowsTimesInSeconds) {
  UseStore(Store(10, 5));
  for (size_t k = 0; k < program.taughtTimes.size(); ++k) {
    program.taughtTimes[k] = static_cast<int32_t>(k * 1000 + 300);
  }
  StartTest("N");
  When("Test Carrousel, Handler, Both [C,H,B]", "C");
  When("Plate Tracing [Y/N]", "N");
  When("Carousel Interpos. [Y/N]", "N");
  When("Legacy DM0 Addressing  [Y/N]", "Y");
  When("Enter Interval Time [n=min,0=Random Sec,-1=sec]:", "-1\r");
  When("Enter Interval Time (>1sec)", "2\r");
  When("Invers. Mode [Y/N]", "N");
  TypeAt(60000, "\x1b");
  AnswerEveryQuitWithQ();
  const std::string& shot = ShotWhen([&] { return clock.MonotonicMs() > 59000; });
  FinishTest();
  Run();
  EXPECT_TRUE(AllStepsTaken());

  // "  7| P 2  d 7| *E FGHIJAB      B* |tP 7.3  tA 3.1 |Wt  2/0 s"
  const std::regex line(std::string(" *(\\d+)") + kBar + " P *(\\d+)  d *(\\d+)" + kBar +
                        " \\*[A-J ]*([A-J])\\* " + kBar + "tP *([0-9.]+)  tA *([0-9.]+) " + kBar +
                        "Wt  2/0 s");
  // Each matching row yields the commanded position (group 2), the distance (3), the letter
  // between asterisks (4), and tP and tA (5, 6).
  std::istringstream rows(shot);
  std::string row;
  int cycles = 0, previous = -1;
  double sum = 0;
  while (std::getline(rows, row)) {
    std::smatch m;
    if (!std::regex_match(row, m, line)) continue;
    ++cycles;
    const int position = std::stoi(m[2]), distance = std::stoi(m[3]);
    // Letters map A to 1 through J to 10, so a row sent to position 7 must show G.
    EXPECT_EQ(m[4].str()[0] - 'A' + 1, position) << row;  // arrived where it was sent
    // The first row has no predecessor (previous is -1) and is skipped. Otherwise the distance
    // runs forward around ten positions: from 8 to 3 it is (3 - 8 + 10) % 10 = 5.
    if (previous > 0) {
      EXPECT_EQ(distance, (position - previous + 10) % 10) << row;
    }
    EXPECT_DOUBLE_EQ(std::stod(m[5]), distance + 0.3) << row;
    sum += std::stod(m[6]);
    previous = position;
  }
  EXPECT_GE(cycles, 5);
  // The carousel's turns are not accesses: the means show the sums.
  const std::string file = FileText();
  // Carousel turns are not counted as accesses. Their times still add into readySum, which the
  // file prints as the mean with %5.1f and a fixed PR of 0.0.
  EXPECT_NE(file.find("Total Accesses:            0\r\n"), std::string::npos);
  char mean[64];
  std::snprintf(mean, sizeof mean, "Mean Access Time:      %5.1f  PR  0.0\r\n",
                program.handlingTimes.readySum);
  EXPECT_NE(file.find(mean), std::string::npos) << mean;
  // Each shown tA is rounded to 0.1 s, so the summed screen values may drift from readySum by up
  // to 0.05 per cycle, with 0.2 of slack added.
  EXPECT_NEAR(program.handlingTimes.readySum, sum, 0.05 * cycles + 0.2);
  EXPECT_TRUE(store().Violations().empty());
}

// Level 2 is blank and the random pause is at most 3 s. Esc goes out at 120 s and the shot is
// taken just before it.
TEST_F(RandomAccess, ModeHMovesThePlateToRandomLevelsOfTheCassetteInFront) {
  UseStore(Store(10, 5));
  StartTest("N");
  When("Test Carrousel, Handler, Both [C,H,B]", "H");
  When("Include X-fer Station", "N");
  When("Blank Level [0=none]", "2\r");
  When("Plate Tracing [Y/N]", "N");
  When("Carousel Interpos. [Y/N]", "N");
  When("Legacy DM0 Addressing  [Y/N]", "Y");
  When("Enter Interval Time [n=min,0=Random Sec,-1=sec]:", "0\r");
  When("Enter Max. Random Interval [Sec]", "3\r");
  When("Invers. Mode [Y/N]", "N");
  TypeAt(120000, "\x1b");
  AnswerEveryQuitWithQ();
  const std::string& shot = ShotWhen([&] { return clock.MonotonicMs() > 119000; });
  FinishTest();
  Run();
  EXPECT_TRUE(AllStepsTaken());

  // Each cycle: the plate placed into a level and picked from it again.
  const std::vector<Access> accesses = Accesses();
  ASSERT_GE(accesses.size(), 9u);
  EXPECT_EQ(accesses[0], (Access{1, 1, kPick}));  // the preparation
  // Accesses after the preparation come in Place/Pick pairs at one level, never the blank level 2
  // and always within 1..5. A trailing unpaired access is skipped by the i + 1 bound.
  for (size_t i = 1; i + 1 < accesses.size(); i += 2) {
    EXPECT_EQ(accesses[i].relay, kPlace);
    EXPECT_EQ(accesses[i + 1].relay, kPick);
    EXPECT_EQ(accesses[i].dm5, accesses[i + 1].dm5);
    EXPECT_NE(accesses[i].dm5, 2);  // the blank level
    EXPECT_GE(accesses[i].dm5, 1);
    EXPECT_LE(accesses[i].dm5, 5);
  }
  // "  4 |Lvl 3 |AcsOK|PlceOK| AcsTime  2.5 s 00003| Wt 2/0 s", then the pick.
  const std::regex place(std::string(" *\\d+ \\|Lvl([ 0-9]\\d) \\|AcsOK") + kBar + "PlceOK" + kBar +
                         " AcsTime  *[0-9.]+ s 0000(\\d)" + kBar + " Wt ([1-3])/0 s");
  const std::regex pick(std::string(" *\\d+ \\|Lvl([ 0-9]\\d) \\|AcsOK") + kBar + "PickOK" + kBar +
                        " AcsTm  *[0-9.]+ s 0000(\\d)" + kBar + " Wt   ([1-3])/0 s");
  std::istringstream rows(shot);
  std::string row;
  int places = 0, picks = 0;
  while (std::getline(rows, row)) {
    std::smatch m;
    if (std::regex_match(row, m, place)) {
      ++places;
    } else if (std::regex_match(row, m, pick)) {
      ++picks;
    } else {
      continue;
    }
    // For both places and picks, the Lvl column must equal the last digit of the five-digit field.
    EXPECT_EQ(std::stoi(m[1]), std::stoi(m[2])) << row;
  }
  EXPECT_GE(places, 4);
  EXPECT_GE(picks, 4);
  EXPECT_TRUE(store().Violations().empty()) << store().Violations().front().text;
}

// The "big" profile reports neighbour-plate mode. The test expects no DM6 writes, no ST 1903, and
// still at least three loads before the quit after the fourth Unload.
TEST_F(RandomAccess, ABigCarouselWithTheNeighbourPlateNeitherInterposesNorEndsAccesses) {
  UseStore(Profile("big"));
  KeepScreens("Neighbor Plate");
  StartTest("Y");
  When("Enter Interval Time (>1sec)", "1\r");
  When("Invers. Mode [Y/N]", "N");
  QuitAfter(kUnload, 4);
  Run();
  EXPECT_TRUE(AllStepsTaken());
  EXPECT_TRUE(SomeScreenShows("Lift 1500 no lift interpositioning, Neighbor Plate ON"));
  const std::vector<std::string> commands = Commands();
  EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                          [](const std::string& c) { return c.starts_with("WR DM6 "); }),
            0);
  EXPECT_EQ(Count("ST 1903"), 0u);
  EXPECT_GE(Only(kLoad).size(), 3u);
  // Every access is labelled "0"; the mark " --" ends each one's line.
  const std::string labelled = std::string(1, kBar) + "0";
  int marked = 0;
  std::istringstream rows(quitScreen_);
  for (std::string row; std::getline(rows, row);) {
    // Finished accesses only: the one under way has no times yet.
    if (row.find(labelled) == std::string::npos || row.find("Ta ") == std::string::npos) continue;
    EXPECT_EQ(row.size(), 79u) << quitScreen_;
    EXPECT_TRUE(row.ends_with(" --")) << row;
    ++marked;
  }
  EXPECT_GE(marked, 2) << quitScreen_;
  EXPECT_TRUE(store().Violations().empty()) << store().Violations().front().text;
}

// The expected program state for one set of interval answers. interval is in seconds,
// countdownWidth is the number of digits the countdown needs, and answer is the number typed at
// the first prompt.
struct IntervalCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> answers;  // prompt, keys
  int32_t interval;
  int32_t maxRandom;
  uint16_t countdownWidth;
  int16_t answer;
};

void PrintTo(const IntervalCase& c, std::ostream* os) {
  *os << "keys";
  for (const auto& [prompt, keys] : c.answers) *os << " " << Quoted(keys);
  *os << ", interval " << c.interval << ", random maximum " << c.maxRandom;
}

class RandomAccessIntervals : public RandomAccess,
                              public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(RandomAccessIntervals, TheIntervalAnswerSetsThePause) {
  const IntervalCase& c = GetParam();
  UseStore(Store(10, 5));
  StartTest("N");
  When("Test Carrousel, Handler, Both [C,H,B]", "B");
  When("Include X-fer Station", "Y");
  When("Blank Level [0=none]", "0\r");
  When("Plate Tracing [Y/N]", "Y");
  When("Carousel Interpos. [Y/N]", "N");
  When("Legacy DM0 Addressing  [Y/N]", "Y");
  for (const auto& [prompt, keys] : c.answers) When(prompt, keys);
  When("Invers. Mode [Y/N]", "N");
  QuitAfter(kLoad, 1);
  Run();
  EXPECT_TRUE(AllStepsTaken());
  EXPECT_EQ(program.randomAccess.interval, c.interval);
  EXPECT_EQ(program.randomAccess.maxRandomInterval, c.maxRandom);
  EXPECT_EQ(program.randomAccess.countdownWidth, c.countdownWidth);
  EXPECT_EQ(program.randomAccess.intervalAnswer, c.answer);
  // The answer is right-aligned in five characters: "   -1" for -1, "    2" for 2.
  EXPECT_NE(FileText().find("Access Interval [Sec]: " + std::string(c.answer < 0 ? "   " : "    ") +
                            std::to_string(c.answer) + "\r\n"),
            std::string::npos);
}

// This prompt is defined before the instantiation below, which uses it in every case.
const char* const kIntervalPrompt = "Enter Interval Time [n=min,0=Random Sec,-1=sec]:";

// Worked cases: 2 minutes gives 120 s; 0 asks for a random maximum, and 150 needs a three-digit
// countdown; -1 asks for seconds, and 45 needs two digits; "soon" is refused and the 1 typed after
// it means 60 s.
INSTANTIATE_TEST_SUITE_P(
    , RandomAccessIntervals,
    ::testing::Values(
        IntervalCase{"MinutesAreTimesSixty", {{kIntervalPrompt, "2\r"}}, 120, 0, 0, 2},
        IntervalCase{"ZeroAsksForARandomMaximum",
                     {{kIntervalPrompt, "0\r"}, {"Enter Max. Random Interval [Sec]", "150\r"}},
                     0,
                     150,
                     3,
                     0},
        IntervalCase{"MinusOneAsksForSeconds",
                     {{kIntervalPrompt, "-1\r"}, {"Enter Interval Time (>1sec)", "45\r"}},
                     45,
                     0,
                     2,
                     -1},
        IntervalCase{"TextIsRefusedAndAskedAgain",
                     {{kIntervalPrompt, "soon\r"}, {"? whole number", "1\r"}},
                     60,
                     0,
                     0,
                     1}),
    [](const ::testing::TestParamInfo<IntervalCase>& test) {
      // The case name becomes the instance name, for example MinutesAreTimesSixty.
      return std::string(test.param.name);
    });

}  // namespace
}  // namespace pellin::testing
