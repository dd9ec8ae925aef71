// The status panel of the Direct Commands screen: its areas, fixed texts and
// the values decoded into it, against the simulated PLC.
#include "tools/status_panel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/colours.h"
#include "console/keyboard.h"
#include "link/clock_services.h"
#include "support/shell_fixture.h"

namespace pellin::testing {
namespace {

constexpr int kPanelX = 35;  // the panel's first column, 0-based
constexpr uint8_t kYellowOnBlue = 0x1E, kYellowOnRed = 0x4E;

// Builds the runs of spaces that separate the fixed texts in the expected panel rows.
std::string Blanks(size_t n) { return std::string(n, ' '); }

// Each test draws the panel on the simulated screen and reads it back through the two helpers,
// which take 1-based, panel-relative positions.
class StatusPanel : public ProgramFixture<ToolsState> {
 protected:
  void SetUp() override {
    // The link is opened first, then the serial and port are set, because row 1 of the panel shows
    // both, as " # 1234" and "ComPort  1".
    OpenLink();
    program.device.SerialNumber = 1234;
    program.menu.ComPort = 1;
  }
  // Row r (1-based) of the panel, trailing blanks removed.
  std::string PanelRow(int r) const {
    // Screen rows are 0-based, so panel row 1 is screen row 0.
    const std::string row = screen.Row(r - 1);
    // A row that ends at or before the panel's first column has nothing in the panel and compares
    // as empty.
    return row.size() > kPanelX ? row.substr(kPanelX) : "";
  }
  // Columns c .. c + n - 1 (1-based, panel-relative) of row r.
  std::string PanelText(int c, int r, int n) const {
    // Unlike PanelRow this keeps blanks, so a test can see that a shorter value overwrote every
    // digit of a longer one.
    std::string text;
    for (int x = 0; x < n; ++x)
      text.push_back(static_cast<char>(screen.At(kPanelX + c - 1 + x, r - 1).ch));
    return text;
  }
  // Returns what ShowStatusValues returns; the tests treat false as "nothing was drawn this time".
  bool Show() {
    SelectStatusPanel(program, colour::kStatusText, PanelBack(program));
    return ShowStatusValues(program, kPanelLeft, 80, kPanelValueColumn);
  }
};

TEST_F(StatusPanel, FixedTextsOfBothLayouts) {
  for (const bool extended : {true, false}) {
    SCOPED_TRACE(extended ? "extended" : "old firmware");
    program.device.ExtendedStatus = extended;
    // The whole 80x25 screen is cleared so the layout drawn in the previous loop pass leaves
    // nothing behind.
    program.console.SetWindow(1, 1, 80, 25);
    program.console.ClearWindow();
    DrawStatusPanel(program, colour::kStatusText, colour::kStatusBack);
    const std::string time = TimeText(TakeStamp(program));
    // " # " and the serial from column 1, the port from column C - 8 = 17,
    // the time from column P - 8 = 37.
    EXPECT_EQ(PanelRow(1), " # 1234" + Blanks(9) + "ComPort  1 --" + Blanks(7) + time);
    EXPECT_EQ(PanelRow(2), " Error " + Blanks(9) + "Process" + Blanks(13) + "Ready");
    if (extended) {
      // The rule is exactly the panel's width; the labels start in column
      // 25 of the panel.
      EXPECT_EQ(PanelRow(3), std::string(45, '_'));
      EXPECT_EQ(PanelRow(4), "");
      EXPECT_EQ(PanelRow(5), " Warnings  $" + Blanks(12) + "System Status  $");
      const std::vector<std::pair<int, std::string>> labels = {
          {7, "Error Flag"},    {8, "Warning"},       {9, "Plate-Ready"},   {11, "Plate Shovel"},
          {12, "Plate xFer 1"}, {13, "Plate xFer 3"}, {14, "ppSensor"},     {16, "Door closed"},
          {17, "Gate closed"},  {18, "Gate opened"},  {20, "System Init."}, {21, "SMC Busy"}};
      for (const auto& [row, label] : labels) {
        EXPECT_EQ(PanelRow(row), std::string(24, ' ') + label) << row;
      }
      for (int row : {6, 10, 15, 19, 22}) EXPECT_EQ(PanelRow(row), "") << row;
    } else {
      EXPECT_EQ(PanelRow(3), " SysStat $");
      EXPECT_EQ(PanelRow(4), "");
      EXPECT_EQ(PanelRow(5), " Ready");
      EXPECT_EQ(PanelRow(7), "");
    }
    // Screen row 24 is the last row, so the panel's blue background runs from column 35 to 79 down
    // to the bottom.
    for (int x = kPanelX; x < 80; ++x) EXPECT_EQ(screen.At(x, 24).attr, kYellowOnBlue) << x;
    EXPECT_EQ(screen.At(kPanelX - 1, 0).ch, ' ');  // nothing left of the panel
  }
}

TEST_F(StatusPanel, TheAreasAndTheirColours) {
  program.device.ExtendedStatus = true;
  for (const bool unlocked : {false, true}) {
    SCOPED_TRACE(unlocked ? "DM123 unlocked" : "normal");
    program.menu.Dm123Active = unlocked;
    // With DM123 unlocked only the colours change: the command area's text turns red and the
    // panel's background turns red.
    OpenCommandArea(program);
    OpenReplyArea(program);
    DrawStatusPanel(program, colour::kStatusText, PanelBack(program));
    SelectCommandArea(program);
    program.console.Write("ab");
    SelectReplyArea(program);
    program.console.Write("cd");
    // Writing into each area after selecting it shows where it starts: the command area at column
    // 0 and the reply area at column 16.
    EXPECT_EQ(screen.Row(0).substr(0, 2), "ab");
    EXPECT_EQ(screen.Row(0).substr(16, 2), "cd");
    EXPECT_EQ(screen.At(0, 0).attr, unlocked ? 0x74 : 0x71);  // red or blue on light grey
    // Masking with 0x70 checks only the background nibble, so the command area keeps its grey
    // background through column 15 of the last row.
    EXPECT_EQ(screen.At(15, 24).attr & 0x70, 0x70);
    EXPECT_EQ(screen.At(16, 0).attr, 0x0A);  // light green on black
    // Column 34 of the last row still has the reply area's black background, so that area ends
    // just left of the panel.
    EXPECT_EQ(screen.At(34, 24).attr & 0x70, 0x00);
    EXPECT_EQ(screen.At(35, 0).attr, unlocked ? kYellowOnRed : kYellowOnBlue);
  }
}

TEST_F(StatusPanel, ValuesDecodedFromTheStatusWords) {
  struct Case {
    const char* name;
    uint16_t statusWord, statusBits, dm205;
    std::string error, process, warnings, bits, ready;
    std::vector<std::pair<int, char>> bitRows;  // rows that show 1
    // How many "RD DM205" commands the case expects; DM205 is read only when the warning bit
    // 0x0400 is set.
    size_t dm205Reads;
  };
  // The error is the low byte of the status word and the process is the two nibbles of its high
  // byte, e.g. 0x3405 gives error 5 and process "3, 4", and 0xFFFF gives 255 and "15,15".
  const Case cases[] = {
      {"process 3,4, error 5, Ready and a warning",
       0x3405,
       0x8400,
       0x0042,
       "5",
       "3, 4",
       "0042",
       "8400",
       "1",
       {{8, '1'}},
       1},
      {"error flag, no warning",
       0x0000,
       0x0800,
       0x0042,
       "0",
       "0, 0",
       "0000",
       "0800",
       "0",
       {{7, '1'}},
       0},
      {"every shown bit",
       0xFFFF,
       0x7F8F,
       0,
       "255",
       "15,15",
       "0000",
       "7F8F",
       "0",
       {{7, '1'},
        {8, '1'},
        {9, '1'},
        {11, '1'},
        {12, '1'},
        {13, '1'},
        {14, '1'},
        {16, '1'},
        {17, '1'},
        {18, '1'},
        {20, '1'},
        {21, '1'}},
       1},
  };
  program.device.ExtendedStatus = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DrawStatusPanel(program, colour::kStatusText, colour::kStatusBack);
    SetDm(205, c.dm205);
    program.status.StatusWord = c.statusWord;
    program.status.StatusBits = c.statusBits;
    program.status.PollPhase = 2;
    program.directScreen.valuesShown = false;
    // Clearing the log makes Count see only the reads made by this Show.
    session.ClearLog();
    ASSERT_TRUE(Show());
    EXPECT_EQ(Count("RD DM205"), c.dm205Reads);
    // Expected values are padded with blanks to the field's width, since PanelText returns the
    // blanks after a short number.
    EXPECT_EQ(PanelText(8, 2, 3), (c.error + "   ").substr(0, 3));
    EXPECT_EQ(PanelText(25, 2, 5), (c.process + "     ").substr(0, 5));
    EXPECT_EQ(PanelText(44, 2, 1), c.ready);
    // With PollPhase 2 the arrow reads "<-"; the old-firmware test uses phase 1 and expects "->".
    EXPECT_EQ(PanelText(28, 1, 2), "<-");
    EXPECT_EQ(PanelRow(5), " Warnings  $" + c.warnings + Blanks(8) + "System Status  $" + c.bits);
    for (int row : {7, 8, 9, 11, 12, 13, 14, 16, 17, 18, 20, 21}) {
      // Every bit row shows '0' unless the case lists it.
      char expected = '0';
      for (const auto& [r, value] : c.bitRows) {
        if (r == row) expected = value;
      }
      EXPECT_EQ(PanelText(41, row, 1), std::string(1, expected)) << "row " << row;
    }
  }
}

TEST_F(StatusPanel, AShorterNumberLeavesNothingOfTheLongerBefore) {
  program.device.ExtendedStatus = true;
  DrawStatusPanel(program, colour::kStatusText, colour::kStatusBack);
  struct Step {
    uint16_t statusWord;
    const char* error;    // columns 8 to 10
    const char* process;  // columns 25 to 29
  };
  // 0xF07B fills both fields ("123" and "15, 0"); the shorter values of 0x3405 must then leave
  // only blanks where the old digits were.
  const Step steps[] = {{0xF07B, "123", "15, 0"}, {0x3405, "5  ", "3, 4 "}};
  for (const Step& step : steps) {
    program.status.StatusWord = step.statusWord;
    program.status.PollPhase = 1;
    program.directScreen.valuesShown = false;
    ASSERT_TRUE(Show());
    EXPECT_EQ(PanelText(8, 2, 3), step.error);
    EXPECT_EQ(PanelText(25, 2, 5), step.process);
  }
}

TEST_F(StatusPanel, OldFirmwareShowsTheSystemStatusBesideItsLabel) {
  program.device.ExtendedStatus = false;
  DrawStatusPanel(program, colour::kStatusText, colour::kStatusBack);
  program.status.StatusWord = 0x1203;
  program.status.StatusBits = 0xFFFF;  // never read without extended status
  program.status.DeviceReady = true;
  program.status.PollPhase = 1;
  session.ClearLog();
  ASSERT_TRUE(Show());
  // The system status is the status word shown in hex, next to its label.
  EXPECT_EQ(PanelRow(3), " SysStat $1203");
  EXPECT_EQ(PanelRow(5), " Ready 1");
  // Error 3 is the low byte of 0x1203.
  EXPECT_EQ(PanelText(1, 2, 10), " Error 3  ");
  EXPECT_EQ(PanelText(17, 2, 7), "Process");
  EXPECT_EQ(PanelText(44, 2, 1), "1");
  EXPECT_EQ(PanelText(28, 1, 2), "->");
  // Drawing the old layout sends no command to the PLC.
  EXPECT_TRUE(Commands().empty());
  EXPECT_TRUE(program.status.DeviceReady);  // taken from 1915's reply, not from bit 15
}

TEST_F(StatusPanel, DrawsAtMostEvery400Ms) {
  program.device.ExtendedStatus = true;
  DrawStatusPanel(program, colour::kStatusText, colour::kStatusBack);
  program.status.StatusWord = 7;
  ASSERT_TRUE(Show());
  EXPECT_EQ(PanelText(8, 2, 1), "7");
  program.status.StatusWord = 9;
  // 200 ms after a draw, Show returns false and the old value stays.
  clock.Sleep(200);
  EXPECT_FALSE(Show());
  EXPECT_EQ(PanelText(8, 2, 1), "7");
  // Even 399 ms after the draw, nothing is drawn.
  clock.Sleep(199);
  EXPECT_FALSE(Show());
  // At exactly 400 ms the new value 9 is drawn.
  clock.Sleep(1);
  EXPECT_TRUE(Show());
  EXPECT_EQ(PanelText(8, 2, 1), "9");
}

TEST_F(StatusPanel, AnEscWaitingSuppressesTheDrawingAndStaysLatched) {
  program.device.ExtendedStatus = true;
  DrawStatusPanel(program, colour::kStatusText, colour::kStatusBack);
  program.status.StatusWord = 7;
  // An Esc waiting in the keyboard makes Show return false before it writes any value.
  screen.Type("\x1b");
  EXPECT_FALSE(Show());
  EXPECT_EQ(PanelText(8, 2, 1), " ");
  // The Esc is kept in the latch, so a later CheckEsc still reports it.
  EXPECT_TRUE(program.keyboard.EscLatch);
  EXPECT_TRUE(CheckEsc(program));
}

}  // namespace
}  // namespace pellin::testing
