/*
 * Tests the bcrt console's text output, colour attributes and window handling against an in-memory
 * screen, plus the ShownReply text filter. Most tests use ConsoleFixture, whose console writes
 * into screen. Positions given to SetWindow and MoveCursor, and those read back from CursorColumn
 * and CursorRow, count from 1 inside the window. screen.Row, At, CursorX and CursorY count from 0
 * over the whole 80 by 25 screen. The colour cases build their own MemoryConsole with a chosen
 * starting attribute, so each case starts fresh.
 */
#include "console/bcrt.h"

#include <gtest/gtest.h>

#include "console/screen_ops.h"
#include "support/console_fixture.h"
#include "support/printable.h"

namespace pellin::testing {
namespace {

using BcrtOutput = ConsoleFixture;

TEST_F(BcrtOutput, LineFeedKeepsColumnCarriageReturnGoesToWindowEdge) {
  // Window columns 11 to 40 start at screen index 10, so abc lands after 10 blanks on row index 2.
  // The line feed keeps the column, so def starts after 13 blanks one row down.
  console.SetWindow(11, 3, 40, 10);
  console.Write("abc\ndef");
  EXPECT_EQ(screen.Row(2), std::string(10, ' ') + "abc");
  EXPECT_EQ(screen.Row(3), std::string(13, ' ') + "def");
  // The carriage return goes to window column 1 (screen index 10), and X overwrites only that
  // cell, leaving the two blanks and def after it.
  console.Write("\rX");
  EXPECT_EQ(screen.Row(3), std::string(10, ' ') + "X  def");
  // The cursor reads back relative to the window: screen row index 3 is window row 2.
  EXPECT_EQ(console.CursorColumn(), 2);
  EXPECT_EQ(console.CursorRow(), 2);
}

TEST_F(BcrtOutput, BackspaceMovesLeftWithinWindowAndNeverErases) {
  console.SetWindow(5, 1, 20, 5);
  console.Write("ab\b\b\b\bZ");  // two more BS than there are characters
  // The backspaces stop at window column 1, so Z replaces a and b stays; the four leading blanks
  // come from window left 5.
  EXPECT_EQ(screen.Row(0), "    Zb");
  console.Write("\r\nq\b");
  // The backspace after q moves back to column 1 but leaves q on screen.
  EXPECT_EQ(console.CursorColumn(), 1);
  EXPECT_EQ(console.CursorRow(), 2);
  EXPECT_EQ(screen.Row(1), "    q");
}

TEST_F(BcrtOutput, BellSoundsAndTakesNoCell) {
  console.Write("a\ab");
  // The bell is not written: a and b sit in adjacent cells and exactly one tone is recorded.
  EXPECT_EQ(screen.Row(0), "ab");
  ASSERT_EQ(screen.Tones().size(), 1u);
  EXPECT_EQ(screen.Tones()[0], (MemoryConsole::SoundedTone{3000, 100}));
}

TEST_F(BcrtOutput, WrapsAtWindowEdgeToWindowColumnOne) {
  console.SetWindow(1, 1, 16, 25);
  // A 16-column window takes A to P on its first row; Q to T wrap to window column 1 of the next
  // row, leaving the cursor at column 5.
  console.Write("ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(screen.Row(0), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(screen.Row(1), "QRST");
  EXPECT_EQ(console.CursorColumn(), 5);
}

TEST_F(BcrtOutput, FullLineOnBottomRowScrollsOnlyTheWindowBeforeAnyLineEnd) {
  // Text outside the window must survive the scroll.
  console.Write("outside top");
  console.MoveCursor(1, 25);
  console.Write("outside bottom");
  // The window is screen columns 3 to 12 and rows 5 to 7 (indices 4 to 6), so it is ten cells wide
  // and three rows high.
  console.SetWindow(3, 5, 12, 7);
  // After these two lines the cursor sits on the window's third and last row.
  console.Write("first\r\nsecond\r\n");
  console.Write("0123456789");  // exactly the window's width, on its last row
  // Filling the last row forces the scroll at once. first is gone, second and the digits each move
  // up a row, and the cursor waits at column 1 of the empty bottom row.
  EXPECT_EQ(screen.Row(4), "  second");
  EXPECT_EQ(screen.Row(5), "  0123456789");
  EXPECT_EQ(screen.Row(6), "");
  EXPECT_EQ(console.CursorRow(), 3);
  EXPECT_EQ(console.CursorColumn(), 1);
  // Screen rows 0 and 24 lie outside the window, so the scroll leaves them alone.
  EXPECT_EQ(screen.Row(0), "outside top");
  EXPECT_EQ(screen.Row(24), "outside bottom");
}

TEST_F(BcrtOutput, ScrollFillsFreedRowWithCurrentAttribute) {
  console.SetWindow(1, 1, 10, 2);
  console.SetTextAttr(0x1E);
  // The second line end on the two-row window scrolls a away; the freed bottom row is blanked with
  // 0x1E before c is written.
  console.Write("a\r\nb\r\nc");
  EXPECT_EQ(screen.Row(0), "b");
  EXPECT_EQ(screen.Row(1), "c");
  // Cell index 9 of row 1 is the window's last column, which c never touched, so its attribute
  // shows the fill.
  EXPECT_EQ(screen.At(9, 1).attr, 0x1E);
}

TEST_F(BcrtOutput, ControlAndHighBytesAreGlyphsCarryingTheAttribute) {
  console.SetTextAttr(0x4F);
  // Only the controls the console acts on are interpreted; 0x01, Esc and the high bytes become
  // ordinary glyphs.
  console.Write(std::string("\x01\x1b\xb3\xdb", 4));
  for (int x = 0; x < 4; ++x) EXPECT_EQ(screen.At(x, 0).attr, 0x4F);
  EXPECT_EQ(screen.At(1, 0).ch, 0x1B);
  // The high byte reads back as 179, so cells hold it unsigned.
  EXPECT_EQ(screen.At(2, 0).ch, 179);
}

TEST_F(BcrtOutput, LongRunsAreWrittenInPiecesOfAtMost64Cells) {
  // Counting cell writes rather than cells shows how the output is split into pieces.
  const size_t before = screen.CellWrites();
  console.Write(std::string(70, 'x'));
  EXPECT_EQ(screen.CellWrites() - before, 2u);  // 64 + 6, no line end: 70 < 80
  EXPECT_EQ(screen.Row(0), std::string(70, 'x'));
}

TEST(BcrtColours, ForegroundBackgroundAndBrightBit) {
  struct Case {
    uint8_t start;
    bool text_first;
    uint8_t text, back;
    uint8_t expected;
  };
  // The attribute keeps the text colour in the low nibble, the background in bits 4 to 6, and bit
  // 7 apart. SetBackColor keeps only the low three bits of its argument (8 gives 0, 15 gives 7)
  // and leaves bit 7 alone. SetTextColor sets the low nibble and copies bit 7 from its argument,
  // so 0x8E on start 0x17 gives 0x9E.
  const Case cases[] = {
      {0x07, true, 14, 1, 0x1E},    // yellow on blue
      {0x07, false, 14, 8, 0x0E},   // background 8 gives black
      {0x17, true, 0x8E, 1, 0x9E},  // bit 7 of the text colour is the bright background
      {0x9E, true, 0x8E, 2, 0xAE},  // SetBackColor keeps bit 7
      {0x9E, false, 0, 2, 0x20},    // SetTextColor takes bit 7 from its colour
      {0x70, true, 1, 15, 0x71},    // background 15 gives 7
  };
  for (const Case& c : cases) {
    MemoryConsole screen(80, 25, c.start);
    VirtualClock clock;
    bcrt::Console console(screen, clock);
    // Both call orders are checked because each setter must keep the bits the other one owns.
    if (c.text_first) {
      console.SetTextColor(c.text);
      console.SetBackColor(c.back);
    } else {
      console.SetBackColor(c.back);
      console.SetTextColor(c.text);
    }
    EXPECT_EQ(console.TextAttr(), c.expected)
        << "start " << int(c.start) << " text " << int(c.text) << " back " << int(c.back);
  }
}

using BcrtWindow = ConsoleFixture;

TEST_F(BcrtWindow, InvalidWindowsAndOutsidePositionsAreIgnored) {
  console.SetWindow(5, 5, 20, 10);
  console.MoveCursor(3, 2);
  const int column = console.CursorColumn(), row = console.CursorRow();
  // Each rectangle breaks one rule: left below 1, right before left, right past column 80, bottom
  // above top, bottom past row 25.
  for (auto [l, t, r, b] :
       {std::array{0, 1, 10, 10}, std::array{5, 1, 4, 10}, std::array{1, 1, 81, 10},
        std::array{1, 6, 10, 5}, std::array{1, 1, 10, 26}}) {
    console.SetWindow(l, t, r, b);
    // WindowLeft staying 5 shows that each of these calls was ignored.
    EXPECT_EQ(console.WindowLeft(), 5) << l << "," << t << "," << r << "," << b;
  }
  console.MoveCursor(17, 1);  // one column past the window
  console.MoveCursor(1, 7);   // one row past it
  console.MoveCursor(0, 1);
  // The window is 16 wide and 6 high, so column 17, row 7 and column 0 are all outside, and the
  // cursor stays where MoveCursor(3, 2) put it.
  EXPECT_EQ(console.CursorColumn(), column);
  EXPECT_EQ(console.CursorRow(), row);
  // The window's last cell maps to screen indices 19 and 9, one less than its right and bottom
  // edges.
  console.MoveCursor(16, 6);
  EXPECT_EQ(screen.CursorX(), 20 - 1);
  EXPECT_EQ(screen.CursorY(), 10 - 1);
}

TEST_F(BcrtWindow, ClearWindowFillsOnlyTheWindowAndHomesTheCursor) {
  console.SetTextAttr(0x07);
  console.Write(std::string(80 * 3, '#'));
  // A one-row window over screen columns 3 to 6 on row 2.
  console.SetWindow(3, 2, 6, 2);
  console.SetTextAttr(0x71);
  console.ClearWindow();
  // Only those four cells are blanked, with the new attribute 0x71; column 7 (index 6) keeps 0x07.
  EXPECT_EQ(screen.Row(1), "##    " + std::string(74, '#'));
  EXPECT_EQ(screen.At(2, 1).attr, 0x71);
  EXPECT_EQ(screen.At(6, 1).attr, 0x07);
  // Home is window column 1, row 1, which is screen index (2, 1).
  EXPECT_EQ(screen.CursorX(), 2);
  EXPECT_EQ(screen.CursorY(), 1);
}

TEST(ShownReply, ControlBytesShowAsStarsAndAColumnCuts) {
  const struct {
    std::string reply;
    size_t columns;
    std::string shown;
  } cases[] = {
      {"1", std::string::npos, "1"},
      {"", 2, ""},
      {"String in buffer ", std::string::npos, "String in buffer "},
      {"\a", std::string::npos, "*"},
      {"a\bb\rc\nd", std::string::npos, "a*b*c*d"},
      {"\x1b[2J", std::string::npos, "*[2J"},
      {std::string("0\0\x01\x1f\x7f", 5), std::string::npos, "0****"},
      {"\xdb\x9b", std::string::npos, "\xdb\x9b"},
      {"OK", 2, "OK"},
      {"\a\aOK", 2, "**"},
      {"00017 and more", 5, "00017"},
  };
  // Bytes below 0x20 and 0x7F each become one star, while bytes from 0x80 pass unchanged. The
  // column limit applies to the shown text, so \a\aOK in two columns keeps just the two stars;
  // npos means no limit.
  for (const auto& c : cases) {
    EXPECT_EQ(ShownReply(c.reply, c.columns), c.shown) << Quoted(c.reply) << " in " << c.columns;
  }
}

}  // namespace
}  // namespace pellin::testing
