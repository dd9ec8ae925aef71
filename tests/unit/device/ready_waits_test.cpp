// The Ready handshake and the waits, against the simulated PLC on the memory
// console under the virtual clock. The PLC's relays and DM1 are set, and
// changed at virtual moments, to play the device.
#include "device/ready_waits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/keyboard.h"
#include "link/registers.h"
#include "support/shell_fixture.h"

namespace pellin::testing {
namespace {

using DeviceFixture = ProgramFixture<DeviceState>;

class ReadyWaits : public DeviceFixture {
 protected:
  void SetUp() override {
    OpenLink();
    start = clock.MonotonicMs();
    // The tools write below the status line.
    program.console.MoveCursor(1, 5);
  }

  // Types keys the first time the quit question is on the screen.
  void AnswerQuestion(std::string keys) {
    auto done = std::make_shared<bool>(false);
    clock.OnWait([this, keys, done] {
      if (*done || !screen.Shows(" Quit/Term ?")) return;
      *done = true;
      screen.Type(keys);
    });
  }

  // The commands the PLC received, other than those of the status line's
  // own polls of DM200 and DM204.
  std::vector<std::string> WaitCommands() const {
    std::vector<std::string> commands;
    for (const std::string& c : Commands()) {
      if (c != "RD DM200" && c != "RD DM204") commands.push_back(c);
    }
    return commands;
  }
  // When the PLC received the n-th command (0-based), in ms.
  double SentAtMs(size_t n) const {
    std::vector<const sim::WireRecord*> sent;
    for (const sim::WireRecord& r : session.Log()) {
      if (r.direction == sim::WireRecord::Direction::kToPlc) sent.push_back(&r);
    }
    return static_cast<double>(sent.at(n)->end_us) / 1000.0;
  }
  int64_t Elapsed() { return clock.MonotonicMs() - start; }
  std::string ToolRow() const { return screen.Row(4); }

  int64_t start = 0;
  uint32_t positionErrors = 0;  // what WatchRotation counts into
};

// --- WaitReady ----------------------------------------------------------------

TEST_F(ReadyWaits, WaitReadyOnAReadyDeviceCostsOneRefreshOnePauseAndOneRead) {
  SetRelay(reg::kReady, true);
  EXPECT_TRUE(WaitReady(program));
  // The refresh reads Ready and, drawing the status line for the first
  // time, DM200; then the wait's own read.
  EXPECT_EQ(Commands(), (std::vector<std::string>{"RD 1915", "RD DM200", "RD 1915"}));
  EXPECT_GE(SentAtMs(2) - SentAtMs(1), 100.0);
  EXPECT_GE(Elapsed(), 100);
  EXPECT_LT(Elapsed(), 200);  // one pause, not two
  EXPECT_TRUE(program.status.DeviceReady);
  EXPECT_FALSE(program.keyboard.QuitRequested);
}

TEST_F(ReadyWaits, WaitReadyPollsUntilReady) {
  At(1000, [this] { SetRelay(reg::kReady, true); });
  EXPECT_TRUE(WaitReady(program));
  EXPECT_GE(Elapsed(), 1000 - start);
  EXPECT_LT(Elapsed(), 1300);
  const std::vector<std::string> commands = WaitCommands();
  ASSERT_FALSE(commands.empty());
  EXPECT_TRUE(std::all_of(commands.begin(), commands.end(),
                          [](const std::string& c) { return c == "RD 1915"; }));
}

// --- WaitFlag -------------------------------------------------------------------

TEST_F(ReadyWaits, WaitFlagShowsThePositionOnceAndEndsOnTheFlagOrOnReady) {
  struct Case {
    const char* name;
    std::function<void(DeviceState&)> wait;
    int rising;  // the relay that comes on at 1 s
    std::vector<std::string> lastCommands;
  };
  const Case cases[] = {
      {"plate ready", WaitPlateReady, reg::kPlateReady, {"RD 1815"}},
      // PlateReady never comes, the device becomes Ready without it.
      {"plate ready by Ready", WaitPlateReady, reg::kReady, {"RD 1815", "RD 1915"}},
      {"ready", WaitReadyFlag, reg::kReady, {"RD 1915"}},
      {"any relay",
       [](DeviceState& p) { WaitFlag(p, reg::kCarouselActive); },
       reg::kCarouselActive,
       {"RD 1801"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetRelay(reg::kReady, false);
    SetRelay(reg::kPlateReady, false);
    SetRelay(reg::kCarouselActive, false);
    SetDm(reg::kRotationalPosition, 7);
    program.currentRotPos = kNoPositionSeen;
    program.console.ClearWindow();
    program.console.MoveCursor(1, 5);
    session.ClearLog();
    start = clock.MonotonicMs();
    const int rising = c.rising;
    At(start + 1000, [this, rising] { SetRelay(rising, true); });
    c.wait(program);
    EXPECT_GE(Elapsed(), 1000);
    EXPECT_LT(Elapsed(), 1300);
    EXPECT_EQ(Count("RD DM1"), 1u);
    EXPECT_EQ(Commands().front(), "RD DM1");
    EXPECT_EQ(ToolRow(), "  7");
    EXPECT_EQ(program.console.CursorColumn(), 4);
    EXPECT_EQ(program.currentRotPos, 7);
    const std::vector<std::string> commands = WaitCommands();
    ASSERT_GE(commands.size(), c.lastCommands.size());
    EXPECT_TRUE(std::equal(c.lastCommands.rbegin(), c.lastCommands.rend(), commands.rbegin()));
    EXPECT_FALSE(program.keyboard.QuitRequested);
  }
}

TEST_F(ReadyWaits, WaitFlagShowsLargePositionsWhole) {
  SetDm(reg::kRotationalPosition, 1234);
  SetRelay(reg::kPlateReady, true);
  WaitPlateReady(program);
  EXPECT_EQ(ToolRow(), "1234");
  EXPECT_EQ(program.currentRotPos, 1234);
}

// --- ReadRotPos -----------------------------------------------------------------

TEST_F(ReadyWaits, ReadRotPosReadsAgainAfter200MsOnlyWhenTheFirstReadingIs0) {
  struct Case {
    uint16_t first;
    int later;  // DM1 from 100 ms on; -1 leaves it
    int expected;
    size_t reads;
  };
  const Case cases[] = {{5, -1, 5, 1}, {0, 4, 4, 2}, {0, -1, 0, 2}};
  for (const Case& c : cases) {
    SetDm(reg::kRotationalPosition, c.first);
    session.ClearLog();
    start = clock.MonotonicMs();
    if (c.later >= 0) {
      const auto later = static_cast<uint16_t>(c.later);
      At(start + 100, [this, later] { SetDm(reg::kRotationalPosition, later); });
    }
    EXPECT_EQ(ReadRotPos(program), c.expected) << c.first;
    EXPECT_EQ(Commands(), std::vector<std::string>(c.reads, "RD DM1")) << c.first;
    if (c.reads == 2) {
      EXPECT_GE(SentAtMs(1) - SentAtMs(0), 200.0);
      EXPECT_LT(SentAtMs(1) - SentAtMs(0), 250.0);
    } else {
      EXPECT_LT(Elapsed(), 100);
    }
    clock.Sleep(200);  // past the change of a case that did not need it
  }
}

// --- CountDown ------------------------------------------------------------------

TEST_F(ReadyWaits, CountDownShowsEachValueForOneSecond) {
  struct Case {
    int seconds;
    bool fixed;
    uint16_t fixedWidth;
    int width;  // the columns of the number
  };
  const Case cases[] = {
      {0, false, 0, 1}, {12, false, 0, 2}, {5, true, 3, 3},
      {9, false, 3, 1}, {12, true, 1, 2},  // a fixed width too narrow for the start value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    program.console.ClearWindow();
    program.console.MoveCursor(1, 5);
    start = clock.MonotonicMs();
    std::vector<std::string> seen;  // the tool's row at each second and a half
    for (int k = 0; k <= c.seconds; ++k) {
      At(start + 1000 * k + 500, [this, &seen] { seen.push_back(ToolRow()); });
    }
    auto shown = [&c](int value) {
      const std::string number = std::to_string(value);
      return std::string(static_cast<size_t>(c.width) - number.size(), ' ') + number + " s";
    };
    EXPECT_EQ(CountDown(program, c.seconds, c.fixed ? c.fixedWidth : 0), 0);
    // From n down to 0, each value a second: n + 1 seconds.
    EXPECT_GE(Elapsed(), 1000 * (c.seconds + 1));
    EXPECT_LT(Elapsed(), 1100 * (c.seconds + 1));
    ASSERT_EQ(seen.size(), static_cast<size_t>(c.seconds + 1));
    for (int k = 0; k <= c.seconds; ++k)
      EXPECT_EQ(seen[static_cast<size_t>(k)], shown(c.seconds - k));
    // The closing 0 is written once more: the cursor stands behind it, not
    // at the start of the field where the last backspaces left it.
    EXPECT_EQ(ToolRow(), shown(0));
    EXPECT_EQ(program.console.CursorColumn(), c.width + 3);
  }
}

TEST_F(ReadyWaits, CountDownFromBelowZeroOnlyShowsZero) {
  EXPECT_EQ(CountDown(program, -3, 0), 0);
  EXPECT_EQ(ToolRow(), "0 s");
  EXPECT_LT(Elapsed(), 100);
}

TEST_F(ReadyWaits, CountDownDoesNotRunAfterQuitOrWithEscPending) {
  struct Case {
    const char* name;
    bool quitRequested;
    const char* keys;
  };
  const Case cases[] = {{"quit", true, ""}, {"esc", false, "\x1b"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetKeyboard(program);
    program.keyboard.QuitRequested = c.quitRequested;
    screen.Type(c.keys);
    const size_t writes = screen.CellWrites();
    start = clock.MonotonicMs();
    EXPECT_EQ(CountDown(program, 5, 0), 27);
    EXPECT_EQ(screen.CellWrites(), writes);
    EXPECT_EQ(Elapsed(), 0);
    EXPECT_TRUE(screen.Tones().empty());  // no question asked
  }
}

// --- WatchRotation --------------------------------------------------------------

TEST_F(ReadyWaits, WatchRotationAtTheTargetAndReadyReturnsAfterOnePoll) {
  program.device.positionCount = 9;
  SetDm(reg::kRotationalPosition, 4);
  SetRelay(reg::kReady, true);
  WatchRotation(program, positionErrors);
  EXPECT_EQ(ToolRow(), "D");
  EXPECT_EQ(program.console.CursorColumn(), 3);  // the letter and a blank
  EXPECT_EQ(program.currentRotPos, 4);
  EXPECT_EQ(Count("RD DM1"), 2u);
  EXPECT_GE(Elapsed(), 100);
  EXPECT_LT(Elapsed(), 200);
  EXPECT_EQ(positionErrors, 0u);
}

// Plays a carousel that passes the given positions, one every 300 ms, and
// becomes Ready 300 ms after the last.
struct Rotation {
  const char* name;
  uint16_t positionCount;
  std::vector<uint16_t> positions;
  const char* shown;
  uint32_t errors;
};

TEST_F(ReadyWaits, WatchRotationTracesEachPositionAndCountsSkipsToPositionOne) {
  const Rotation cases[] = {
      {"a full turn", 9, {3, 4, 5, 6, 7, 8, 9, 1, 2}, "C DEFGHIAB", 0},
      {"a jump to 1", 9, {4, 1}, "D A<", 1},
      {"from the last", 9, {9, 1}, "I A", 0},
      {"from the last by default", 0, {9, 1}, "I A", 0},
      {"from 9 of 12", 12, {9, 1}, "I A<", 1},
      {"from none seen", 9, {999, 1}, "' A", 0},  // 64 + 999 shows as its low byte
      {"two jumps", 9, {5, 1, 6, 1}, "E A<FA<", 2},
      {"a zero reading is no position", 9, {4, 0, 5}, "D E", 0},
  };
  for (const Rotation& c : cases) {
    SCOPED_TRACE(c.name);
    program.device.positionCount = c.positionCount;
    positionErrors = 0;
    program.console.ClearWindow();
    program.console.MoveCursor(1, 5);
    SetRelay(reg::kReady, false);
    SetDm(reg::kRotationalPosition, c.positions.front());
    start = clock.MonotonicMs();
    for (size_t i = 1; i < c.positions.size(); ++i) {
      const uint16_t position = c.positions[i];
      At(start + 300 * static_cast<int64_t>(i),
         [this, position] { SetDm(reg::kRotationalPosition, position); });
    }
    At(start + 300 * static_cast<int64_t>(c.positions.size()),
       [this] { SetRelay(reg::kReady, true); });
    WatchRotation(program, positionErrors);
    EXPECT_EQ(ToolRow(), c.shown);
    EXPECT_EQ(positionErrors, c.errors);
    const uint16_t last =
        c.positions.back() == 0 ? c.positions[c.positions.size() - 2] : c.positions.back();
    EXPECT_EQ(program.currentRotPos, last);
    EXPECT_GE(Elapsed(), 300 * static_cast<int64_t>(c.positions.size()));
    EXPECT_FALSE(program.keyboard.QuitRequested);
  }
}

// --- Quitting -----------------------------------------------------------------------

TEST_F(ReadyWaits, EveryWaitEndsWhenTheOperatorQuits) {
  struct Case {
    const char* name;
    std::function<void(DeviceState&)> wait;
  };
  bool ready = true;
  const Case cases[] = {
      {"WaitReady", [&ready](DeviceState& p) { ready = WaitReady(p); }},
      {"WaitPlateReady", WaitPlateReady},
      {"WaitReadyFlag", WaitReadyFlag},
      {"WatchRotation", [this](DeviceState& p) { WatchRotation(p, positionErrors); }},
      {"CountDown", [](DeviceState& p) { CountDown(p, 100, 0); }},
  };
  SetDm(reg::kRotationalPosition, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    program.keyboard.QuitRequested = false;
    program.console.ClearWindow();  // the last question stays on the screen
    program.console.MoveCursor(1, 5);
    start = clock.MonotonicMs();
    TypeAt(start + 1000, "\x1b");
    AnswerQuestion("Q");
    const size_t tones = screen.Tones().size();
    c.wait(program);
    EXPECT_TRUE(program.keyboard.QuitRequested);
    EXPECT_EQ(screen.Tones().size(), tones + 1);  // asked once
    EXPECT_GE(Elapsed(), 1000);
    EXPECT_LT(Elapsed(), 1500);
  }
  EXPECT_FALSE(ready);
}

TEST_F(ReadyWaits, AfterQuitEveryWaitReturnsAtItsFirstQuestion) {
  SetDm(reg::kRotationalPosition, 3);
  program.keyboard.QuitRequested = true;
  EXPECT_FALSE(WaitReady(program));
  EXPECT_LT(Elapsed(), 200);
  start = clock.MonotonicMs();
  WaitPlateReady(program);
  WaitReadyFlag(program);
  EXPECT_LT(Elapsed(), 400);
  EXPECT_EQ(Count("RD 1815"), 1u);
  EXPECT_EQ(Count("RD DM1"), 2u);
  EXPECT_TRUE(screen.Tones().empty());
}

TEST_F(ReadyWaits, AnsweringGoOnKeepsWaiting) {
  TypeAt(500, "\x1b");
  AnswerQuestion("n");
  At(2000, [this] { SetRelay(reg::kReady, true); });
  EXPECT_TRUE(WaitReady(program));
  EXPECT_GE(clock.MonotonicMs(), 2000);
  EXPECT_FALSE(program.keyboard.QuitRequested);
  EXPECT_EQ(screen.Tones().size(), 1u);
}

}  // namespace
}  // namespace pellin::testing
