// The quit question and the PLC terminal it opens, against the simulated
// PLC on the memory console under the virtual clock.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console/keyboard.h"
#include "device/device_state.h"
#include "link/kv_link.h"
#include "link/registers.h"
#include "support/scripted_serial.h"
#include "support/shell_fixture.h"
#include "tools/plc_terminal.h"
#include "tools/quit_question.h"

namespace pellin::testing {
namespace {

constexpr uint8_t kNormalAttr = 0x71;    // blue on light grey
constexpr uint8_t kQuestionAttr = 0x2E;  // yellow on green
constexpr uint8_t kPopupAttr = 0x1E;     // yellow on blue
constexpr uint8_t kReplyAttr = 0x0A;     // light green on black
constexpr uint8_t kMarkerAttr = 0x1A;    // light green on blue

// A DM word the device does not use, written by hand in the terminal ("WR DM10 ...").
constexpr int kScratchDm = 10;

// The text area of the terminal's pop-up on an 80x25 screen, 0-based.
constexpr int kAreaLeft = 22, kAreaTop = 3, kAreaWidth = 35;

using DeviceFixture = ProgramFixture<DeviceState>;

class QuitTerminal : public DeviceFixture {
 protected:
  void SetUp() override {
    OpenLink();
    program.console.SetTextAttr(kNormalAttr);
    program.console.ClearWindow();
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
  // Asks CheckQuit after an Esc, with the answer typed when asked.
  bool EscAndAnswer(const std::string& keys) {
    screen.Type("\x1b");
    AnswerQuestion(keys);
    return CheckQuit(program, kPort);
  }

  // Row r (1-based) of the text area, trailing blanks removed.
  std::string AreaRow(int r) const {
    std::string row;
    for (int x = 0; x < kAreaWidth; ++x) {
      row.push_back(static_cast<char>(screen.At(kAreaLeft + x, kAreaTop + r - 1).ch));
    }
    row.erase(row.find_last_not_of(' ') + 1);
    return row;
  }
  // The command field of row r: columns 1 to 17, trailing blanks removed.
  std::string Field(int r) const {
    std::string field = AreaRow(r).substr(0, 17);
    field.erase(field.find_last_not_of(' ') + 1);
    return field;
  }
  Cell AreaCell(int column, int r) const {
    return screen.At(kAreaLeft + column - 1, kAreaTop + r - 1);
  }
  // Calls fn with the screen as it is at a virtual moment.
  void SnapAt(int64_t ms, std::function<void()> fn) { At(ms, std::move(fn)); }

  // The command lines the PLC received, after the setup's communication request.
  std::vector<std::string> Sent() const { return Commands(); }
};

// --- The question ---------------------------------------------------------

TEST_F(QuitTerminal, WithoutEscItDrawsNothingAndAnswersQuitRequested) {
  struct Case {
    const char* waiting;  // keys waiting when CheckQuit is called
    bool quitRequested;
    std::string typeAhead;  // what the poll took in
  };
  const Case cases[] = {{"", false, ""}, {"", true, ""}, {"x", false, "x"}, {"x", true, "x"}};
  for (const Case& c : cases) {
    ResetKeyboard(program);
    program.keyboard.QuitRequested = c.quitRequested;
    screen.Type(c.waiting);
    const size_t writes = screen.CellWrites();
    const int64_t start = clock.MonotonicMs();
    EXPECT_EQ(CheckQuit(program, kPort), c.quitRequested) << c.waiting << c.quitRequested;
    EXPECT_EQ(program.keyboard.TypeAhead, c.typeAhead);
    EXPECT_EQ(screen.CellWrites(), writes);
    EXPECT_EQ(clock.MonotonicMs(), start);
  }
  EXPECT_TRUE(screen.Tones().empty());
  EXPECT_FALSE(screen.Shows("Quit"));
}

TEST_F(QuitTerminal, TheAnswerDecides) {
  struct Case {
    const char* name;
    std::function<void()> answer;
    bool quit;
  };
  const Case cases[] = {
      {"Q", [this] { screen.Type("Q"); }, true},
      {"q", [this] { screen.Type("q"); }, true},
      {"Y", [this] { screen.Type("Y"); }, true},
      {"y", [this] { screen.Type("y"); }, true},
      {"N", [this] { screen.Type("n"); }, false},
      {"Enter", [this] { screen.Type("\r"); }, false},
      {"Up", [this] { screen.PressKey(vk::kUp); }, false},
      // Alt+Q is a special key whose second code is Q's scan code, 16.
      {"Alt+Q", [this] { screen.PressKey('Q', kModAlt); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    program.keyboard.QuitRequested = false;
    program.console.SetTextAttr(kNormalAttr);
    program.console.ClearWindow();
    program.console.MoveCursor(30, 12);
    program.console.Write("tool");
    const size_t tones = screen.Tones().size();
    screen.Type("\x1b");
    auto done = std::make_shared<bool>(false);
    std::vector<std::string> asked;
    clock.OnWait([this, &c, done, &asked] {
      if (*done || !screen.Shows(" Quit/Term ?")) return;
      *done = true;
      asked.push_back(screen.Row(0));
      for (int x = 0; x < 13; ++x) {
        EXPECT_EQ(screen.At(x, 0).attr, kQuestionAttr) << x;
      }
      EXPECT_EQ(screen.At(13, 0).attr, kNormalAttr);
      c.answer();
    });
    EXPECT_EQ(CheckQuit(program, kPort), c.quit);
    EXPECT_EQ(program.keyboard.QuitRequested, c.quit);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], " Quit/Term ?");
    ASSERT_EQ(screen.Tones().size(), tones + 1);
    EXPECT_EQ(screen.Tones().back(), (MemoryConsole::SoundedTone{3000, 100}));
    // The question stays; the tool's colours and cursor come back.
    EXPECT_EQ(screen.Row(0), " Quit/Term ?");
    EXPECT_EQ(screen.Row(11), std::string(29, ' ') + "tool");
    EXPECT_EQ(program.console.TextAttr(), kNormalAttr);
    EXPECT_EQ(program.console.CursorColumn(), 34);
    EXPECT_EQ(program.console.CursorRow(), 12);
    EXPECT_FALSE(program.keyboard.EscLatch);
    EXPECT_TRUE(program.keyboard.TypeAhead.empty());
    EXPECT_FALSE(program.console.KeyWaiting());  // no half of a special key left
    EXPECT_TRUE(Sent().empty());
  }
}

TEST_F(QuitTerminal, KeysTypedBeforeTheQuestionDoNotAnswerIt) {
  screen.Type("\x1bQ");
  AnswerQuestion("n");
  EXPECT_FALSE(CheckQuit(program, kPort));
}

TEST_F(QuitTerminal, OnceQuitEveryLaterCallAnswersQuitWithoutAsking) {
  ASSERT_TRUE(EscAndAnswer("Q"));
  screen.Type("\x1b");
  const size_t writes = screen.CellWrites();
  EXPECT_TRUE(CheckQuit(program, kPort));
  EXPECT_TRUE(CheckQuit(program, kPort));
  EXPECT_EQ(screen.Tones().size(), 1u);
  EXPECT_EQ(screen.CellWrites(), writes);
}

TEST_F(QuitTerminal, AStopRequestQuitsWithoutAsking) {
  clock.RequestStop(SIGTERM);
  const size_t writes = screen.CellWrites();
  EXPECT_TRUE(CheckQuit(program, kPort));
  EXPECT_TRUE(program.keyboard.QuitRequested);
  EXPECT_EQ(screen.CellWrites(), writes);
  EXPECT_TRUE(screen.Tones().empty());
}

TEST_F(QuitTerminal, AStopRequestWhileTheQuestionOrTheTerminalWaitsQuits) {
  const char* answers[] = {"", "T"};
  for (const char* answer : answers) {
    SCOPED_TRACE(answer);
    program.keyboard.QuitRequested = false;
    program.console.ClearWindow();
    screen.Type("\x1b");
    AnswerQuestion(answer);
    At(clock.MonotonicMs() + 300, [this] {
      clock.RequestStop(SIGHUP);
      screen.Push(InputEvent{InputEvent::Kind::Other});  // the wake-up a signal gives
    });
    EXPECT_TRUE(CheckQuit(program, kPort));
    EXPECT_TRUE(program.keyboard.QuitRequested);
    clock.RequestStop(0);
  }
  EXPECT_EQ(screen.Tones().size(), 2u);
}

// --- The pop-up -------------------------------------------------------------

TEST_F(QuitTerminal, PopupGeometryOnAn80By25Screen) {
  OpenPopup(program, 36);
  for (int y = 1; y <= 25; ++y) {
    for (int x = 1; x <= 80; ++x) {
      const bool face = x >= 22 && x <= 58 && y >= 3 && y <= 22;
      const bool shadow = !face && x >= 23 && x <= 59 && y >= 4 && y <= 23;
      const uint8_t attr = screen.At(x - 1, y - 1).attr;
      if (face) {
        EXPECT_EQ(attr, kPopupAttr) << x << "," << y;
      } else if (shadow) {
        EXPECT_EQ(attr & 0x70, 0) << x << "," << y;
      } else {
        EXPECT_EQ(attr, kNormalAttr) << x << "," << y;
      }
    }
  }
  bcrt::Console& console = program.console;
  EXPECT_EQ(console.WindowLeft(), 23);
  EXPECT_EQ(console.WindowTop(), 4);
  EXPECT_EQ(console.WindowRight(), 57);
  EXPECT_EQ(console.WindowBottom(), 21);
  EXPECT_EQ(screen.CursorX(), 22);
  EXPECT_EQ(screen.CursorY(), 3);

  ClosePopup(program);
  EXPECT_EQ(console.WindowLeft(), 1);
  EXPECT_EQ(console.WindowRight(), 80);
  EXPECT_EQ(console.WindowBottom(), 25);
  EXPECT_EQ(console.TextAttr(), kNormalAttr);
  for (int y = 0; y < 25; ++y) {
    for (int x = 0; x < 80; ++x) ASSERT_EQ(screen.At(x, y), (Cell{' ', kNormalAttr}));
  }
}

TEST_F(QuitTerminal, PopupIsCentredForOtherWidths) {
  const std::pair<int, int> cases[] = {{36, 22}, {35, 22}, {40, 20}, {20, 30}};
  for (const auto& [width, left] : cases) {
    OpenPopup(program, width);
    EXPECT_EQ(program.console.WindowLeft(), left + 1) << width;
    EXPECT_EQ(program.console.WindowRight(), 80 - left - 1) << width;
    EXPECT_EQ(screen.At(left - 2, 2).attr, kNormalAttr) << width;
    EXPECT_EQ(screen.At(left - 1, 2).attr, kPopupAttr) << width;
    EXPECT_EQ(screen.At(80 - left - 1, 2).attr, kPopupAttr) << width;
    EXPECT_EQ(screen.At(80 - left, 3).attr & 0x70, 0) << width;
    EXPECT_EQ(screen.At(80 - left + 1, 3).attr, kNormalAttr) << width;
    ClosePopup(program);
  }
}

// --- The terminal -----------------------------------------------------------

TEST_F(QuitTerminal, TOpensTheTerminalAndEscReturnsToAClearedScreen) {
  program.console.MoveCursor(5, 9);
  program.console.Write("tool output");
  std::vector<std::string> rows;
  SnapAt(1000, [this, &rows] {
    for (int r = 1; r <= 4; ++r) rows.push_back(AreaRow(r));
  });
  TypeAt(1500, "\x1b");
  EXPECT_FALSE(EscAndAnswer("t"));
  EXPECT_FALSE(program.keyboard.QuitRequested);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], "*      Tovarik PLN Terminal       *");
  EXPECT_EQ(rows[1], "");
  EXPECT_EQ(rows[2], " Send            : Receive   /esc");
  EXPECT_EQ(rows[3], " >               : <");
  // Back in the tool: the whole screen cleared in the normal colours, the
  // cursor where the tool left it.
  for (int y = 0; y < 25; ++y) {
    for (int x = 0; x < 80; ++x) ASSERT_EQ(screen.At(x, y), (Cell{' ', kNormalAttr})) << x << y;
  }
  EXPECT_EQ(program.console.TextAttr(), kNormalAttr);
  EXPECT_EQ(program.console.CursorColumn(), 16);
  EXPECT_EQ(program.console.CursorRow(), 9);
  EXPECT_FALSE(program.keyboard.EscLatch);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(QuitTerminal, TheToolsWindowComesBackAfterTheTerminal) {
  program.console.SetWindow(1, 2, 80, 25);
  program.console.MoveCursor(3, 4);
  TypeAt(1000, "\x1b");
  EXPECT_FALSE(EscAndAnswer("T"));
  EXPECT_EQ(program.console.WindowTop(), 2);
  EXPECT_EQ(program.console.CursorColumn(), 3);
  EXPECT_EQ(program.console.CursorRow(), 4);
}

TEST_F(QuitTerminal, RunTerminalTellsEscInTheCommandLine) {
  TypeAt(500, "\x1b");
  EXPECT_EQ(RunTerminal(program, kPort), 27);
}

TEST_F(QuitTerminal, CommandsAreSentAndAnsweredInTheirColours) {
  SetRelay(reg::kReady, true);
  TypeAt(500, "rd 1915\r");
  TypeAt(1000, "WR DM10 -1\r");
  std::vector<std::string> rows;
  SnapAt(1500, [this, &rows] {
    for (int r = 4; r <= 6; ++r) rows.push_back(AreaRow(r));
  });
  TypeAt(2000, "\x1b");
  EXPECT_EQ(RunTerminal(program, kPort), 27);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"rd 1915", "WR DM10 65535"}));
  EXPECT_EQ(plc.Memory().Dm(kScratchDm), 65535);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], " rd 1915         : 1");
  EXPECT_EQ(rows[1], " WR DM10 -1      : OK");
  EXPECT_EQ(rows[2], " >               : <");
}

TEST_F(QuitTerminal, EnterOnAnEmptyLineRightAfterOpeningSendsAnEmptyLine) {
  TypeAt(500, "\r");
  std::string row;
  SnapAt(1000, [this, &row] { row = AreaRow(4); });
  TypeAt(1500, "\x1b");
  RunTerminal(program, kPort);
  EXPECT_EQ(Sent(), std::vector<std::string>{""});
  EXPECT_EQ(row, " >               : E1");  // the PLC's answer to an empty line
}

TEST_F(QuitTerminal, EnterOnAnEmptyLineRepeatsTheNewestCommand) {
  TypeAt(500, "RD 1915\r");
  TypeAt(1000, "RD 1815\r");
  TypeAt(1500, "\r");
  std::string row;
  SnapAt(2000, [this, &row] { row = AreaRow(6); });
  TypeAt(2500, "\x1b");
  RunTerminal(program, kPort);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"RD 1915", "RD 1815", "RD 1815"}));
  EXPECT_EQ(row, " RD 1815         : 0");
}

TEST_F(QuitTerminal, HistoryRecordsARepeatOnceAndUpAndDownBrowseIt) {
  TypeAt(500, "RD 1915\r");
  TypeAt(1000, "RD 1915\r");
  TypeAt(1500, "RD 1815\r");
  std::map<int64_t, std::string> field;  // the command line after each key
  const std::pair<int64_t, uint16_t> keys[] = {
      {2000, vk::kUp}, {2300, vk::kUp}, {2600, vk::kUp}, {2900, vk::kDown}};
  for (const auto& [at, key] : keys) {
    PressAt(at, key);
    SnapAt(at + 200, [this, &field, at = at] { field[at] = Field(7); });
  }
  TypeAt(3200, "\r");
  TypeAt(3700, "\x1b");
  RunTerminal(program, kPort);
  EXPECT_EQ(field[2000], " RD 1815");
  EXPECT_EQ(field[2300], " RD 1915");
  EXPECT_EQ(field[2600], " RD 1915");  // the oldest entry stays
  // One step down from the oldest: had the repeat been recorded twice,
  // this would be "RD 1915" again.
  EXPECT_EQ(field[2900], " RD 1815");
  EXPECT_EQ(Sent(), (std::vector<std::string>{"RD 1915", "RD 1915", "RD 1815", "RD 1815"}));
}

TEST_F(QuitTerminal, UpOnAnEmptyHistoryAndDownAtTheBlankSlotDoNothing) {
  std::map<int64_t, std::string> field;
  auto snap = [this, &field](int64_t at) {
    SnapAt(at, [this, &field, at] { field[at] = AreaRow(program.console.CursorRow()); });
  };
  PressAt(500, vk::kUp);
  snap(700);
  PressAt(800, vk::kDown);
  snap(1000);
  TypeAt(1100, "RD 1915\r");
  PressAt(1600, vk::kDown);
  snap(1800);
  PressAt(1900, vk::kUp);
  snap(2100);
  TypeAt(2500, "\x1b");
  RunTerminal(program, kPort);
  EXPECT_EQ(field[700], " >               : <");
  EXPECT_EQ(field[1000], " >               : <");
  EXPECT_EQ(field[1800], " >               : <");
  EXPECT_EQ(field[2100], " RD 1915         : <");
  EXPECT_EQ(Sent(), std::vector<std::string>{"RD 1915"});
}

TEST_F(QuitTerminal, CommandLinesFillRowsFourToSeventeenThenReuseTheBottomRow) {
  // Commands 1 to 16, each a different DM write, 300 ms apart; the
  // fifteenth is typed first and sent 150 ms later.
  for (int k = 1; k <= 16; ++k) {
    const std::string command = "WR DM10 " + std::to_string(k);
    if (k == 15) {
      TypeAt(300 * k, command);
      TypeAt(300 * k + 150, "\r");
    } else {
      TypeAt(300 * k, command + "\r");
    }
  }
  std::vector<std::string> after14, editing15, after15, after16;
  std::vector<Cell> markers14, markers15;
  auto rows = [this] {
    std::vector<std::string> all;
    for (int r = 1; r <= 18; ++r) all.push_back(AreaRow(r));
    return all;
  };
  SnapAt(300 * 14 + 250, [&] {
    after14 = rows();
    for (int r = 4; r <= 18; ++r) markers14.push_back(AreaCell(35, r));
  });
  SnapAt(300 * 15 + 100, [&] { editing15 = rows(); });
  SnapAt(300 * 15 + 250, [&] {
    after15 = rows();
    for (int r = 4; r <= 18; ++r) markers15.push_back(AreaCell(35, r));
  });
  SnapAt(300 * 16 + 250, [&] { after16 = rows(); });
  TypeAt(300 * 17, "\x1b");
  RunTerminal(program, kPort);
  ASSERT_EQ(Sent().size(), 16u);

  auto line = [](int k) {
    std::string text = " WR DM10 " + std::to_string(k);
    text.resize(17, ' ');
    return text + ": OK";
  };
  ASSERT_EQ(after14.size(), 18u);
  for (int k = 1; k <= 14; ++k) EXPECT_EQ(after14[static_cast<size_t>(k + 2)], line(k)) << k;
  EXPECT_EQ(after14[17], " >               : <");
  // No marker yet: the last column is the pop-up's own yellow on blue.
  for (const Cell& cell : markers14) EXPECT_EQ(cell, (Cell{' ', kPopupAttr}));

  // The fifteenth is typed on row 18 ...
  ASSERT_EQ(editing15.size(), 18u);
  EXPECT_EQ(editing15[17].substr(0, 11), " WR DM10 15");
  EXPECT_EQ(editing15[16], line(14));
  // ... and answered there, with the blue marker in the last column; the
  // next line is edited on row 18 again, over it. Nothing moves: the title
  // and the column titles stay, and so do the lines above.
  ASSERT_EQ(after15.size(), 18u);
  EXPECT_EQ(after15[0], "*      Tovarik PLN Terminal       *");
  EXPECT_EQ(after15[2], " Send            : Receive   /esc");
  EXPECT_EQ(after15[3], line(1));
  EXPECT_EQ(after15[16], line(14));
  EXPECT_EQ(after15[17], " >               : <");
  EXPECT_EQ(markers15[14], (Cell{' ', kMarkerAttr}));  // row 18
  EXPECT_EQ(markers15[13], (Cell{' ', kPopupAttr}));
  ASSERT_EQ(after16.size(), 18u);
  EXPECT_EQ(after16, after15);
}

TEST_F(QuitTerminal, RepliesAreShownInTheirFifteenColumnsControlBytesAsStars) {
  // A device that answers every line with escape sequences, odd bytes, a
  // bell and more text than the reply's column holds.
  const std::string reply = "\x1b[2J\x01\xb3\x9b\a" + std::string(20, 'x');
  const std::string shown = "*[2J*\xb3\x9b*xxxxxxx";  // 15 columns
  program.ports.factory = [this, reply](uint16_t) {
    return std::make_unique<ScriptedSerial>(clock,
                                            [reply](const std::string&) { return reply + "\r\n"; });
  };
  ASSERT_EQ(KV_LibN::OpenLink(program, kPort), 0);
  for (int k = 1; k <= 15; ++k) TypeAt(300 * k, "X\r");
  std::vector<Cell> row4;
  std::vector<std::string> rows;
  SnapAt(450, [&] {
    for (int c = 1; c <= 35; ++c) row4.push_back(AreaCell(c, 4));
  });
  SnapAt(300 * 15 + 250, [&] {
    for (int r = 1; r <= 18; ++r) rows.push_back(AreaRow(r));
  });
  TypeAt(300 * 16, "\x1b");
  RunTerminal(program, kPort);
  ASSERT_EQ(row4.size(), 35u);
  EXPECT_EQ(row4[18], (Cell{' ', kReplyAttr}));
  for (size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(row4[19 + i], (Cell{static_cast<uint8_t>(shown[i]), kReplyAttr})) << i;
  }
  EXPECT_EQ(row4[34], (Cell{' ', kPopupAttr}));
  EXPECT_TRUE(screen.Tones().empty());
  // Fifteen long replies, the last on the reused bottom row: nothing wrapped
  // or scrolled.
  ASSERT_EQ(rows.size(), 18u);
  EXPECT_EQ(rows[0], "*      Tovarik PLN Terminal       *");
  EXPECT_EQ(rows[2], " Send            : Receive   /esc");
  EXPECT_EQ(rows[3].substr(0, 19), " X               : ");
}

TEST_F(QuitTerminal, KeysTypedWhileATransactionRunsStartTheNextLine) {
  TypeAt(500, "RD 1915\r");
  TypeAt(503, "RD");  // while the first command is on its way
  TypeAt(1000, " 1815\r");
  TypeAt(1500, "\x1b");
  RunTerminal(program, kPort);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"RD 1915", "RD 1815"}));
}

}  // namespace
}  // namespace pellin::testing
