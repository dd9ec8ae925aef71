/*
 * Checks AccessPlate and RotateTo against the simulated PLC by reading back the command log, with
 * the status line's own reads filtered out. AccessPlate is expected to see Ready (relay 1915)
 * before writing the cassette to DM0 and the level to DM5. It then sets the procedure relay and
 * polls Ready until it returns, reads the store's flag (1814), and reads DM200 only when that flag
 * is on. Each outcome leaves its mark on the tool row. A latched Esc keeps the access from sending
 * anything, and a quit request keeps RotateTo from writing its position.
 */
#include "device/plate_transfer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "console/keyboard.h"
#include "sim/faults.h"
#include "support/shell_fixture.h"

namespace pellin::testing {
namespace {

using PlateTransfer = ProgramFixture<DeviceState>;

// The commands without the status line's own reads.
std::vector<std::string> AccessCommands(std::vector<std::string> commands) {
  // Dropping these reads leaves AccessPlate's own commands adjacent, so the tests can index the
  // neighbours of the first write directly.
  std::erase_if(commands, [](const std::string& c) {
    return c == "RD DM200" || c == "RD DM204" || c == "RD DM205";
  });
  return commands;
}

TEST_F(PlateTransfer, AnAccessNamesTheSlotStartsTheProcedureAndWaitsForReady) {
  SetRelay(1915, true);
  OpenLink();
  // The device is busy from the procedure's start until 1.5 s later.
  bool started = false;
  // The callback runs at every clock wait and fires once, after ST 1908 has set the relay: it
  // drops Ready and schedules Ready's return 1500 ms later.
  clock.OnWait([&] {
    if (!started && plc.Memory().Relay(1908)) {
      started = true;
      SetRelay(1915, false);
      const int64_t done = clock.MonotonicMs() + 1500;
      At(done, [this] { SetRelay(1915, true); });
    }
  });
  console().MoveCursor(1, 5);
  AccessPlate(program, 2, 7, 1908);
  const std::vector<std::string> commands = AccessCommands(Commands());
  const auto first_write = std::find(commands.begin(), commands.end(), "WR DM0 2");
  ASSERT_NE(first_write, commands.end());
  EXPECT_EQ(*(first_write - 1), "RD 1915");  // Ready was seen before the slot was named
  EXPECT_EQ(*(first_write + 1), "WR DM5 7");
  EXPECT_EQ(*(first_write + 2), "ST 1908");
  // Polled through 1.5 s; once Ready is back, the store's error flag.
  EXPECT_GE(std::count(first_write, commands.end(), "RD 1915"), 10);
  EXPECT_EQ(*(commands.end() - 2), "RD 1915");
  EXPECT_EQ(commands.back(), "RD 1814");
  EXPECT_EQ(screen.Row(4), "  OK OK OK");
}

TEST_F(PlateTransfer, TheStoresFlagDecidesTheOutcomeAndDm200IsReadOnlyWhileItIsOn) {
  struct Case {
    const char* what;
    bool flag;
    uint16_t dm200;
    bool failed;
    int error;
    const char* row;
  };
  // With the flag off, a stale 7 in DM200 is ignored and the error stays kUnknownError. With it
  // on, DM200's 1 becomes the error and the row gains " !E1".
  const Case cases[] = {
      {"done, an old number in DM200", false, 0x0007, false, AccessOutcome::kUnknownError,
       "  OK OK OK"},
      {"refused", true, 0x0001, true, 1, "  OK OK OK !E1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetRelay(1915, true);
    SetRelay(1814, c.flag);
    SetDm(200, c.dm200);
    OpenLink();
    console().MoveCursor(1, 5);
    const size_t before = Commands().size();
    const AccessOutcome outcome = AccessPlate(program, 1, 2, 1908);
    EXPECT_TRUE(outcome.made);
    EXPECT_EQ(outcome.failed, c.failed);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(screen.Row(4), c.row);
    const std::vector<std::string> all = Commands();
    // The log accumulates across cases, so only this case's commands are taken.
    const std::vector<std::string> sent(all.begin() + static_cast<ptrdiff_t>(before), all.end());
    const auto flag = std::find(sent.begin(), sent.end(), "RD 1814");
    ASSERT_NE(flag, sent.end());
    EXPECT_EQ(std::count(flag, sent.end(), "RD DM200"), c.flag ? 1 : 0);
    console().MoveCursor(1, 5);
    // Forty blanks from the tool's start clear its row for the next case.
    console().Write(std::string(40, ' '));
  }
}

TEST_F(PlateTransfer, AnAccessWhoseCommandWentUnansweredHasFailedWithoutAskingTheFlag) {
  SetRelay(1915, true);
  OpenLink();
  std::string error;
  sim::LineFaults faults({*sim::ParseFault("noreply=ST 1908", error)}, 1);
  session.SetFault(&faults);
  console().MoveCursor(1, 5);
  const AccessOutcome outcome = AccessPlate(program, 1, 2, 1908);
  // The session holds a pointer to the local faults, so it is detached before faults goes out of
  // scope.
  session.SetFault(nullptr);
  EXPECT_TRUE(outcome.failed);
  EXPECT_EQ(outcome.error, AccessOutcome::kUnknownError);
  // The unanswered store leaves the third field blank, and the error shows as "?".
  EXPECT_EQ(screen.Row(4), "  OK OK  !E?");
  // A command that went unanswered makes the access fail without reading the flag.
  EXPECT_EQ(Count("RD 1814"), 0u);
}

TEST_F(PlateTransfer, NothingHappensOnceEscIsLatched) {
  SetRelay(1915, true);
  OpenLink();
  program.keyboard.EscLatch = true;
  console().MoveCursor(1, 5);
  AccessPlate(program, 1, 1, 1904);
  EXPECT_TRUE(Commands().empty());
  EXPECT_EQ(screen.Row(4), "");
}

TEST_F(PlateTransfer, ZeroCassetteAndLevelAreSentUnchanged) {
  SetRelay(1915, true);
  OpenLink();
  // A cassette and a level of zero are written as they are, neither replaced nor refused.
  AccessPlate(program, 0, 0, 1905);
  EXPECT_EQ(Count("WR DM0 0"), 1u);
  EXPECT_EQ(Count("WR DM5 0"), 1u);
}

TEST_F(PlateTransfer, RotateToNamesThePositionAfterReadyAndMarksTheDeviceBusy) {
  SetRelay(1915, true);
  OpenLink();
  RotateTo(program, 5);
  const std::vector<std::string> commands = AccessCommands(Commands());
  ASSERT_GE(commands.size(), 2u);
  EXPECT_EQ(commands.back(), "WR DM0 5");
  // RotateTo writes DM0 as its last command and leaves the status marked not ready.
  EXPECT_FALSE(program.status.DeviceReady);
}

TEST_F(PlateTransfer, RotateToSendsNothingAfterAQuit) {
  SetRelay(1915, true);
  OpenLink();
  program.keyboard.QuitRequested = true;
  RotateTo(program, 5);
  // With QuitRequested set, RotateTo does not write the position.
  EXPECT_EQ(Count("WR DM0 5"), 0u);
}

}  // namespace
}  // namespace pellin::testing
