/*
 * Covers the status line at the top of the screen. The tests check how reply texts become numbers
 * and firmware text, and how DrawStatusLine lays out the extended and the older format. They also
 * check that it draws at most once per interval, spreads its reads over successive draws and shows
 * words rather than values when no port is open. Further tests tie the climate step to drawing
 * through RefreshStatus and ClimateLogging.
 */
#include "shell/status_line.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "console/keyboard.h"
#include "link/kv_link.h"
#include "link/serial_port.h"
#include "support/shell_fixture.h"

namespace pellin::testing {
namespace {

using StatusLine = ShellFixture;

TEST(StatusValueOf, NonDigitsCountAsZero) {
  // A non-digit counts as a zero digit, so "1*2" is 102 and "E1" is 01. Above 65535 the value is
  // 0.
  const std::pair<const char*, uint16_t> cases[] = {
      {"00123", 123}, {"", 0},          {"E1", 1},   {"auxStrIn Error", 0},
      {"1*2", 102},   {"65535", 65535}, {"65536", 0}};
  for (const auto& [text, value] : cases) EXPECT_EQ(StatusValueOf(text), value) << text;
}

TEST(FirmwareTextTest, Forms) {
  // The text is the first digit, the second digit, then the last two digits: 6999 gives 6, 9 and
  // 99, and 7104 gives 7, 1 and 04, shown as 4.
  EXPECT_EQ(FirmwareText(7104, 3), "FW 7.1.4-3");
  EXPECT_EQ(FirmwareText(6999, 12), "FW 6.9.99-12");
  EXPECT_EQ(FirmwareText(0, 0), "FW 0.0.0-0");
}

TEST_F(StatusLine, ExtendedFormatAlternatesItsRequests) {
  program.device.ExtendedStatus = true;
  program.device.SerialNumber = 1234;
  program.menu.ComPort = 1;
  // DM200 0x1205 shows as Proc $12 from its high byte and Err # 5 from its low byte.
  SetDm(200, 0x1205);
  SetDm(204, 0x8400);
  SetDm(205, 0x0003);
  OpenLink();
  console().MoveCursor(5, 10);
  ASSERT_TRUE(DrawStatusLine(program));
  EXPECT_EQ(screen.Row(0).substr(0, 72),
            "SNr  #1234   ComPort  1 ->   Rdy 0   Proc $12   Err #  5   Stat $0000   ");
  EXPECT_EQ(screen.Row(0).substr(72), TimeText(TakeStamp(program)));
  EXPECT_EQ(screen.Row(0).size(), 80u);
  EXPECT_EQ(screen.At(0, 0).attr, 0x1E);   // yellow on blue
  EXPECT_EQ(console().CursorColumn(), 5);  // the tool's cursor is back
  EXPECT_EQ(console().CursorRow(), 10);
  EXPECT_EQ(Commands(), std::vector<std::string>{"RD DM200"});

  session.ClearLog();
  clock.Sleep(200);
  EXPECT_FALSE(DrawStatusLine(program));  // too soon
  EXPECT_TRUE(Commands().empty());
  // After 501 ms in all, the draw runs and reads DM204, relay 1915 and DM205 in that order, and
  // DM205 becomes the warning word.
  clock.Sleep(301);
  SetRelay(1915, true);
  program.menu.Dm123Active = true;
  ASSERT_TRUE(DrawStatusLine(program));
  EXPECT_EQ(Commands(), (std::vector<std::string>{"RD DM204", "RD 1915", "RD DM205"}));
  EXPECT_EQ(program.status.WarningWord, 3);
  EXPECT_TRUE(screen.Row(0).starts_with(
      "SNr  #1234   ComPort  1 <-   Rdy 1   Proc $12   Err #  5   Stat $8400"));
  EXPECT_EQ(screen.At(0, 0).attr, 0x4E);  // yellow on red while DM123 is unlocked
}

// A port that is not open, or that went away, reads nothing: the status
// line says so where its values stand, and the screens show the words
// where a reply would be, never a value that looks read.
TEST_F(StatusLine, APortThatIsNotOpenNeverLooksLikeReadings) {
  for (const bool vanished : {false, true}) {
    SCOPED_TRACE(vanished ? "the port went away" : "the port was never opened");
    program.device.ExtendedStatus = true;
    program.device.SerialNumber = 1234;
    program.menu.ComPort = 1;
    SetRelay(1915, true);
    if (vanished) {
      OpenLink();
      // Vanish takes the current time in microseconds.
      session.Vanish(clock.MonotonicMs() * 1000);
      clock.Sleep(10);
    } else {
      ClosePort(program, 1);
    }
    clock.Sleep(600);
    ASSERT_TRUE(DrawStatusLine(program));
    EXPECT_TRUE(
        screen.Row(0).starts_with(std::string("SNr  #1234   ComPort  1   ") +
                                  (vanished ? "line lost: port not open" : "port not open")))
        << screen.Row(0);
    EXPECT_EQ(KV_LibN::ReadRelay(program, 1, 1915), "");
    // An empty reply in a five-column field shows as the start of "port not open", never as blanks
    // that could pass for a value.
    EXPECT_EQ(KV_LibN::Shown(program, "", 5), "port ");
    // The port is closed again so that the next round starts from a closed port.
    ClosePort(program, 1);
  }
}

TEST_F(StatusLine, OldFirmwareFormatAndRepliesThatAreNoNumbers) {
  program.device.ExtendedStatus = false;
  program.device.SerialNumber = 77;
  program.menu.ComPort = 1;
  SetDm(200, 0x00FF);
  OpenLink();
  ASSERT_TRUE(DrawStatusLine(program));
  EXPECT_TRUE(
      screen.Row(0).starts_with("Pellin  # 77        ComPort  1 ->       SysStat $00FF   Ready 0"));
  clock.Sleep(501);
  SetRelay(1915, true);
  ASSERT_TRUE(DrawStatusLine(program));
  EXPECT_TRUE(
      screen.Row(0).starts_with("Pellin  # 77        ComPort  1 <-       SysStat $00FF   Ready 1"));
  // A DM200 reply that is no number shows as zeros.
  session.~PlcSession();
  // The session is rebuilt in place on a slower line before DM200 is drawn again, and
  // StatusValueOf turns a reply that is no number into 0.
  new (&session) sim::PlcSession(plc, sim::LineTiming{9600, 11, 60'000});
  clock.Sleep(501);
  ASSERT_TRUE(DrawStatusLine(program));
  EXPECT_EQ(program.status.StatusWord, 0);
}

TEST_F(StatusLine, NothingIsDrawnWhileEscIsPendingAndRefreshReadsReadyEachTime) {
  OpenLink();
  screen.Type("\x1b");
  // A pending Esc stops the draw before any read, leaving row 0 empty until ResetKeyboard clears
  // it.
  EXPECT_FALSE(DrawStatusLine(program));
  EXPECT_EQ(screen.Row(0), "");
  ResetKeyboard(program);
  SetRelay(1915, true);
  // Both refreshes read the ready relay, though the second comes too soon to draw.
  RefreshStatus(program);
  RefreshStatus(program);
  EXPECT_EQ(Count("RD 1915"), 2u + 0u);  // once per refresh; the line read DM200
  EXPECT_TRUE(program.status.DeviceReady);
}

TEST_F(StatusLine, ClimateLoggingRunsOnlyWhenTheLineIsDrawnAndAFileIsOpen) {
  OpenLink();
  int steps = 0;
  program.climateStep = [&] { ++steps; };
  RefreshStatus(program);  // drawn, but no file
  program.menu.DataFileOpen = true;
  clock.Sleep(501);
  RefreshStatus(program);  // drawn
  RefreshStatus(program);  // too soon: not drawn
  // Only the middle refresh both draws and finds a data file open.
  EXPECT_EQ(steps, 1);
}

TEST_F(StatusLine, TheClimateStepGoesWithTheTestThatSetItEvenOnAnException) {
  int steps = 0;
  try {
    // ClimateLogging installs the step for its lifetime and removes it in its destructor, which
    // runs as the exception leaves the try block.
    const ClimateLogging logging(program, [&] { ++steps; });
    ASSERT_TRUE(program.climateStep);
    program.climateStep();
    throw std::runtime_error("the test failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(steps, 1);
  EXPECT_FALSE(program.climateStep);
}

}  // namespace
}  // namespace pellin::testing
