// Macros on the memory console against the simulated PLC: the help table,
// the live flags, the single-command keys and the two dialogues.
#include "tools/macros.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "console/keyboard.h"
#include "link/kv_link.h"
#include "sim/faults.h"
#include "support/scenario.h"

namespace pellin::testing {
namespace {

class Macros : public Scenario {
 protected:
  void SetUp() override {
    OpenLink();
    program.device.SerialNumber = 1234;
    program.device.ExtendedStatus = true;
    // Ready is on from the start, so the dialogues need not wait for it; the Place test drops it
    // again with a System Reset.
    SetRelay(1915, true);
    // The offsets of TypeIn and CheckIn count from here. For example, TypeIn(1000, "\x1b") types
    // at start_ + 1000 on the virtual clock.
    start_ = clock.MonotonicMs();
  }
  void TypeIn(int64_t ms, std::string keys) { TypeAt(start_ + ms, std::move(keys)); }
  void CheckIn(int64_t ms, std::function<void()> check) { At(start_ + ms, std::move(check)); }
  // Another run in the same test, after the keyboard reset the menu does
  // between tools.
  void Restart() {
    // Each earlier run has moved the virtual clock on, so start_ is taken again and the offsets
    // count from this run. The log is cleared so that DeviceCommands and StartUs see only this
    // run's traffic.
    ResetKeyboard(program);
    start_ = clock.MonotonicMs();
    session.ClearLog();
  }
  // The commands sent but for the flag and status readings.
  std::vector<std::string> DeviceCommands() const {
    // These are the flag and status readings. Filtering them out leaves only what keys and
    // dialogues caused. The match is exact, so the Pick's "RD DM120" and "RD DM121" stay in the
    // result.
    static const std::set<std::string> readings = {"RD 1814",  "RD 1815",  "RD 1915",
                                                   "RD DM200", "RD DM204", "RD DM205"};
    std::vector<std::string> result;
    for (const std::string& c : Commands()) {
      if (!readings.contains(c)) result.push_back(c);
    }
    return result;
  }
  // Looks at commands sent to the PLC only and returns the start of the first one with exactly
  // this text, in microseconds. It returns -1 when no such command went out.
  int64_t StartUs(const std::string& command) const {
    for (const sim::WireRecord& record : session.Log()) {
      if (record.direction == sim::WireRecord::Direction::kToPlc && record.text == command) {
        return record.start_us;
      }
    }
    return -1;
  }

  int64_t start_ = 0;
};

TEST_F(Macros, TheHelpTableAndTheFlags) {
  SetRelay(1814, true);
  std::vector<std::string> rows;
  // The snapshot is taken at 900 ms, before the Esc at 1000 ms, so it shows the screen while the
  // macro loop is still running.
  CheckIn(900, [this, &rows] {
    for (int y = 0; y < 25; ++y) rows.push_back(screen.Row(y));
  });
  TypeIn(1000, "\x1b");
  RunMacros(program);
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_TRUE(rows[0].starts_with("SNr  #1234   ComPort  1 ")) << rows[0];
  const std::vector<std::string> expected = {
      "Function           Command    Key",
      "",
      "Rot. Position      WR DM0 x  1..9",
      "Enable Rotation    WR DM0 0     0",
      "Gate Open          ST 1901      O",
      "Gate Close         ST 1902      C",
      "End Access         ST 1903      E",
      "BCR                RS 1909      B",
      "CarAct ON          ST 1801      A",
      "System Reset       ST 1900      R",
      "",
      "Quit               --         esc",
      "",
      "",
      "",
      "",
      "ErrorFlag  [1814] 1",
      "PlateReady [1815] 0",
      "Ready      [1915] 1",
      "",
      "Please Select ->",
  };
  // Row 0 is the status line, so expected[i] is checked against rows[i + 1]. The message names the
  // 1-based screen row.
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(rows[i + 1], expected[i]) << "row " << i + 2;
  // Only Esc was typed, so nothing but the readings may have gone out.
  EXPECT_TRUE(DeviceCommands().empty());
  // Back in the program's normal colours for the menu.
  EXPECT_EQ(program.console.TextAttr(), 0x71);
}

TEST_F(Macros, SingleCommandKeys) {
  struct Case {
    const char* typed;
    std::string command;
    std::string code;
    int relay;
    bool on;  // the relay after the command
  };
  // Each case gives the key typed, the command it sends, the code row 22 shows, and the relay that
  // command drives with its state afterwards. Lower and upper case keys are mixed, and row 23
  // always shows the key upper-cased.
  const Case cases[] = {
      {"o", "ST 1901", "31", 1901, true},  {"C", "ST 1902", "19", 1902, true},
      {"e", "ST 1903", "21", 1903, true},  {"a", "ST 1801", "17", 1801, true},
      {"r", "ST 1900", "34", 1900, true},  {"s", "ST 1907", "35", 1907, true},
      {"p", "ST 1810", "32", 1810, true},  {"f", "RS 1907", "22", 1907, false},
      {"l", "RS 1810", "28", 1810, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Restart();
    // The relay starts opposite to the expected result, so the check below passes only if the
    // command really changed it.
    SetRelay(c.relay, !c.on);
    TypeIn(500, c.typed);
    TypeIn(1000, "\x1b");
    RunMacros(program);
    EXPECT_EQ(DeviceCommands(), std::vector<std::string>{c.command});
    EXPECT_EQ(plc.Memory().Relay(c.relay), c.on);
    EXPECT_EQ(screen.Row(22), c.code);
    // For example, "f" must leave "F  RS 1907 OK" on row 23.
    EXPECT_EQ(screen.Row(23), std::string(1, static_cast<char>(std::toupper(c.typed[0]))) + "  " +
                                  c.command + " OK");
  }
}

TEST_F(Macros, OtherKeysShowOnlyTheirCode) {
  struct Case {
    const char* name;
    std::function<void()> key;
    std::string code;
  };
  const Case cases[] = {
      {"x", [this] { screen.Type("x"); }, "40"},
      {"5", [this] { screen.Type("5"); }, "5"},  // after "40": nothing of it left
      {"Page Up", [this] { screen.PressKey(vk::kPageUp); }, "65488"},
      {"0", [this] { screen.Type("0"); }, "0"},
  };
  // Each key is pressed at 500 ms and Esc at 1200 ms. Row 22 must hold the key's code alone, row
  // 23 stays empty and no command goes out.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    CheckIn(500, c.key);
    TypeIn(1200, "\x1b");
    RunMacros(program);
    EXPECT_EQ(screen.Row(22), c.code);
    EXPECT_EQ(screen.Row(23), "");
    EXPECT_TRUE(DeviceCommands().empty());
  }
}

TEST_F(Macros, TheFlagsFollowTheDevice) {
  // A cycle reads the flags, then pauses 300 ms.
  std::vector<std::string> seen;
  // The relay changes at 600 ms and 1200 ms. Each snapshot comes 500 ms after a change, which
  // leaves room for a full cycle of reads and its 300 ms pause before the flag is looked at.
  for (int64_t ms : {500, 1100, 1700}) {
    CheckIn(ms, [this, &seen] { seen.push_back(screen.Row(17)); });
  }
  CheckIn(600, [this] { SetRelay(1814, true); });
  CheckIn(1200, [this] { SetRelay(1814, false); });
  TypeIn(1800, "\x1b");
  RunMacros(program);
  EXPECT_EQ(seen, (std::vector<std::string>{"ErrorFlag  [1814] 0", "ErrorFlag  [1814] 1",
                                            "ErrorFlag  [1814] 0"}));
}

TEST_F(Macros, ARowWithoutReplyKeepsNothingOfTheLastOne) {
  SetRelay(1815, true);
  std::string error;
  // Two fault specs are used: one on a "RD 1815" reading and one on "ST 1902". The second
  // positional argument is passed as 1.
  sim::LineFaults faults(
      {*sim::ParseFault("noreply=RD 1815#2", error), *sim::ParseFault("noreply=ST 1902", error)},
      1);
  session.SetFault(&faults);
  std::vector<std::string> flags;
  // The 200 ms snapshot shows relay 1815 as set. By 600 ms the unanswered reading must have left
  // the label with no value at all.
  CheckIn(200, [this, &flags] { flags.push_back(screen.Row(18)); });
  CheckIn(600, [this, &flags] { flags.push_back(screen.Row(18)); });
  TypeIn(700, "o");
  TypeIn(1400, "c");
  TypeIn(2000, "\x1b");
  RunMacros(program);
  // The fault is detached while the local LineFaults still lives, so the session keeps no pointer
  // to it after the test.
  session.SetFault(nullptr);
  EXPECT_EQ(flags, (std::vector<std::string>{"PlateReady [1815] 1", "PlateReady [1815]"}));
  // No "OK" left from the gate's opening: the closing got no reply.
  EXPECT_EQ(screen.Row(23), "C  ST 1902");
}

TEST_F(Macros, PlaceWaitsForReadyThenAsksForCassetteAndLevel) {
  sim::PlateStore& store = UseStore(Profile("standard"), sim::PlateLayout::kShovel);
  // A System Reset keeps the store in System Init, not Ready, for 2 s.
  KV_LibN::SetRelay(program, kPort, 1900);
  Restart();
  TypeIn(100, "b");
  bool askedBeforeReady = false;
  std::vector<std::string> dialogue;
  // Runs at every wait. It notes whether the cassette prompt appeared while Ready was off and
  // before "WR DM0 3". Once the level prompt shows, it copies rows 17 to 24 a single time,
  // dropping their first 7 columns.
  clock.OnWait([this, &askedBeforeReady, &dialogue] {
    if (Count("WR DM0 3") == 0 && !plc.Memory().Relay(1915) && screen.Shows("Cassette Number")) {
      askedBeforeReady = true;
    }
    if (dialogue.empty() && screen.Shows("Level Number :")) {
      for (int y = 17; y < 25; ++y) {
        const std::string row = screen.Row(y);
        dialogue.push_back(row.size() > 7 ? row.substr(7) : "");
      }
    }
  });
  When("Cassette Number :", "3\r");
  When("Level Number :", "5\r");
  When("Please Select ->", "\x1b");
  RunMacros(program);
  EXPECT_TRUE(AllStepsTaken());
  EXPECT_FALSE(askedBeforeReady);
  EXPECT_EQ(DeviceCommands(), (std::vector<std::string>{"WR DM0 3", "WR DM5 5", "ST 1909"}));
  // start_ is in milliseconds and StartUs in microseconds. The write must not start before the
  // reset's 2 s of System Init have passed.
  EXPECT_GE(StartUs("WR DM0 3"), (start_ + 2000) * 1000);
  ASSERT_EQ(dialogue.size(), 8u);
  EXPECT_EQ(dialogue[2], "  Cassette Number : 3");
  EXPECT_EQ(dialogue[3], "OK");
  EXPECT_EQ(dialogue[5], "  Level Number :");
  // The mask 0x70 keeps the background bits, so 0x00 means a black background.
  EXPECT_EQ(screen.At(10, 20).attr & 0x70, 0x00);  // redrawn light grey on black
  EXPECT_EQ(screen.At(0, 1).attr, 0x07);
  // The store puts the plate from the shovel into cassette 3, level 5.
  clock.Sleep(15000);
  EXPECT_TRUE(store.Slot(3, 5));
  EXPECT_FALSE(store.Plates().shovel);
  EXPECT_TRUE(store.Violations().empty());
}

TEST_F(Macros, ANumberPromptRefusesWhatIsNotAWholeNumber) {
  TypeIn(500, "b");
  When("Cassette Number :", "abc\r");
  // The same prompt text is scripted twice, once for each refused answer. The first answer comes
  // after "abc" and the second after "99999".
  When("? whole number", "-3\r");
  When("Level Number :", "99999\r");
  When("? whole number", "4\r");
  When("Please Select ->", "\x1b");
  const size_t tones = screen.Tones().size();
  RunMacros(program);
  EXPECT_TRUE(AllStepsTaken());
  // One tone sounds for each refused entry, so two in all.
  EXPECT_EQ(screen.Tones().size() - tones, 2u);
  // -3 names cassette 3 through the cassette table, as on the wire.
  EXPECT_EQ(DeviceCommands(), (std::vector<std::string>{"WR DM0 65533", "WR DM5 4", "ST 1909"}));
}

TEST_F(Macros, PickShowsDm120AndDm121UntilC) {
  sim::PlateStore& store = UseStore(Profile("standard"), sim::PlateLayout::kOne);
  SetDm(5, 1);  // the level the Pick takes: the dialogue asks only for the cassette
  TypeIn(500, "i");
  std::string shown;
  When("Cassette Number :", "1\r");
  When("Press c to continue", "xc");  // typed fast: the c is not lost
  When("Please Select ->", "\x1b");
  // Keeps the whole screen from the first wait at which the Pick's prompt shows.
  clock.OnWait([this, &shown] {
    if (shown.empty() && screen.Shows("Press c to continue")) shown = screen.Screen();
  });
  RunMacros(program);
  EXPECT_TRUE(AllStepsTaken());
  EXPECT_EQ(DeviceCommands(),
            (std::vector<std::string>{"WR DM0 1", "ST 1908", "RD DM121", "RD DM120"}));
  // DM120, a blank, DM121, as the PLC gives them: five digits each.
  char words[16];
  // Each word is zero-padded to five digits, so 42 and 7 give "00042 00007". Eleven characters and
  // the terminator fit in the 16-byte buffer.
  std::snprintf(words, sizeof words, "%05u %05u", unsigned{plc.Memory().Dm(120)},
                unsigned{plc.Memory().Dm(121)});
  EXPECT_NE(shown.find(words), std::string::npos) << shown;
  EXPECT_EQ(screen.At(0, 1).attr, 0x0F);  // white on black after the dialogue
  clock.Sleep(15000);
  // The plate has left cassette 1, level 1 and now sits on the shovel.
  EXPECT_FALSE(store.Slot(1, 1));
  EXPECT_TRUE(store.Plates().shovel);
  EXPECT_TRUE(store.Violations().empty());
}

TEST_F(Macros, EscEndsEveryWaitOfTheDialogues) {
  struct Case {
    const char* name;
    const char* key;
    bool ready;
    std::function<void()> script;
    std::vector<std::string> sent;
  };
  // The first case clears Ready, so the dialogue is still waiting for it when Esc comes at 1500
  // ms. The third case lets the Pick send its write, start command and two reads before Esc
  // answers "Press c to continue".
  const Case cases[] = {
      {"waiting for Ready", "b", false, [this] { TypeIn(1500, "\x1b"); }, {}},
      {"at the cassette prompt", "b", true, [this] { When("Cassette Number :", "\x1b"); }, {}},
      {"at Press c to continue",
       "i",
       true,
       [this] {
         When("Cassette Number :", "2\r");
         When("Press c to continue", "\x1b");
       },
       {"WR DM0 2", "ST 1908", "RD DM121", "RD DM120"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    SetRelay(1915, c.ready);
    TypeIn(500, c.key);
    c.script();
    RunMacros(program);  // returns: the Esc ends the screen
    EXPECT_TRUE(AllStepsTaken());
    // Once Esc is latched nothing more goes out: no Place after an Esc.
    EXPECT_EQ(DeviceCommands(), c.sent);
  }
}

// This runs the whole program. Menu choice 3 opens the macros, "o" sends one gate opening and Esc
// returns to the menu once its OK shows. Choice 0 then ends the program with exit code 0.
TEST_F(Macros, FromTheMainMenuAndBack) {
  Device(1234);
  When("Enter Port Number to Pellin", "\r");
  When("Enter Operator Name", "Tester\r");
  When("Enter [0..6]", "3\r");
  When("Please Select ->", "o");
  When("O  ST 1901 OK", "\x1b");
  When("Enter [0..6]", "0\r");
  EXPECT_EQ(Run().exitCode, 0);
  EXPECT_TRUE(AllStepsTaken());
  EXPECT_EQ(Count("ST 1901"), 1u);
}

}  // namespace
}  // namespace pellin::testing
