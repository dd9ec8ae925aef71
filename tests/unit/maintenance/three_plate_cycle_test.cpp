// The three-plate test against the simulated plate store: a full round
// through every cassette in the exact order of accesses, with and without
// direct transfer, and no access the store had to refuse.
#include "maintenance/three_plate_cycle.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "console/keyboard.h"
#include "link/registers.h"
#include "sim/faults.h"
#include "support/printable.h"
#include "unit/maintenance/store_fixture.h"

namespace pellin::testing {
namespace {

// One access as the store received it.
struct Access {
  char procedure;  // 'P'ick, pl'A'ce, 'U'nload, 'L'oad
  int cassette;
  int level;
  bool operator==(const Access&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Access& a) {
  return out << a.procedure << "(" << a.cassette << "," << a.level << ")";
}

// The accesses in the commands: each procedure relay set, with the slot the
// DM0 and DM5 writes before it named.
std::vector<Access> Accesses(const std::vector<std::string>& commands) {
  std::vector<Access> accesses;
  int cassette = 0, level = 0;
  for (const std::string& c : commands) {
    if (c.starts_with("WR DM0 ")) cassette = std::stoi(c.substr(7));
    if (c.starts_with("WR DM5 ")) level = std::stoi(c.substr(7));
    const char procedure = c == "ST 1908"   ? 'P'
                           : c == "ST 1909" ? 'A'
                           : c == "ST 1905" ? 'U'
                           : c == "ST 1904" ? 'L'
                                            : 0;
    if (procedure != 0) accesses.push_back({procedure, cassette, level});
  }
  return accesses;
}

bool IsProcedure(const std::string& command) {
  return command == "ST 1904" || command == "ST 1905" || command == "ST 1908" ||
         command == "ST 1909";
}

// One cassette's turn, as the test walks it: 'c' is the cassette, 'n' the
// next one.
struct Step {
  char procedure;
  char which;
  int level;
};

struct RoundCase {
  const char* name;
  uint16_t levels;
  bool direct;
  std::vector<Step> turn;
};

void PrintTo(const RoundCase& r, std::ostream* os) {
  // The name is the test's already.
  *os << r.levels << " levels, " << (r.direct ? "direct" : "by the station") << ", "
      << r.turn.size() << " steps a turn";
}

class ThreePlateRound : public MaintenanceFixture,
                        public ::testing::WithParamInterface<RoundCase> {};

TEST_P(ThreePlateRound, AFullRoundThroughAllCassettesInTheExactOrder) {
  const RoundCase& r = GetParam();
  sim::Profile profile = Profile("standard");
  profile.positions = 3;
  profile.cassettes = 3;
  profile.levels = r.levels;
  profile.direct_transfer = r.direct;
  UseStore(profile, sim::PlateLayout::kThree);
  Describe(profile);
  OpenLink();

  std::vector<Access> round;
  for (int c = 1; c <= 3; ++c) {
    const int next = c < 3 ? c + 1 : 1;
    for (const Step& s : r.turn) round.push_back({s.procedure, s.which == 'c' ? c : next, s.level});
  }
  When("Put Plate in Pos 1.1, 1.2 and 1.3", " ");
  // Esc while the round's last access runs; quit.
  const auto procedures = Counter(IsProcedure);
  Once([&] { return procedures() == round.size(); }, "\x1b");
  AnswerQuestions({"q"});
  RunThreePlateTest(program);
  ASSERT_TRUE(AllStepsTaken());

  EXPECT_EQ(Accesses(Commands()), round);
  // Let the last access end, then look into the store.
  plc.AdvanceTo(plc.NowUs() + 60'000'000);
  EXPECT_TRUE(store().Idle());
  for (const sim::Violation& v : store().Violations()) ADD_FAILURE() << v.text;
  const sim::PlateMap& plates = store().Plates();
  EXPECT_EQ(plates.Count(), 3);
  for (int level = 1; level <= 3; ++level) EXPECT_TRUE(store().Slot(1, level)) << level;
}

// The turns as the three-plate test walks them (P pick, A place, U unload,
// L load; c this cassette, n the next).
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Stores, ThreePlateRound,
    ::testing::Values(
        RoundCase{"L3_by_the_transfer_station", 3, false,
                  {{'U', 'c', 2}, {'P', 'c', 1}, {'A', 'n', 1}, {'P', 'c', 3}, {'A', 'n', 2}, {'L', 'n', 3}}},
        RoundCase{"L3_direct", 3, true,
                  {{'P', 'c', 2}, {'A', 'n', 3}, {'P', 'c', 1}, {'A', 'n', 1}, {'P', 'c', 3}, {'A', 'n', 2}}},
        RoundCase{"L5_by_the_transfer_station", 5, false,
                  {{'P', 'c', 2}, {'A', 'c', 4}, {'P', 'c', 1}, {'A', 'c', 2},
                   {'P', 'c', 3}, {'A', 'c', 5}, {'P', 'c', 2}, {'A', 'c', 3},
                   {'U', 'c', 4}, {'P', 'c', 3}, {'A', 'n', 1}, {'P', 'c', 5}, {'A', 'n', 2}, {'L', 'n', 3}}},
        RoundCase{"L5_direct", 5, true,
                  {{'P', 'c', 2}, {'A', 'c', 4}, {'P', 'c', 1}, {'A', 'c', 2},
                   {'P', 'c', 3}, {'A', 'c', 5}, {'P', 'c', 2}, {'A', 'c', 3},
                   {'P', 'c', 4}, {'A', 'n', 3}, {'P', 'c', 3}, {'A', 'n', 1}, {'P', 'c', 5}, {'A', 'n', 2}}}),
    [](const ::testing::TestParamInfo<RoundCase>& param) { return std::string(param.param.name); });
// clang-format on

TEST_F(MaintenanceFixture, TheThreePlateTestRefusesCassettesOfFewerThanThreeLevels) {
  SetRelay(reg::kReady, true);
  OpenLink();
  for (const uint16_t levels : {uint16_t{0}, uint16_t{1}, uint16_t{2}}) {
    SCOPED_TRACE(levels);
    session.ClearLog();
    program.device.levelCount = levels;
    const std::string message =
        "The 3-plate test needs cassettes of at least 3 levels; this store reports " +
        std::to_string(levels) + ".";
    When(message, "x");
    RunThreePlateTest(program);
    EXPECT_TRUE(AllStepsTaken());
    EXPECT_FALSE(screen.Shows("WARNING"));
    EXPECT_TRUE(ToolCommands().size() <= 2u) << "nothing but the status line's reads";
    EXPECT_EQ(Count("WR DM0 0"), 0u);
    EXPECT_TRUE(Accesses(Commands()).empty());
  }
}

TEST_F(MaintenanceFixture, EscAtTheWarningMovesNothing) {
  SetRelay(reg::kReady, true);
  OpenLink();
  program.device.levelCount = 4;
  program.device.positionCount = 2;
  // Esc alone, or behind another key typed with it: either way a stop.
  for (const char* keys : {"\x1b", "x\x1b"}) {
    SCOPED_TRACE(Quoted(keys));
    session.ClearLog();
    When("Put Plate in Pos 1.1, 1.2 and 1.3", keys);
    RunThreePlateTest(program);
    EXPECT_TRUE(AllStepsTaken());
    EXPECT_TRUE(Accesses(Commands()).empty());
    EXPECT_EQ(Count("WR DM0 1"), 0u);
    ResetKeyboard(program);
  }
}

class ThreePlateScenario : public MaintenanceScenario {
 protected:
  // Menu key 8 on a store of two cassettes of four levels, its three plates
  // laid out for the test; the menu's 0 once the test is over.
  void StartOnTwoCassettesOfFour() {
    sim::Profile profile = Profile("standard");
    profile.positions = 2;
    profile.cassettes = 2;
    profile.levels = 4;
    UseStore(profile, sim::PlateLayout::kThree);
    When("Enter Port Number to Pellin", "\r");
    When("Enter Operator Name", "\r");
    When("Enter [0..6]", "8\r");
    When("Put Plate in Pos 1.1, 1.2 and 1.3", "\r");
    When("Enter [0..6]", "0\r");
  }
};

TEST_F(ThreePlateScenario, KeyEightRunsTheTestUntilTheOperatorQuits) {
  StartOnTwoCassettesOfFour();
  // Two rounds of two cassettes of 10 accesses each, then quit.
  const auto procedures = Counter(IsProcedure);
  Once([&] { return procedures() == 40; }, "\x1b");
  AnswerQuestions({"y"});
  const std::string& warned = ShotWhen("! Remove all Plates from Cassettes except 3 Plates !");
  Run();
  ASSERT_TRUE(AllStepsTaken());
  EXPECT_NE(warned, "");
  EXPECT_EQ(Accesses(Commands()).size(), 40u);
  EXPECT_EQ(screen.Tones().size(), 3u);  // the warning's two bells and the question's
  for (const sim::Violation& v : store().Violations()) ADD_FAILURE() << v.text;
}

TEST_F(ThreePlateScenario, ALostCommandIsShownAsFailedAndTheWalkGoesOnInStep) {
  // One command of the walk never reaches the store: its own trace line
  // says so, the sensors show the plate did not move, the access is made
  // again, and the walk goes on with nothing refused (on the old course
  // every Place and Pick after it was refused, for ever).
  std::string error;
  const auto fault = sim::ParseFault("noreply=ST 1*#3", error);
  ASSERT_TRUE(fault) << error;
  sim::LineFaults faults({*fault}, 1);
  session.SetFault(&faults);
  StartOnTwoCassettesOfFour();
  const auto procedures = Counter(IsProcedure);
  Once([&] { return procedures() == 41; }, "\x1b");
  AnswerQuestions({"q"});
  const std::string& unanswered = ShotWhen("!E?");
  const std::string& redone = ShotWhen(" redo ");
  Run();
  session.SetFault(nullptr);
  ASSERT_TRUE(AllStepsTaken());
  EXPECT_NE(unanswered, "");
  EXPECT_NE(redone, "");
  EXPECT_GE(Accesses(Commands()).size(), 40u);
  for (const sim::Violation& v : store().Violations()) ADD_FAILURE() << v.text;
}

}  // namespace
}  // namespace pellin::testing
