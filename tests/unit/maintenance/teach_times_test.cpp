// Teaching of the positioning times, against the simulated plate store:
// which positions are taught in which order, and that the times kept and
// shown are the store's own rotation times.
#include "maintenance/teach_times.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "link/registers.h"
#include "support/printable.h"
#include "unit/maintenance/store_fixture.h"

namespace pellin::testing {
namespace {

// One poll of the timing: the 100 ms pause and the RD 1915 transaction
// (about 15 ms at 9600 baud). A taught time may exceed the store's own by
// up to that; it may fall short by the little the WR DM0 reply takes to
// come back after the turn began.
constexpr double kPollMs = 120;
constexpr double kReplyMs = 20;

std::vector<int> Dm0Writes(const std::vector<std::string>& commands) {
  std::vector<int> values;
  for (const std::string& c : commands) {
    if (c.starts_with("WR DM0 ")) values.push_back(std::stoi(c.substr(7)));
  }
  return values;
}

// The store's own time of each turn, by the position it turned to: from
// the turn's start to Ready.
std::map<int, double> StoreTurnMs(const std::vector<StoreEvent>& events) {
  std::map<int, double> turns;
  const std::string turning = "turning to position ";
  for (size_t i = 0; i < events.size(); ++i) {
    if (!events[i].text.starts_with(turning)) continue;
    for (size_t j = i + 1; j < events.size(); ++j) {
      if (events[j].text == "Ready") {
        turns[std::stoi(events[i].text.substr(turning.size()))] = events[j].atMs - events[i].atMs;
        break;
      }
    }
  }
  return turns;
}

// The rows "Pos i  t s" of the result table: i -> t in ms.
std::map<int, double> ShownTable(const std::string& screen) {
  std::map<int, double> rows;
  static const std::regex row(R"(^ +Pos (\d+)  +(\d+\.\d) s$)");
  size_t start = 0;
  while (start < screen.size()) {
    size_t end = screen.find('\n', start);
    if (end == std::string::npos) end = screen.size();
    std::smatch m;
    const std::string line = screen.substr(start, end - start);
    if (std::regex_match(line, m, row)) rows[std::stoi(m[1])] = std::stod(m[2]) * 1000;
    start = end + 1;
  }
  return rows;
}

// The time taught for each position that the store turned to, against the
// store's own time for that turn.
void ExpectTaughtAsTheStoreTurned(const std::array<int32_t, kTaughtTimeEntries>& taught,
                                  const std::map<int, double>& turns,
                                  const std::vector<int>& positions) {
  for (int position : positions) {
    SCOPED_TRACE("position " + std::to_string(position));
    ASSERT_TRUE(turns.contains(position));
    const double store = turns.at(position);
    const double kept = taught[static_cast<size_t>(position - 1)];
    EXPECT_GE(kept, store - kReplyMs);
    EXPECT_LE(kept, store + kPollMs);
  }
}

using TeachScenario = MaintenanceScenario;

TEST_F(TeachScenario, ASingleCarouselOfNineIsTaughtPositionByPositionFromHome) {
  UseStore(Profile("old"));  // 9 positions, one carousel
  When("Enter Port Number to Pellin", "\r");
  When("Enter Operator Name", "Meier\r");
  When("Enter [0..6]", "4\r");
  When("RBC Positioning Times:", "x");
  When("Enter [0..6]", "0\r");
  const std::string& asked = ShotWhen("Left Carrousel");
  const std::string& table = ShotWhen("RBC Positioning Times:");
  Run();
  ASSERT_TRUE(AllStepsTaken());
  EXPECT_EQ(asked, "") << "a store with one carousel is not asked which";

  const std::vector<std::string> commands = ToolCommands();
  EXPECT_NE(std::find(commands.begin(), commands.end(), "ST 1801"), commands.end());
  EXPECT_EQ(Dm0Writes(commands),
            (std::vector<int>{1, 1, 1, 2, 1, 3, 1, 4, 1, 5, 1, 6, 1, 7, 1, 8, 1, 9}));

  const std::map<int, double> turns = StoreTurnMs(storeEvents);
  ExpectTaughtAsTheStoreTurned(program.taughtTimes, turns, {2, 3, 4, 5, 6, 7, 8, 9});
  // Position 1 is home: no turn, one poll.
  EXPECT_LE(program.taughtTimes[0], kPollMs);

  // The table shows all nine, in seconds, within a poll and the rounding.
  const std::map<int, double> shown = ShownTable(table);
  ASSERT_EQ(shown.size(), 9u) << table;
  for (int i = 1; i < 9; ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_GE(shown.at(i), turns.at(i + 1) - kReplyMs - 50);
    EXPECT_LE(shown.at(i), turns.at(i + 1) + kPollMs + 50);
  }
  EXPECT_NE(table.find(std::string(19, ' ') + "Pos 0   0.1 s"), std::string::npos) << table;
  EXPECT_TRUE(store().Violations().empty());
}

TEST_F(TeachScenario, EscAtTheCarouselQuestionLeavesTheTableUntouched) {
  UseStore(Profile("twin"));
  for (size_t i = 0; i < program.taughtTimes.size(); ++i) {
    program.taughtTimes[i] = static_cast<int32_t>(1000 + i);
  }
  const auto before = program.taughtTimes;
  When("Enter Port Number to Pellin", "\r");
  When("Enter Operator Name", "\r");
  When("Enter [0..6]", "4\r");
  When("Left Carrousel [Y/N]", "\x1b");
  // Had the Esc been taken for "no", the quit question would follow.
  Whenever("Quit/Term ?", "c");
  When("Enter [0..6]", "0\r");
  Run();
  ASSERT_TRUE(AllStepsTaken());
  EXPECT_EQ(program.taughtTimes, before);
  const std::vector<std::string> commands = ToolCommands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "ST 1801"), 0);
  EXPECT_TRUE(Dm0Writes(commands).empty());
}

TEST_F(TeachScenario, TheTwoCarouselsOfAStoreAreTaughtOneAfterTheOther) {
  UseStore(Profile("twin"));  // 20 positions: odd ones left, even ones right
  When("Enter Port Number to Pellin", "\r");
  When("Enter Operator Name", "\r");
  When("Enter [0..6]", "4\r");
  When("Left Carrousel [Y/N]", "y");
  When("RBC Positioning Times:", "x");
  When("Enter [0..6]", "4\r");
  When("Left Carrousel [Y/N]", "n");
  When("RBC Positioning Times:", "x");
  When("Enter [0..6]", "0\r");
  std::array<int32_t, kTaughtTimeEntries> afterLeft{};
  bool leftDone = false;
  size_t leftCommands = 0;
  clock.OnWait([&] {
    if (leftDone || !screen.Shows("RBC Positioning Times:")) return;
    leftDone = true;
    afterLeft = program.taughtTimes;
    leftCommands = Commands().size();
  });
  Run();
  ASSERT_TRUE(AllStepsTaken());

  const std::vector<std::string> commands = ToolCommands();
  std::vector<int> left, right;
  for (int position = 1; position <= 19; position += 2) left.insert(left.end(), {1, position});
  for (int position = 2; position <= 20; position += 2) right.insert(right.end(), {2, position});
  std::vector<int> both = left;
  both.insert(both.end(), right.begin(), right.end());
  EXPECT_EQ(Dm0Writes(commands), both);

  // The left run reached the odd positions only: entries 0, 2, 4 ...
  for (size_t k = 0; k < 20; ++k) {
    SCOPED_TRACE("entry " + std::to_string(k));
    if (k % 2 == 0) {
      EXPECT_GT(afterLeft[k], 0);
    } else {
      EXPECT_EQ(afterLeft[k], 0);
    }
    EXPECT_GT(program.taughtTimes[k], 0);
  }
  EXPECT_EQ(afterLeft[0], program.taughtTimes[0]) << "the right run leaves the left's entries";

  const std::map<int, double> turns = StoreTurnMs(storeEvents);
  ExpectTaughtAsTheStoreTurned(program.taughtTimes, turns, {3, 5, 11, 19, 4, 6, 12, 20});
  EXPECT_LE(program.taughtTimes[1], kPollMs) << "position 2 is the right carousel's home";
  EXPECT_TRUE(store().Violations().empty());
}

using TeachTimes = MaintenanceFixture;

TEST_F(TeachTimes, AStoreOfMoreThan56PositionsIsTaughtTo56AndSaysSo) {
  // A device that is Ready at once; 60 positions.
  SetRelay(reg::kReady, true);
  OpenLink();
  program.device.positionCount = 60;
  const std::string& warned = ShotWhen("Positions 57 to 60 are not taught: the table holds 56.");
  When("Positions above 56 are not taught.", "x");
  TeachPositioningTimes(program);
  ASSERT_TRUE(AllStepsTaken());
  EXPECT_NE(warned, "");

  const std::vector<int> writes = Dm0Writes(Commands());
  ASSERT_EQ(writes.size(), 2u * 56);
  EXPECT_EQ(writes.back(), 56);
  EXPECT_EQ(*std::max_element(writes.begin(), writes.end()), 56);
  // The table's last rows: entry 55, then the note.
  EXPECT_TRUE(screen.Row(21).starts_with(std::string(19, ' ') + "Pos 55   0.1 s"))
      << screen.Screen();
  EXPECT_EQ(screen.Row(22), std::string(19, ' ') + "Positions above 56 are not taught.");
}

struct InterruptCase {
  const char* answer;
  std::vector<int> taught;  // positions taught in this run
  int lastWrite;            // the last DM0 write
};

void PrintTo(const InterruptCase& c, std::ostream* os) {
  *os << "answer " << Quoted(c.answer) << ", taught " << Listed(c.taught) << ", last DM0 "
      << c.lastWrite;
}

class TeachInterrupted : public MaintenanceFixture,
                         public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(TeachInterrupted, EscDuringATimingKeepsTheEarlierTimeOfThatPosition) {
  const InterruptCase& c = GetParam();
  program.taughtTimes.fill(7777);
  const sim::Profile profile = Profile("old");
  UseStore(profile);
  Describe(profile);
  OpenLink();
  Once(
      [this] {
        return std::any_of(storeEvents.begin(), storeEvents.end(),
                           [](const StoreEvent& e) { return e.text == "turning to position 5"; });
      },
      "\x1b");
  When("Quit/Term ?", c.answer);
  When("RBC Positioning Times:", "x");
  bool marked = false;
  clock.OnWait([&] {
    for (int row = 0; row < 25 && !marked; ++row) {
      const std::string text = screen.Row(row);
      marked = text.starts_with("Pos.  5") && text.ends_with(" s  interrupted, not taught");
    }
  });
  TeachPositioningTimes(program);
  ASSERT_TRUE(AllStepsTaken());

  EXPECT_EQ(program.taughtTimes[4], 7777) << "the interrupted position";
  for (int position = 1; position <= 9; ++position) {
    const bool taught = std::find(c.taught.begin(), c.taught.end(), position) != c.taught.end();
    if (!taught) {
      EXPECT_EQ(program.taughtTimes[static_cast<size_t>(position - 1)], 7777) << position;
    }
  }
  const std::vector<int> measured(c.taught.begin() + 1, c.taught.end());  // all but home
  ExpectTaughtAsTheStoreTurned(program.taughtTimes, StoreTurnMs(storeEvents), measured);
  EXPECT_EQ(Dm0Writes(Commands()).back(), c.lastWrite);
  EXPECT_TRUE(marked) << "the line of the interrupted position says so";
  EXPECT_TRUE(store().Violations().empty());
}

INSTANTIATE_TEST_SUITE_P(Answers, TeachInterrupted,
                         ::testing::Values(InterruptCase{"q", {1, 2, 3, 4}, 5},
                                           // Going on: the carousel finishes its move, is sent
                                           // home, and the teaching continues with position 6.
                                           InterruptCase{"c", {1, 2, 3, 4, 6, 7, 8, 9}, 9}));

}  // namespace
}  // namespace pellin::testing
