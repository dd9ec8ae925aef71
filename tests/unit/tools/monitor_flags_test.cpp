// Monitor Flags on the memory console against the simulated PLC: the table
// as laid out, the passes on the wire, and the blind command entry.
#include "tools/monitor_flags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/keyboard.h"
#include "sim/faults.h"
#include "support/scenario.h"
#include "support/shaped_replies.h"

namespace pellin::testing {
namespace {

class MonitorFlags : public Scenario {
 protected:
  void SetUp() override {
    OpenLink();
    program.device.SerialNumber = 1234;
    program.device.ExtendedStatus = true;
  }

  // Runs the screen; at the first wait at which `when` holds, `then` runs
  // (it may type). The run ends with an Esc typed when `end` holds.
  void Run(std::function<bool()> end, std::function<bool()> when = nullptr,
           std::function<void()> then = nullptr) {
    auto ended = std::make_shared<bool>(false);
    auto done = std::make_shared<bool>(false);
    clock.OnWait([this, end, when, then, ended, done] {
      if (when && !*done && when()) {
        *done = true;
        then();
      }
      if (!*ended && end()) {
        *ended = true;
        screen.Type("\x1b");
      }
    });
    RunMonitorFlags(program);
  }
  // Passes started so far: each begins by reading relay 0.
  size_t Passes() const { return Count("RD 0"); }
  std::function<bool()> PassesStarted(size_t n) {
    return [this, n] { return Passes() >= n; };
  }

  // The commands of one pass, in order.
  static std::vector<std::string> OnePass(size_t rotationReadings) {
    std::vector<std::string> pass;
    const int left[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const int right[] = {500,  501,  502,  503, 504,  505,  -1, 1100,
                         1907, 1801, 1104, -1,  1815, 1915, -1, -1};
    for (size_t i = 0; i < std::size(left); ++i) {
      pass.push_back("RD " + std::to_string(left[i]));
      if (right[i] >= 0) pass.push_back("RD " + std::to_string(right[i]));
    }
    for (const char* dm : {"RD DM91", "RD DM92", "RD DM93"}) pass.push_back(dm);
    for (size_t i = 0; i < rotationReadings; ++i) pass.push_back("RD DM1");
    pass.push_back("RD DM0");
    pass.push_back("RD DM2");
    return pass;
  }
  // The commands of the n-th pass (from 1), as far as they were sent.
  std::vector<std::string> PassCommands(size_t n) const {
    std::vector<std::string> pass;
    size_t seen = 0;
    for (const std::string& c : Commands()) {
      if (c == "RD 0") ++seen;
      if (seen == n) pass.push_back(c);
    }
    return pass;
  }
};

TEST_F(MonitorFlags, TheTableAsLaidOut) {
  for (int relay : {0, 500, 1907, 1915, 15}) SetRelay(relay, true);
  SetDm(91, 1500);
  SetDm(93, 65535);
  SetDm(1, 3);
  SetDm(2, 7);
  std::vector<std::string> rows;
  Run(PassesStarted(2), PassesStarted(2), [this, &rows] {
    for (int y = 0; y < 25; ++y) rows.push_back(screen.Row(y));
  });
  ASSERT_EQ(rows.size(), 25u);
  const std::vector<std::string> expected = {
      "P0     0000 1   Rot.EN   0500 1",
      "Pn     0001 0   GateEN   0501 0",
      "GtClse 0002 0   Rot.Dir  0502 0",
      "GtOpen 0003 0   GateDir  0503 0",
      "       0004 0   CarDrive 0504 0",
      "F.Door 0005 0   LED      0505 0",
      "SW 2E0 0006 0",
      "SW 2E1 0007 0   Acs.     1100 0",
      "SW 2E2 0008 0   Shaker        1",
      "SW 2E3 0009 0   SysAct   1801 0",
      "PltShv 0010 0   KeyVld        0",
      "TrnIn  0011 0",
      "ShFrnt 0012 0   PlateReady    0",
      "ShBk   0013 0   Ready    1915 1",
      "TrnOut 0014 0",
      "z-Init 0015 1",
      "",
      "Set.Spd. DM91 01500  aSlpe.DM92 00000  bSlpe.DM93 65535",
      "Rot.Pos. DM01 00003  Accs. DM00 00000  AccV. DM02 00007",
      "",
      "",
  };
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(rows[i + 1], expected[i]) << "row " << i + 2;
  // The status line spans the whole width, not the menu's narrower window.
  EXPECT_TRUE(rows[0].starts_with("SNr  #1234   ComPort  1 ")) << rows[0];
  EXPECT_EQ(rows[0].size(), 80u);
  EXPECT_EQ(PassCommands(1), OnePass(8));
}

TEST_F(MonitorFlags, AKeyEndsTheRotationReadingsEarly) {
  // Typed while the carousel position is being read for the third time.
  Run(
      PassesStarted(3), [this] { return Count("RD DM1") == 3; }, [this] { screen.Type("r"); });
  const std::vector<std::string> first = PassCommands(1);
  const auto readings = static_cast<size_t>(std::count(first.begin(), first.end(), "RD DM1"));
  EXPECT_GE(readings, 3u);
  EXPECT_LT(readings, 8u);
  EXPECT_EQ(first, OnePass(readings));
  // The key stays typed; the next pass reads eight times again.
  EXPECT_EQ(PassCommands(2), OnePass(8));
  EXPECT_EQ(program.keyboard.TypeAhead, "r");
  EXPECT_EQ(screen.Row(21), "r\xDB");
}

TEST_F(MonitorFlags, TheCommandEntryRow) {
  SetRelay(1814, true);
  std::string beforeEnter;
  std::vector<std::string> afterEnter;
  auto typed = std::make_shared<int>(0);
  clock.OnWait([this, typed, &beforeEnter, &afterEnter] {
    if (*typed == 0 && Passes() == 1 && Count("RD 5") == 1) {
      screen.Type("rd 1814");
      *typed = 1;
    } else if (*typed == 1 && Passes() == 2) {
      beforeEnter = screen.Row(21);  // as the first pass left it
      screen.Type("\r");
      *typed = 2;
    } else if (*typed == 2 && Passes() == 4) {
      // The third pass is written: the one after the command went out.
      for (int y = 0; y < 25; ++y) afterEnter.push_back(screen.Row(y));
      screen.Type("\x1b");
      *typed = 3;
    }
  });
  RunMonitorFlags(program);
  // 7 characters, the block, 5 blanks: 13 cells (trailing blanks trimmed).
  EXPECT_EQ(beforeEnter, "rd 1814\xDB");
  ASSERT_EQ(afterEnter.size(), 25u);
  // The command, the block blanked, the reply from column 15.
  EXPECT_EQ(afterEnter[21], "rd 1814       1");
  EXPECT_EQ(Count("rd 1814"), 1u);
  // One CR only: no empty command, no E1 to spoil the next reading.
  EXPECT_EQ(Count(""), 0u);
  EXPECT_EQ(afterEnter[1], "P0     0000 0   Rot.EN   0500 0");
  EXPECT_TRUE(program.keyboard.TypeAhead.empty());
}

TEST_F(MonitorFlags, EscDuringAPassSendsNothingMoreAndEndsTheScreen) {
  size_t sentBeforeEsc = 0;
  auto typed = std::make_shared<bool>(false);
  clock.OnWait([this, typed, &sentBeforeEsc] {
    if (!*typed && Count("RD 502") == 1) {
      *typed = true;
      screen.Type("\x1b");
      sentBeforeEsc = session.Log().size();
    }
  });
  RunMonitorFlags(program);
  ASSERT_TRUE(*typed);
  // At most the command under way when Esc came is answered.
  EXPECT_LE(session.Log().size(), sentBeforeEsc + 2);
  EXPECT_EQ(Passes(), 1u);
}

// A pass that reads what the last one read draws nothing: the screen of a
// machine at rest costs its reads and no drawing. What changes is drawn
// (see the tests around this one).
TEST_F(MonitorFlags, APassThatReadsWhatTheLastReadDrawsNothing) {
  // The writes when the second pass and the third begin: the first pass
  // has then been drawn, and the second.
  size_t at_second = 0, at_third = 0;
  Run(
      [this, &at_third] {
        if (Passes() < 3) return false;
        at_third = screen.CellWrites();
        return true;
      },
      PassesStarted(2), [this, &at_second] { at_second = screen.CellWrites(); });
  // The first pass drew every row of the table; the second at most the
  // clock of the status line.
  EXPECT_GE(at_second, 19u);
  EXPECT_LE(at_third - at_second, 2u);
}

TEST_F(MonitorFlags, AValueThatStopsAnsweringLeavesNothingOfTheLastOne) {
  SetRelay(500, true);
  std::string error;
  sim::LineFaults faults({*sim::ParseFault("noreply=RD 500#2", error)}, 1);
  session.SetFault(&faults);
  std::vector<std::string> rows;
  Run(PassesStarted(3), PassesStarted(3), [this, &rows] { rows = {screen.Row(1), screen.Row(2)}; });
  session.SetFault(nullptr);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], "P0     0000 0   Rot.EN   0500");
  EXPECT_EQ(rows[1], "Pn     0001 0   GateEN   0501 0");
}

TEST_F(MonitorFlags, ARelayReplyOfAnotherShapeIsShownAsTheTextThePlcSent) {
  // The screen shows what the PLC answered, also when it is not a relay's
  // "0" or "1"; its control bytes show as "*", on the table and on the
  // command row alike.
  ShapedReplies shaped("RD 0", std::string("\a\b\x1b"
                                           "1\r\n"));
  session.SetFault(&shaped);
  std::string row, entry;
  auto typed = std::make_shared<int>(0);
  clock.OnWait([this, typed, &row, &entry] {
    if (*typed == 0 && Passes() == 1 && Count("RD 5") == 1) {
      screen.Type("RD 0\r");
      *typed = 1;
    } else if (*typed == 1 && Passes() == 3) {
      row = screen.Row(1);
      entry = screen.Row(21);
      screen.Type("\x1b");
      *typed = 2;
    }
  });
  RunMonitorFlags(program);
  session.SetFault(nullptr);
  EXPECT_EQ(row, "P0     0000 ***1   Rot.EN   0500 0");
  EXPECT_EQ(entry, "RD 0          ***1");
  EXPECT_TRUE(screen.Tones().empty());
}

// Rows 9 and 10 under line faults: what the PLC sent stands after the
// label, whatever it is; only a reply that never came leaves the value
// empty.
TEST_F(MonitorFlags, EveryReplyThatCameIsShownOnItsRow) {
  const struct {
    const char* fault;
    std::function<bool(const std::string& value)> shows;
    const char* what;
  } cases[] = {
      {"escape=RD 1100",
       [](const std::string& v) { return v.starts_with("*") && v.ends_with("0"); },
       "the escape bytes as stars, then the relay"},
      {"garbage=RD 1907", [](const std::string& v) { return !v.empty(); }, "the garbage"},
      {"noreply=RD 1907", [](const std::string& v) { return v.empty(); }, "nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    std::string error;
    sim::LineFaults faults({*sim::ParseFault(c.fault, error)}, 1);
    session.SetFault(&faults);
    std::vector<std::string> rows;
    const size_t before = Passes();
    Run(PassesStarted(before + 3), PassesStarted(before + 3), [&] {
      rows = {screen.Row(8), screen.Row(9)};
    });
    session.SetFault(nullptr);
    ResetKeyboard(program);
    ASSERT_EQ(rows.size(), 2u);
    const std::string label =
        std::string(c.fault).ends_with("1100") ? "Acs.     1100 " : "Shaker        ";
    const std::string& row = std::string(c.fault).ends_with("1100") ? rows[0] : rows[1];
    // The screen's rows come without their trailing blanks.
    const size_t at = (row + std::string(label.size(), ' ')).find(label);
    ASSERT_NE(at, std::string::npos) << rows[0] << "\n" << rows[1];
    std::string value = row.size() > at + label.size() ? row.substr(at + label.size()) : "";
    while (!value.empty() && value.back() == ' ') value.pop_back();
    EXPECT_TRUE(c.shows(value)) << c.what << ": \"" << value << "\"";
    for (char ch : row) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << row;
  }
}

// The header's Ready follows relay 1915 as the table reads it, both ways.
TEST_F(MonitorFlags, TheHeaderShowsReadyAsTheTableReadsIt) {
  for (const bool extended : {true, false}) {
    SCOPED_TRACE(extended ? "extended status" : "old status");
    program.device.ExtendedStatus = extended;
    const std::string label = extended ? "Rdy " : "Ready ";
    SetRelay(1915, false);
    SetDm(204, 0);
    std::vector<std::string> headers;
    const size_t before = Passes();
    Run(PassesStarted(before + 4), PassesStarted(before + 2), [&] {
      headers.push_back(screen.Row(0));
      SetRelay(1915, true);  // the next pass reads it on
    });
    headers.push_back(screen.Row(0));
    ResetKeyboard(program);
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_NE(headers[0].find(label + "0"), std::string::npos) << headers[0];
    EXPECT_NE(headers[1].find(label + "1"), std::string::npos) << headers[1];
  }
}

// A PLC with a slow scan answers after the first window: the line proves
// itself in step, learns the pace, and from then on every value stands on
// its own register's row. At no wait is any value shown against another
// register's row (a reply taken for the next command's once shifted the
// table by one); a value not yet read is blank.
class MonitorFlagsOnASlowPlc : public MonitorFlags, public ::testing::WithParamInterface<int64_t> {
 protected:
  void SetUp() override {
    session.~PlcSession();
    new (&session) sim::PlcSession(plc, sim::LineTiming{9600, 11, GetParam() * 1000});
    MonitorFlags::SetUp();
  }
};

TEST_P(MonitorFlagsOnASlowPlc, EveryValueStandsAgainstItsOwnRegister) {
  // Neighbours on the wire differ, so a value taken one command late shows.
  for (int relay : {0, 2, 5, 11, 14, 500, 503, 1907, 1915}) SetRelay(relay, true);
  SetDm(91, 1500);
  SetDm(92, 2500);
  SetDm(93, 3500);
  SetDm(1, 3);
  SetDm(2, 7);
  const std::vector<std::string> expected = {
      "P0     0000 1   Rot.EN   0500 1",
      "Pn     0001 0   GateEN   0501 0",
      "GtClse 0002 1   Rot.Dir  0502 0",
      "GtOpen 0003 0   GateDir  0503 1",
      "       0004 0   CarDrive 0504 0",
      "F.Door 0005 1   LED      0505 0",
      "SW 2E0 0006 0",
      "SW 2E1 0007 0   Acs.     1100 0",
      "SW 2E2 0008 0   Shaker        1",
      "SW 2E3 0009 0   SysAct   1801 0",
      "PltShv 0010 0   KeyVld        0",
      "TrnIn  0011 1",
      "ShFrnt 0012 0   PlateReady    0",
      "ShBk   0013 0   Ready    1915 1",
      "TrnOut 0014 1",
      "z-Init 0015 0",
      "",
      "Set.Spd. DM91 01500  aSlpe.DM92 02500  bSlpe.DM93 03500",
      "Rot.Pos. DM01 00003  Accs. DM00 00000  AccV. DM02 00007",
  };
  std::vector<std::string> wrong;
  size_t looks = 0;
  std::vector<std::string> last;
  auto look = [&] {
    ++looks;
    last.clear();
    for (size_t i = 0; i < expected.size(); ++i) {
      const std::string row = screen.Row(static_cast<int>(i + 1));
      last.push_back(row);
      // Whatever is written stands where the table has it; blanks are
      // values not read (yet).
      for (size_t x = 0; x < row.size(); ++x) {
        const char want = x < expected[i].size() ? expected[i][x] : ' ';
        if (row[x] != ' ' && row[x] != want && wrong.size() < 5)
          wrong.push_back("row " + std::to_string(i + 2) + ": \"" + row + "\"");
      }
    }
  };
  std::vector<std::string> full;
  Run(
      PassesStarted(4),
      [&] {
        look();
        return Passes() >= 4;
      },
      [&] { full = last; });
  ASSERT_GT(looks, 0u);
  EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
  // The third pass was read whole: at the fourth's start the table is full.
  EXPECT_EQ(full, expected);
}

INSTANTIATE_TEST_SUITE_P(ScanDelayMs, MonitorFlagsOnASlowPlc, ::testing::Values(150, 300));

TEST_F(MonitorFlags, FromTheMainMenuAndBack) {
  Device(1234);
  When("Enter Port Number to Pellin", "\r");
  When("Enter Operator Name", "Tester\r");
  When("Enter [0..6]", "2\r");
  When("Rot.Pos. DM01", "\x1b");
  When("Enter [0..6]", "0\r");
  EXPECT_EQ(Scenario::Run().exitCode, 0);
  EXPECT_TRUE(AllStepsTaken());
  EXPECT_GE(Count("RD 1104"), 1u);
}

}  // namespace
}  // namespace pellin::testing
