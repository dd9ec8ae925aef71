// The component-test menu and its exercises: what each one sends the PLC,
// in which order and at which pace, and how each ends. The device is the
// simulated plate store where the exercise needs one that moves, and the
// PLC's memory played by the test where the test must decide when a switch
// changes.
#include "maintenance/component_exercises.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "link/registers.h"
#include "support/printable.h"
#include "support/shaped_replies.h"
#include "unit/maintenance/store_fixture.h"

namespace pellin::testing {
namespace {

// The commands that start with one of the prefixes, in order.
std::vector<std::string> Only(const std::vector<std::string>& commands,
                              std::initializer_list<const char*> prefixes) {
  std::vector<std::string> kept;
  for (const std::string& c : commands) {
    for (const char* prefix : prefixes) {
      if (c.starts_with(prefix)) {
        kept.push_back(c);
        break;
      }
    }
  }
  return kept;
}

class ComponentTest : public MaintenanceFixture {
 protected:
  // A device that is always Ready, played in the PLC's memory.
  void PlayReadyDevice(uint16_t firmware = 7104) {
    SetRelay(reg::kReady, true);
    SetDm(reg::kFirmwareNumber, firmware);
    OpenLink();
  }
  // When the PLC received the first command equal to text, in ms.
  double SentAtMs(const std::string& text, size_t nth = 0) const {
    for (const sim::WireRecord& r : session.Log()) {
      if (r.direction == sim::WireRecord::Direction::kToPlc && r.text == text && nth-- == 0) {
        return static_cast<double>(r.end_us) / 1000.0;
      }
    }
    ADD_FAILURE() << "never sent: " << text;
    return 0;
  }
  bool Sent(const std::string& text) const { return Count(text) > 0; }
};

TEST_F(ComponentTest, TheMenuRunsNothingForThreeAndLeavesOnEsc) {
  PlayReadyDevice();
  const std::string& menu = ShotWhen("Select now");
  When("Select now", "3");
  When("Select now", "\x1b");
  RunComponentTest(program);
  ASSERT_TRUE(AllStepsTaken());

  const char* lines[] = {"Carrousel Movement  1", "Plate Movement      2", "Stack Movement      3",
                         "Lift Movement       4", "Gate Movement       5", "Shovel Movement     6",
                         "Turn Movement       7", "Error Counters      8", "SMC 1 Movement      9"};
  std::string expected = "\n\n";
  for (const char* line : lines) expected += std::string(line) + "\n";
  expected += "\n\nSelect now\n";
  EXPECT_NE(menu.find(expected), std::string::npos) << menu;
  // "3" moved nothing; DM123 was cleared after it, and not after the Esc,
  // which suppresses every command.
  EXPECT_EQ(Only(ToolCommands(), {"WR", "ST", "RS"}), std::vector<std::string>{"WR DM123 0"});
}

TEST_F(ComponentTest, EscAtAPromptLeavesTheExerciseForTheMenu) {
  PlayReadyDevice();
  When("Select now", "6");
  When("Enter Delay [s]", "\x1b");
  When("Select now", "\x1b");
  RunComponentTest(program);
  ASSERT_TRUE(AllStepsTaken());
  EXPECT_EQ(Only(ToolCommands(), {"WR", "ST", "RS"}), std::vector<std::string>{"WR DM123 0"});
}

// --- 2: plate movement --------------------------------------------------------

struct ClosingKey {
  const char* key;
  bool menuAgain;
};

void PrintTo(const ClosingKey& k, std::ostream* os) {
  *os << "key " << Quoted(k.key) << (k.menuAgain ? ", the menu again" : ", the main menu");
}

class PlateMovementTest : public ComponentTest, public ::testing::WithParamInterface<ClosingKey> {};

TEST_P(PlateMovementTest, TenStrokePairsAreTimedAndTheClosingKeyDecides) {
  PlayReadyDevice();
  When("Select now", "2");
  const std::string& moving = ShotWhen([this] { return Count("ST 1903") == 3; });
  When("Press a key (Esc: main menu)", GetParam().key);
  if (GetParam().menuAgain) When("Select now", "\x1b");
  std::string total;
  clock.OnWait([&] {
    for (int row = 0; row < 25 && total.empty(); ++row) {
      if (screen.Row(row).starts_with("Total Time")) total = screen.Row(row);
    }
  });
  RunComponentTest(program);
  ASSERT_TRUE(AllStepsTaken());

  std::vector<std::string> strokes;
  for (int i = 0; i < 10; ++i) strokes.insert(strokes.end(), {"ST 1902", "ST 1903"});
  EXPECT_EQ(Only(ToolCommands(), {"ST", "RS"}), strokes);
  // Ready was awaited after each stroke: one more read of it than strokes.
  const std::vector<std::string> tool = ToolCommands();
  const auto firstStroke = std::find(tool.begin(), tool.end(), "ST 1902");
  EXPECT_GE(std::count(firstStroke, tool.end(), "RD 1915"), 20);

  std::smatch m;
  ASSERT_TRUE(std::regex_match(total, m, std::regex(R"(Total Time ( {0,7}\d+\.\d) s)"))) << total;
  EXPECT_EQ(m[1].length(), 8);
  const double shownMs = std::stod(m[1]) * 1000;
  const double strokesMs = SentAtMs("ST 1903", 9) - SentAtMs("ST 1902");
  EXPECT_GE(shownMs, strokesMs);
  EXPECT_LE(shownMs, strokesMs + 400);  // the Ready waits before the first and after the last

  EXPECT_EQ(Count("WR DM123 0"), GetParam().menuAgain ? 1u : 0u);
  // While the plate moves, the screen says so and counts the pairs done.
  EXPECT_NE(moving.find("Moving the plate (gate close, end access) 10 times: 1 2\n"),
            std::string::npos)
      << moving;
}

INSTANTIATE_TEST_SUITE_P(Keys, PlateMovementTest,
                         ::testing::Values(ClosingKey{"x", true}, ClosingKey{"\x1b", false}));

// --- 4: lift movement ----------------------------------------------------------

class LiftMovementTest : public ComponentTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LiftMovementTest, TheExerciseEndsInTheCycleThatSeesTheSwitchChange) {
  const bool switchAtStart = GetParam();
  PlayReadyDevice();
  SetRelay(reg::kZInitSwitch, switchAtStart);
  // The switch changes while the lift is up in the second cycle.
  Once(
      [this, switchAtStart] {
        if (Count("WR DM6 500") == 2) SetRelay(reg::kZInitSwitch, !switchAtStart);
        return false;
      },
      "");
  When("Select now", "4");
  When("Enter Path [h<65535]", "500\r");
  When("Enter Pause [s]", "1\r");
  When("Lift hit z-Init Switch !!!", "x");
  When("Select now", "\x1b");
  RunComponentTest(program);
  ASSERT_TRUE(AllStepsTaken());

  EXPECT_EQ(
      Only(ToolCommands(), {"WR DM6"}),
      (std::vector<std::string>{"WR DM6 0", "WR DM6 500", "WR DM6 0", "WR DM6 500", "WR DM6 0"}));
  // Up for the pause, down for the pause.
  EXPECT_GE(SentAtMs("WR DM6 0", 1) - SentAtMs("WR DM6 500", 0), 1000);
  EXPECT_GE(SentAtMs("WR DM6 500", 1) - SentAtMs("WR DM6 0", 1), 1000);
}

INSTANTIATE_TEST_SUITE_P(SwitchAtStart, LiftMovementTest, ::testing::Bool());

TEST_F(ComponentTest, TheLiftCyclesWriteTheirCountAndReplies) {
  PlayReadyDevice();
  Once(
      [this] {
        if (Count("WR DM6 500") == 2) SetRelay(reg::kZInitSwitch, true);
        return false;
      },
      "");
  When("Select now", "4");
  When("Enter Path [h<65535]", "500\r");
  When("Enter Pause [s]", "0\r");
  When("Lift hit z-Init Switch !!!", "x");
  const std::string& screenAtEnd = ShotWhen("Lift hit");
  When("Select now", "\x1b");
  RunComponentTest(program);
  EXPECT_NE(screenAtEnd.find("Enter Path [h<65535] 500\n"
                             "Enter Pause [s]     0\n"
                             "     0 OK     1 OK OK\n"
                             "     2 OK OK\n"
                             "Lift hit z-Init Switch !!!"),
            std::string::npos)
      << screenAtEnd;
}

// The reply column shows the PLC's own answer, a refusal too.
TEST_F(ComponentTest, TheLiftCyclesShowARefusalAsThePlcSentIt) {
  PlayReadyDevice();
  ShapedReplies refused("WR DM6 0", "E1\r\n");
  session.SetFault(&refused);
  Once(
      [this] {
        if (Count("WR DM6 500") == 2) SetRelay(reg::kZInitSwitch, true);
        return false;
      },
      "");
  When("Select now", "4");
  When("Enter Path [h<65535]", "500\r");
  When("Enter Pause [s]", "0\r");
  When("Lift hit z-Init Switch !!!", "x");
  const std::string& screenAtEnd = ShotWhen("Lift hit");
  When("Select now", "\x1b");
  RunComponentTest(program);
  session.SetFault(nullptr);
  EXPECT_NE(screenAtEnd.find("     0 E1     1 OK E1\n"
                             "     2 OK E1\n"
                             "Lift hit z-Init Switch !!!"),
            std::string::npos)
      << screenAtEnd;
}

// --- 5: gate movement, and a refused number ------------------------------------

TEST_F(ComponentTest, TheGateOpensForItsTimeAndPausesClosedAfterARefusedNumber) {
  PlayReadyDevice();
  When("Select now", "5");
  When("Enter Pause [s]", "1s\r");
  When("? whole number 0 to 86400", "1\r");
  When("Enter Open Time [s]", "2\r");
  When("Select now", "\x1b");
  Once([this] { return Count("ST 1901") == 2; }, "\x1b");
  AnswerQuestions({"q"});
  RunComponentTest(program);
  ASSERT_TRUE(AllStepsTaken());

  EXPECT_EQ(screen.Tones().size(), 2u);  // the refusal, and the quit question
  EXPECT_EQ(Only(ToolCommands(), {"ST", "RS"}),
            (std::vector<std::string>{"ST 1901", "ST 1902", "ST 1901", "ST 1902"}));
  // Open: half a second and the open time; closed: half a second and the pause.
  const double open = SentAtMs("ST 1902") - SentAtMs("ST 1901");
  const double closed = SentAtMs("ST 1901", 1) - SentAtMs("ST 1902");
  EXPECT_GE(open, 2500);
  EXPECT_LT(open, 2800);
  EXPECT_GE(closed, 1500);
  EXPECT_LT(closed, 1800);
}

// --- 6: shovel movement ---------------------------------------------------------

struct StrokeCase {
  uint16_t firmware;
  const char* relay;       // the stroke relay the store answers to
  const char* otherRelay;  // never touched
};

void PrintTo(const StrokeCase& c, std::ostream* os) {
  *os << "firmware " << c.firmware << ", relay " << c.relay << ", not " << c.otherRelay;
}

class ShovelMovementTest : public ComponentTest,
                           public ::testing::WithParamInterface<StrokeCase> {};

TEST_P(ShovelMovementTest, TheFirmwareChoosesTheStrokeRelayThatIsAlsoResetAtTheEnd) {
  const StrokeCase& c = GetParam();
  sim::Profile profile = Profile("standard");
  profile.firmware = c.firmware;
  UseStore(profile);
  Describe(profile);
  OpenLink();
  const std::string set = std::string("ST ") + c.relay, reset = std::string("RS ") + c.relay;
  When("Select now", "6");
  When("Enter Delay [s]", "0\r");
  // Esc while the shovel is out on its second stroke: its reset is not
  // sent in the loop, and must be at the end.
  Once([&] { return Count(set) == 2; }, "\x1b");
  AnswerQuestions({"q"});
  When("Select now", "\x1b");
  RunComponentTest(program);
  ASSERT_TRUE(AllStepsTaken());

  // Each stroke waits for the shovel's timer: it is polled until it runs out.
  std::vector<std::string> commands =
      Only(ToolCommands(), {"WR DM123", "RD DM108", "RD T1", "ST", "RS"});
  commands.erase(std::unique(commands.begin(), commands.end()), commands.end());
  const std::vector<std::string> expected = {
      "WR DM123 47211", "RD DM108", "RD T13", set,         "RD T12", reset,
      "RD T13",         set,        reset,    "WR DM123 0"};
  EXPECT_EQ(commands, expected);
  EXPECT_FALSE(Sent(std::string("ST ") + c.otherRelay));
  EXPECT_FALSE(Sent(std::string("RS ") + c.otherRelay));
  EXPECT_FALSE(plc.Memory().Relay(std::stoi(c.relay)));
  EXPECT_TRUE(store().Violations().empty());
}

INSTANTIATE_TEST_SUITE_P(Firmware, ShovelMovementTest,
                         ::testing::Values(StrokeCase{7000, "1701", "1401"},
                                           StrokeCase{7001, "1401", "1701"}));

TEST_F(ComponentTest, TheShovelWritesAllItsCyclesOnOneLine) {
  const sim::Profile profile = Profile("standard");
  UseStore(profile);
  Describe(profile);
  OpenLink();
  When("Select now", "6");
  When("Enter Delay [s]", "0\r");
  // Esc as the fourth stroke goes out: its reply is not shown.
  Once([&] { return Count("ST 1401") == 4; }, "\x1b");
  AnswerQuestions({"q"});
  When("Select now", "\x1b");
  std::string line;
  clock.OnWait([&] {
    for (int row = 0; row < 25; ++row) {
      if (screen.Row(row).starts_with("     1 OK")) line = screen.Row(row);
    }
  });
  RunComponentTest(program);
  // The fourth cycle, cut short by the Esc, shows empty replies.
  EXPECT_EQ(line, "     1 OK     1 OK     2 OK     2 OK     3 OK     3 OK     4      4");
}

// --- 7: turn movement -----------------------------------------------------------

TEST_F(ComponentTest, EscEndsTheWaitForABusyTurnUnit) {
  // Firmware 7000: the old stroke relays. The turn unit never comes free.
  PlayReadyDevice(7000);
  SetRelay(reg::kTurnUnitBusy, true);
  When("Select now", "7");
  When("Enter Delay [s]", "0\r");
  Once([this] { return clock.MonotonicMs() > 5000; }, "\x1b");
  AnswerQuestions({"q"});
  When("Select now", "\x1b");
  RunComponentTest(program);
  ASSERT_TRUE(AllStepsTaken());
  EXPECT_EQ(Only(ToolCommands(), {"WR", "ST", "RS"}),
            (std::vector<std::string>{"WR DM123 47211", "RS 1702", "WR DM123 0"}));
}

TEST_F(ComponentTest, AfterGoingOnTheTurnStrokeWaitsForTheUnitAndThenRuns) {
  PlayReadyDevice(7000);
  SetRelay(reg::kTurnUnitBusy, true);
  When("Select now", "7");
  When("Enter Delay [s]", "0\r");
  Once([this] { return clock.MonotonicMs() > 5000; }, "\x1b");
  // Going on; the unit comes free later, the stroke runs, then quit.
  AnswerQuestions({"c", "q"});
  Once(
      [this] {
        if (clock.MonotonicMs() > 8000) SetRelay(reg::kTurnUnitBusy, false);
        return false;
      },
      "");
  Once([this] { return Count("RS 1702") == 1; }, "\x1b");
  When("Select now", "\x1b");
  RunComponentTest(program);
  ASSERT_TRUE(AllStepsTaken());
  EXPECT_EQ(
      Only(ToolCommands(), {"WR", "ST", "RS"}),
      (std::vector<std::string>{"WR DM123 47211", "ST 1702", "RS 1702", "RS 1702", "WR DM123 0"}));
  EXPECT_GE(SentAtMs("ST 1702"), 8000);
}

// --- 9: SMC 1 movement ----------------------------------------------------------

TEST_F(ComponentTest, TheSmcIsSetUpThenCyclesUntilItReportsItsLimit) {
  const sim::Profile profile = Profile("standard");
  UseStore(profile);
  Describe(profile);
  OpenLink();
  When("Select now", "9");
  When("Enter Path [h<65535]", "60000\r");  // beyond the lift's travel
  When("Enter Pause [s]", "0\r");
  const std::string& screenAtEnd = ShotWhen("Lift hit");
  When("Lift hit z-Init Switch !!!", "x");
  When("Select now", "\x1b");
  RunComponentTest(program);
  ASSERT_TRUE(AllStepsTaken());

  const std::vector<std::string> expected = {"WR DM301 0",  "WR DM300 35840", "WR DM51 2",
                                             "WR DM50 300", "WR DM301 60000", "WR DM300 36352",
                                             "WR DM51 2",   "WR DM50 300",    "WR DM50 96",
                                             "WR DM50 97",  "WR DM50 96"};
  EXPECT_EQ(Only(ToolCommands(), {"WR DM3", "WR DM5"}), expected);
  EXPECT_NE(screenAtEnd.find("     0 OK     1 OK OK\nLift hit z-Init Switch !!!"),
            std::string::npos)
      << screenAtEnd;
  // The store refused the drive beyond its travel: that is the limit seen.
  ASSERT_EQ(store().Violations().size(), 1u);
  EXPECT_EQ(store().Violations()[0].relay, 50);
}

// --- one quit, and the next exercise -------------------------------------------

struct AfterQuitCase {
  const char* key;
  std::vector<std::pair<const char*, const char*>> answers;  // prompt, typed
  const char* sign;  // a command the exercise sends only once it runs
};

void PrintTo(const AfterQuitCase& c, std::ostream* os) {
  *os << "exercise " << c.key << ", runs when " << c.sign << " is sent";
}

class AfterQuitTest : public ComponentTest, public ::testing::WithParamInterface<AfterQuitCase> {};

TEST_P(AfterQuitTest, AQuitEndsOneExerciseAndNotTheNext) {
  const AfterQuitCase& c = GetParam();
  const sim::Profile profile = Profile("standard");
  UseStore(profile);
  Describe(profile);
  OpenLink();
  // The plate movement quit with its first stroke sent.
  When("Select now", "2");
  Once([this] { return Count("ST 1902") == 1; }, "\x1b");
  When("Select now", c.key);
  for (const auto& [prompt, typed] : c.answers) When(prompt, typed);
  const auto signs = Counter([&c](const std::string& command) { return command == c.sign; });
  Once([&signs] { return signs() == 1; }, "\x1b");
  AnswerQuestions({"q", "q"});
  Whenever("Total Accesses:", "x");  // the carousel test's summary
  When("Select now", "\x1b");
  RunComponentTest(program);
  ASSERT_TRUE(AllStepsTaken());
  EXPECT_EQ(Count(c.sign), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Exercises, AfterQuitTest,
    ::testing::Values(
        AfterQuitCase{"1", {{"Enter Pause range 0..x s", "0\r"}}, "RD DM1"},
        AfterQuitCase{
            "4", {{"Enter Path [h<65535]", "500\r"}, {"Enter Pause [s]", "0\r"}}, "WR DM6 500"},
        AfterQuitCase{"5", {{"Enter Pause [s]", "0\r"}, {"Enter Open Time [s]", "0\r"}}, "ST 1901"},
        AfterQuitCase{"6", {{"Enter Delay [s]", "0\r"}}, "RD T13"},
        AfterQuitCase{"7", {{"Enter Delay [s]", "0\r"}}, "RD 6901"},
        AfterQuitCase{
            "9", {{"Enter Path [h<65535]", "500\r"}, {"Enter Pause [s]", "0\r"}}, "WR DM50 97"}));

}  // namespace
}  // namespace pellin::testing
