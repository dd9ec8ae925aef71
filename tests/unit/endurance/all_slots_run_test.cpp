// The all-slots test, run from the main menu against the simulated plate
// store under the virtual clock: the order of the accesses on the wire in
// each mode, the quick loop, the start values and the blank level, look-up
// addressing, and the dialogue's refusals.
#include "endurance/all_slots_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/printable.h"
#include "unit/endurance/endurance_scenario.h"

namespace pellin::testing {
namespace {

// Tests build on this fixture by queueing pairs of screen text and the keys typed once that text
// shows, then calling Run to drive the program through the dialogue under the virtual clock.
class AllSlots : public EnduranceScenario {
 protected:
  // Two cassettes of three levels; each cassette's own count in the table.
  static sim::Profile SmallStore(std::vector<uint8_t> tableLevels = {}) {
    sim::Profile profile = sim::DefaultProfile();
    profile.positions = 2;
    profile.cassettes = 2;
    profile.levels = 3;
    // An empty table leaves every cassette at the global level count; {3, 2} gives cassette 2 only
    // two levels.
    profile.cassette_levels = std::move(tableLevels);
    return profile;
  }

  // Enter takes the offered port, and 6 at the main menu opens the all-slots test, whose first
  // question is the Standard Test one.
  void StartTest() {
    When("Enter Port Number to Pellin", "\r");
    When("Enter Operator Name", "Tester\r");
    When("Enter [0..6]", "6\r");
  }
  // Esc when the screen shows text, quit, and leave the program (the
  // all-slots test ends without a summary).
  void QuitWhen(const std::string& text) {
    When(text, "\x1b");
    When("Quit/Term ?", "Q");
    When("Enter [0..6]", "0\r");
  }

  // Cuts the recorded accesses to the first n. If fewer were recorded, the whole shorter list is
  // returned, so the equality that follows fails rather than reading past the end.
  static std::vector<Access> Prefix(std::vector<Access> all, size_t n) {
    all.resize(std::min(all.size(), n));
    return all;
  }
};

// One combination of carrier and plate layout; name becomes the suffix of the generated test name.
struct ModeCase {
  const char* name;
  bool station;
  bool inverse;
  std::vector<Access> expected;  // the first accesses, in order
};

void PrintTo(const ModeCase& c, std::ostream* os) {
  // The name is the test's already.
  *os << (c.station ? "transfer station" : "shovel") << ", "
      << (c.inverse ? "inverted" : "not inverted") << ", the first " << c.expected.size()
      << " accesses";
}

class AllSlotsModes : public AllSlots, public ::testing::WithParamInterface<ModeCase> {};

// The small store has 2 cassettes of 3 levels, so one cycle is six slots. Quitting once "Cyc 2 Lvl
// 2" shows lets the whole first cycle and the return to 1.1 reach the wire.
TEST_P(AllSlotsModes, VisitEverySlotInOrderAndStartTheNextCycleAtTheFirstSlot) {
  const ModeCase& c = GetParam();
  // Inverse mode runs on a store with a plate in every slot, so each slot's own plate is taken out
  // and put back. Otherwise a single plate sits in 1.1 and is carried from slot to slot.
  UseStore(SmallStore(), c.inverse ? sim::PlateLayout::kFull : sim::PlateLayout::kOne);
  StartTest();
  if (c.station) {
    // The transfer station is a custom setting; the start values are not
    // asked then and start at the first slot.
    When("Standard Test [Y/Q/N]", "N");
    When("X-fer Station [Y/N]", "Y");
    When("Legacy DM0 Addressing  [Y/N]", "Y");
    // The quick loop stays off so that every level is visited, as in the standard test.
    When("Quick Test [Y/N]", "N");
  } else {
    When("Standard Test [Y/Q/N]", "Y");
  }
  When("Inverse Mode [Y/N]", c.inverse ? "Y" : "N");
  QuitWhen("Cyc   2  Lvl  2");
  Run();
  // Passes only if every queued answer was typed, so a prompt that never appeared is caught here.
  EXPECT_TRUE(AllStepsTaken());
  EXPECT_EQ(Prefix(Accesses(), c.expected.size()), c.expected);
  // gtest evaluates the streamed message only when the check fails, so front() is read only when
  // there is at least one violation.
  EXPECT_TRUE(store().Violations().empty()) << store().Violations().front().text;
}

INSTANTIATE_TEST_SUITE_P(
    , AllSlotsModes,
    ::testing::Values(ModeCase{"ShovelOnePlate",
                               false,
                               false,
                               {{1, 1,
                                 kPick},  // the plate fetched; the first visit of 1.1 moves nothing
                                {1, 2, kPlace},
                                {1, 2, kPick},
                                {1, 3, kPlace},
                                {1, 3, kPick},
                                {2, 1, kPlace},
                                {2, 1, kPick},
                                {2, 2, kPlace},
                                {2, 2, kPick},
                                {2, 3, kPlace},
                                {2, 3, kPick},
                                {1, 1, kPlace},
                                {1, 1, kPick}}},
                      ModeCase{"ShovelInverted",
                               false,
                               true,
                               {{1, 1, kPick},
                                {1, 1, kPlace},
                                {1, 2, kPick},
                                {1, 2, kPlace},
                                {1, 3, kPick},
                                {1, 3, kPlace},
                                {2, 1, kPick},
                                {2, 1, kPlace},
                                {2, 2, kPick},
                                {2, 2, kPlace},
                                {2, 3, kPick},
                                {2, 3, kPlace},
                                {1, 1, kPick},
                                {1, 1, kPlace}}},
                      ModeCase{"StationOnePlate",
                               true,
                               false,
                               {{1, 1, kUnload},
                                {1, 2, kLoad},
                                {1, 2, kUnload},
                                {1, 3, kLoad},
                                {1, 3, kUnload},
                                {2, 1, kLoad},
                                {2, 1, kUnload},
                                {2, 2, kLoad},
                                {2, 2, kUnload},
                                {2, 3, kLoad},
                                {2, 3, kUnload},
                                {1, 1, kLoad},
                                {1, 1, kUnload}}},
                      ModeCase{"StationInverted",
                               true,
                               true,
                               {{1, 1, kUnload},
                                {1, 1, kLoad},
                                {1, 2, kUnload},
                                {1, 2, kLoad},
                                {1, 3, kUnload},
                                {1, 3, kLoad},
                                {2, 1, kUnload},
                                {2, 1, kLoad},
                                {2, 2, kUnload},
                                {2, 2, kLoad},
                                {2, 3, kUnload},
                                {2, 3, kLoad},
                                {1, 1, kUnload},
                                {1, 1, kLoad}}}),
    [](const ::testing::TestParamInfo<ModeCase>& test) { return std::string(test.param.name); });

// With Q, each cassette is visited at level 1 and level 3 only. Unlike the standard test, the
// first visit of 1.1 does move: after the fetch it places and picks again, which gives the second
// and third accesses.
TEST_F(AllSlots, QKeyRunsTheQuickLoopOverTheLowestAndHighestLevels) {
  UseStore(SmallStore(), sim::PlateLayout::kOne);
  StartTest();
  When("Standard Test [Y/Q/N]", "Q");
  When("Inverse Mode [Y/N]", "N");
  // The shot is filled in while Run plays the session, so it is read only after Run. At "Cyc 2 Lvl
  // 1" it holds all four visits of the first cycle.
  const std::string& shot = ShotWhen("Cyc   2  Lvl  1");
  // Quitting when cycle 2 reaches level 3 lets the second cycle's move at 1.1 reach the wire,
  // completing the eleven expected accesses.
  QuitWhen("Cyc   2  Lvl  3");
  Run();
  const std::vector<Access> expected = {
      {1, 1, kPick}, {1, 1, kPlace}, {1, 1, kPick}, {1, 3, kPlace}, {1, 3, kPick}, {2, 1, kPlace},
      {2, 1, kPick}, {2, 3, kPlace}, {2, 3, kPick}, {1, 1, kPlace}, {1, 1, kPick}};
  EXPECT_EQ(Prefix(Accesses(), expected.size()), expected);
  EXPECT_TRUE(store().Violations().empty());
  const std::string visits =
      "Check Ready: Pick Plate from 1,1:   OK OK OK\n"
      "Cyc   1  Lvl  1  Pos  1  Laod   OK OK OK   Unload   OK OK OK\n"
      "Cyc   1  Lvl  3  Pos  1  Laod   OK OK OK   Unload   OK OK OK\n"
      "Cyc   1  Lvl  1  Pos  2  Laod   OK OK OK   Unload   OK OK OK\n"
      "Cyc   1  Lvl  3  Pos  2  Laod   OK OK OK   Unload   OK OK OK\n"
      "Cyc   2  Lvl  1  Pos  1  Laod";
  EXPECT_NE(shot.find(visits), std::string::npos) << shot;
  // The screen shows the one-plate warning and the store's geometry, then echoes the answers Q and
  // N before the carousel is activated.
  EXPECT_NE(shot.find("             ! WARNING !\n"
                      "! Remove all Plates from Cassettes except one !\n"
                      "!      Put Plate in Pos 1.1                   !\n"
                      "Detected Levels: 3            CarPos: 2\n\n"
                      "Standard Test [Y/Q/N] Q\n"
                      "Inverse Mode [Y/N]         N\n"
                      "Activate Carousel OK\n"),
            std::string::npos)
      << shot;
}

// Shot and quit wait for the same text. The shot is queued first, so it captures the screen as
// "Cyc 1 Lvl 3" first appears, before Esc is typed.
TEST_F(AllSlots, OnePlateLinesShowTheFirstVisitWithoutMovesAndTheOthersWithBoth) {
  UseStore(SmallStore(), sim::PlateLayout::kOne);
  StartTest();
  When("Standard Test [Y/Q/N]", "Y");
  When("Inverse Mode [Y/N]", "N");
  const std::string& shot = ShotWhen("Cyc   1  Lvl  3");
  QuitWhen("Cyc   1  Lvl  3");
  Run();
  // Level 1's line stays bare because its first visit moves nothing. Level 2's line carries both
  // moves, with the Pick result starting its own row.
  EXPECT_NE(shot.find("Check Ready: Pick Plate from 1,1:   OK OK OK\n"
                      "Cyc   1  Lvl  1  Pos  1\n"
                      "\n"
                      "Cyc   1  Lvl  2  Pos  1   Place   OK OK OK\n"
                      "Pick   OK OK OK\n"
                      "Cyc   1  Lvl  3  Pos  1"),
            std::string::npos)
      << shot;
}

// Only Y takes the transfer station here; any other answer is the shovel,
// and the start values are asked as for N.
TEST_F(AllSlots, AStationAnswerOtherThanYIsTheShovel) {
  UseStore(SmallStore(), sim::PlateLayout::kOne);
  StartTest();
  When("Standard Test [Y/Q/N]", "N");
  // J is not Y, so the shovel is used. Unlike the station path, the start value questions that
  // follow are still asked.
  When("X-fer Station [Y/N]", "J");
  When("Legacy DM0 Addressing  [Y/N]", "Y");
  When("Quick Test [Y/N]", "N");
  When("Enter 1st Cassette [1..2]", "1\r");
  When("Enter Start Level [1]", "1\r");
  When("Enter Start Slot [1]", "1\r");
  When("Enter Blank Level [0=none]", "0\r");
  When("Inverse Mode [Y/N]", "N");
  QuitWhen("Cyc   1  Lvl  3");
  Run();
  EXPECT_TRUE(AllStepsTaken());
  // With cassette 1, level 1 and slot 1, this matches the opening of ShovelOnePlate.
  const std::vector<Access> expected = {{1, 1, kPick}, {1, 2, kPlace}, {1, 2, kPick}};
  EXPECT_EQ(Prefix(Accesses(), expected.size()), expected);
  EXPECT_TRUE(store().Violations().empty());
}

// Each answer is kept as text because it is typed into a prompt. The start and blank levels get a
// carriage return appended.
struct StartCase {
  const char* name;
  const char* startLevel;
  const char* blankLevel;
  const char* quick;
  std::vector<Access> expected;
};

void PrintTo(const StartCase& c, std::ostream* os) {
  *os << "start level " << Quoted(c.startLevel) << ", blank level " << Quoted(c.blankLevel)
      << ", quick loop " << Quoted(c.quick) << ", the first " << c.expected.size() << " accesses";
}

class AllSlotsStart : public AllSlots, public ::testing::WithParamInterface<StartCase> {};

TEST_P(AllSlotsStart, TheStartLevelIsKeptInsideTheCassetteAndTheBlankLevelSkipped) {
  const StartCase& c = GetParam();
  UseStore(SmallStore(), sim::PlateLayout::kOne);
  StartTest();
  When("Standard Test [Y/Q/N]", "N");
  When("X-fer Station [Y/N]", "N");
  When("Legacy DM0 Addressing  [Y/N]", "Y");
  When("Quick Test [Y/N]", c.quick);
  When("Enter 1st Cassette [1..2]", "1\r");
  When("Enter Start Level [1]", std::string(c.startLevel) + "\r");
  When("Enter Start Slot [1]", "1\r");
  When("Enter Blank Level [0=none]", std::string(c.blankLevel) + "\r");
  When("Inverse Mode [Y/N]", "N");
  // Quitting once "Cyc   3" shows leaves two full cycles on the wire, more than any expected list
  // covers.
  QuitWhen("Cyc   3");
  Run();
  EXPECT_TRUE(AllStepsTaken());
  EXPECT_EQ(Prefix(Accesses(), c.expected.size()), c.expected);
  EXPECT_TRUE(store().Violations().empty());
}

// The blank level 2 leaves levels 1 and 3 in each cassette: after the fetch, the moves are 1.3,
// 2.1, 2.3, 1.1 and 1.3. A start level of 0 runs like 1. A start level of 9 becomes 3, and every
// cycle then visits only level 3. The move-free first visit is at 1.3, so the moves are 2.3, 1.3,
// 2.3. With the quick loop, a blank level of 3 is still visited, and the first visit of 1.1 moves
// as under Q.
INSTANTIATE_TEST_SUITE_P(, AllSlotsStart,
                         ::testing::Values(StartCase{"BlankLevelSkipped",
                                                     "1",
                                                     "2",
                                                     "N",
                                                     {{1, 1, kPick},
                                                      {1, 3, kPlace},
                                                      {1, 3, kPick},
                                                      {2, 1, kPlace},
                                                      {2, 1, kPick},
                                                      {2, 3, kPlace},
                                                      {2, 3, kPick},
                                                      {1, 1, kPlace},
                                                      {1, 1, kPick},
                                                      {1, 3, kPlace}}},
                                           StartCase{"StartLevelZeroRaisedToOne",
                                                     "0",
                                                     "0",
                                                     "N",
                                                     {{1, 1, kPick},
                                                      {1, 2, kPlace},
                                                      {1, 2, kPick},
                                                      {1, 3, kPlace},
                                                      {1, 3, kPick},
                                                      {2, 1, kPlace}}},
                                           StartCase{"StartLevelAboveTheCassetteLoweredToItsTop",
                                                     "9",
                                                     "0",
                                                     "N",
                                                     {{1, 1, kPick},
                                                      {2, 3, kPlace},
                                                      {2, 3, kPick},
                                                      {1, 3, kPlace},
                                                      {1, 3, kPick},
                                                      {2, 3, kPlace},
                                                      {2, 3, kPick}}},
                                           StartCase{"QuickLoopDoesNotSkipTheBlankLevel",
                                                     "1",
                                                     "3",
                                                     "Y",
                                                     {{1, 1, kPick},
                                                      {1, 1, kPlace},
                                                      {1, 1, kPick},
                                                      {1, 3, kPlace},
                                                      {1, 3, kPick},
                                                      {2, 1, kPlace},
                                                      {2, 1, kPick},
                                                      {2, 3, kPlace},
                                                      {2, 3, kPick}}}),
                         [](const ::testing::TestParamInfo<StartCase>& test) {
                           return std::string(test.param.name);
                         });

// Legacy addressing is refused, so every visit after the fetch sends the position as minus the
// cassette in 16 bits: -1 is 65535 and -2 is 65534. Cassette 2 is visited at levels 1 and 2 only,
// and the second cycle opens again at 65535 level 1.
TEST_F(AllSlots, LookUpAddressingSendsMinusTheCassetteAndUsesEachCassettesOwnLevels) {
  // Cassette 2 has two levels only: the table says so.
  UseStore(SmallStore({3, 2}), sim::PlateLayout::kOne);
  StartTest();
  When("Standard Test [Y/Q/N]", "N");
  When("X-fer Station [Y/N]", "N");
  When("Legacy DM0 Addressing  [Y/N]", "N");
  When("Quick Test [Y/N]", "N");
  When("Enter 1st Cassette [1..2]", "1\r");
  When("Enter Start Level [1]", "1\r");
  When("Enter Start Slot [1]", "1\r");
  When("Enter Blank Level [0=none]", "0\r");
  When("Inverse Mode [Y/N]", "N");
  // The screen also shows the negative number, not only the wire.
  const std::string& minusShown = ShotWhen("Cyc   1  Lvl  2  Pos -2   Place");
  QuitWhen("Cyc   2  Lvl  2");
  Run();
  const std::vector<Access> expected = {
      {1, 1, kPick},  // the plate the operator put in is fetched by its position
      {65535, 2, kPlace}, {65535, 2, kPick}, {65535, 3, kPlace}, {65535, 3, kPick},
      {65534, 1, kPlace}, {65534, 1, kPick}, {65534, 2, kPlace}, {65534, 2, kPick},
      {65535, 1, kPlace}, {65535, 1, kPick}};
  EXPECT_EQ(Prefix(Accesses(), expected.size()), expected);
  EXPECT_NE(minusShown, "");
  EXPECT_TRUE(store().Violations().empty());
}

TEST_F(AllSlots, NumbersAreAskedAgainUntilTheyNameACassette) {
  UseStore(SmallStore(), sim::PlateLayout::kOne);
  StartTest();
  When("Standard Test [Y/Q/N]", "N");
  When("X-fer Station [Y/N]", "N");
  When("Legacy DM0 Addressing  [Y/N]", "Y");
  When("Quick Test [Y/N]", "N");
  // Not a number, then a cassette the store does not have, then 2.
  When("Enter 1st Cassette [1..2]", "two\r");
  // Both answers are typed at once at the repeated question: 3 is refused, and then 2 is accepted.
  When("? whole number 1 to 2", "3\r2\r");
  When("Enter Start Level [1]", "1\r");
  When("Enter Start Slot [1]", "2\r");
  When("Enter Blank Level [0=none]", "0\r");
  When("Inverse Mode [Y/N]", "N");
  // One bell for each refusal.
  size_t bellsAtPrompt = 0, bellsAfter = 0;
  // The callback runs on each wait of the virtual clock. It records the number of tones sounded
  // when the cassette question is first seen and when the start level question is first seen. The
  // difference counts the bells rung in between.
  clock.OnWait([&] {
    if (bellsAtPrompt == 0 && screen.Shows("Enter 1st Cassette"))
      bellsAtPrompt = screen.Tones().size();
    if (bellsAfter == 0 && screen.Shows("Enter Start Level")) bellsAfter = screen.Tones().size();
  });
  QuitWhen("Cyc   2  Lvl  2");
  Run();
  EXPECT_TRUE(AllStepsTaken());
  EXPECT_EQ(bellsAfter - bellsAtPrompt, 2u);
  // The accepted answer is stored as the first cassette, not the refused 3.
  EXPECT_EQ(program.allSlots.firstCassette, 2);
  // The first cycle starts at the start slot, every later one at the first
  // cassette.
  const std::vector<Access> expected = {{1, 1, kPick},  {2, 2, kPlace}, {2, 2, kPick},
                                        {2, 3, kPlace}, {2, 3, kPick},  {2, 1, kPlace},
                                        {2, 1, kPick}};
  // The first placement is at 2.2. After 2.3 the second cycle opens at 2.1, so cassette 1 is used
  // only for the fetch.
  EXPECT_EQ(Prefix(Accesses(), expected.size()), expected);
}

TEST_F(AllSlots, EscAtTheFirstQuestionLeavesBeforeAnythingMoves) {
  UseStore(SmallStore(), sim::PlateLayout::kOne);
  StartTest();
  // Esc at the first question of the test goes straight back to the main menu, where 0 ends the
  // program. No Quit/Term question comes in between.
  When("Standard Test [Y/Q/N]", "\x1b");
  When("Enter [0..6]", "0\r");
  Run();
  EXPECT_TRUE(AllStepsTaken());
  EXPECT_TRUE(Accesses().empty());
  // The test sends no ST 1801 command either.
  EXPECT_EQ(Count("ST 1801"), 0u);
}

// With one level per cassette and that level blanked, no slot is left to visit. The program shows
// a message, takes any key, and returns to the menu, having moved only the plate fetched from 1.1.
TEST_F(AllSlots, SettingsThatLeaveNoSlotEndTheTestWithAMessageInsteadOfSpinning) {
  sim::Profile profile = SmallStore();
  profile.levels = 1;
  UseStore(profile, sim::PlateLayout::kOne);
  StartTest();
  When("Standard Test [Y/Q/N]", "N");
  When("X-fer Station [Y/N]", "N");
  When("Legacy DM0 Addressing  [Y/N]", "Y");
  When("Quick Test [Y/N]", "N");
  When("Enter 1st Cassette [1..2]", "1\r");
  When("Enter Start Level [1]", "1\r");
  When("Enter Start Slot [1]", "1\r");
  When("Enter Blank Level [0=none]", "1\r");
  When("Inverse Mode [Y/N]", "N");
  When("No slot to visit", " ");
  When("Enter [0..6]", "0\r");
  Run();
  EXPECT_TRUE(AllStepsTaken());
  EXPECT_EQ(Accesses(), (std::vector<Access>{{1, 1, kPick}}));
}

}  // namespace
}  // namespace pellin::testing
