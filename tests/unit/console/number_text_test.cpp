/*
 * Tests the number and text formatting helpers and the screen operations built on them. The pure
 * helpers are checked with plain TEST cases. MenuItem, NewLine, WriteRightAligned, WriteWordHex,
 * SetTitle and the saved cursor and screen size run on ConsoleFixture's memory screen.
 */
#include "console/number_text.h"

#include <gtest/gtest.h>

#include "console/screen_ops.h"
#include "support/console_fixture.h"

namespace pellin::testing {
namespace {

TEST(NumberText, TwoDigits) {
  struct Case {
    uint32_t n;
    char separator;
    std::string text;
  };
  // Numbers below 10 get a leading zero, and the separator is appended only when it is not 0.
  const Case cases[] = {{7, '.', "07."}, {59, 0, "59"},    {2025, 0, "25"},  {123, 0, "3"},
                        {0, ':', "00:"}, {10, '-', "10-"}, {65535, 0, "535"}};
  for (const Case& c : cases) EXPECT_EQ(TwoDigits(c.n, c.separator), c.text) << c.n;
}

TEST(NumberText, RightAlignedPadsButNeverCuts) {
  struct Case {
    int64_t value;
    int width;
    std::string text;
  };
  // Width is a minimum: 12345 in 3 columns keeps all five digits, and the minus sign counts toward
  // the width.
  const Case cases[] = {{7, 3, "  7"},       {-7, 3, " -7"}, {123, 3, "123"},
                        {12345, 3, "12345"}, {0, 0, "0"},    {70000, 5, "70000"}};
  for (const Case& c : cases) {
    EXPECT_EQ(RightAligned(c.value, c.width), c.text) << c.value << " in " << c.width;
  }
}

TEST(NumberText, DecimalDigitsGivesAtLeastOneColumn) {
  // Values below 10, including 0 and -5, give 1.
  const std::pair<int64_t, int> cases[] = {{-5, 1}, {0, 1},     {9, 1},
                                           {10, 2}, {99999, 5}, {100000, 6}};
  for (const auto& [value, digits] : cases) EXPECT_EQ(DecimalDigits(value), digits) << value;
}

TEST(NumberText, HexTexts) {
  // Hex texts are upper case with a fixed width: four digits for a word, two for a byte.
  EXPECT_EQ(WordHex(0), "0000");
  EXPECT_EQ(WordHex(0x1F), "001F");
  EXPECT_EQ(WordHex(0xBEEF), "BEEF");
  EXPECT_EQ(ByteHex(255), "FF");
  EXPECT_EQ(ByteHex(0x2A), "2A");
  EXPECT_EQ(HexDigit(9), '9');
  EXPECT_EQ(HexDigit(10), 'A');
}

TEST(NumberText, NibblesAndBits) {
  EXPECT_EQ(HiNibble(0xA7), 0xA);
  EXPECT_EQ(LoNibble(0xA7), 0x7);
  // BitMask(n) is 1 shifted left by n, and BitSet tests that bit: bit 10 is 0x0400, which 0xFBFF
  // lacks.
  EXPECT_EQ(BitMask(15), 0x8000);
  EXPECT_TRUE(BitSet(10, 0x0400));
  EXPECT_FALSE(BitSet(10, 0xFBFF));
}

TEST(ScreenText, UpperTextIncludesAccentedLetters) {
  EXPECT_EQ(UpperText("Meier y"), "MEIER Y");
  EXPECT_EQ(UpperText("\x84\x94\x81\xe1"), "\x8e\x99\x9a\xe1");  // äöü stay letters, ß stays
  // The result is cut to 255 characters.
  EXPECT_EQ(UpperText(std::string(300, 'a')).size(), 255u);
}

TEST(ScreenText, UpperCharIsUpperTextOfOneCharacter) {
  EXPECT_EQ(UpperChar('y'), 'Y');
  EXPECT_EQ(UpperChar(0x94), 0x99);  // ö
  EXPECT_EQ(UpperChar('7'), '7');
  // Checks all 256 byte values so the two upper-casing paths agree everywhere.
  for (int c = 0; c < 256; ++c) {
    const std::string one(1, static_cast<char>(c));
    EXPECT_EQ(UpperChar(static_cast<uint8_t>(c)), static_cast<uint8_t>(UpperText(one)[0])) << c;
  }
}

using ScreenOps = ConsoleFixture;

TEST_F(ScreenOps, MenuItemsRightAlignmentTitleAndHex) {
  console.MoveCursor(1, 4);
  console.Write(MenuItem(program, "1  Direct Commands"));
  NewLine(program);
  // MenuItem indents by ten blanks, and NewLine moves to the next row.
  EXPECT_EQ(screen.Row(3), std::string(10, ' ') + "1  Direct Commands");
  EXPECT_EQ(console.CursorRow(), 5);
  WriteRightAligned(program, "12.5", 30);
  // The text ends at column 30: 26 blanks plus four characters. The call also ends the line.
  EXPECT_EQ(screen.Row(4), std::string(26, ' ') + "12.5");
  EXPECT_EQ(console.CursorRow(), 6);
  // WriteWordHex both writes the text and returns it.
  EXPECT_EQ(WriteWordHex(program, 0x1F), "001F");
  EXPECT_EQ(screen.Row(5), "001F");
  SetTitle(program, "PLN (#1234, 1)");
  // The title as set on the screen gains a leading blank.
  EXPECT_EQ(screen.Titles().back(), " PLN (#1234, 1)");
}

TEST_F(ScreenOps, SavedCursorAndScreenSize) {
  SaveScreenSize(program);
  console.SetWindow(10, 10, 20, 20);
  console.MoveCursor(3, 4);
  SaveCursor(program);
  console.MoveCursor(1, 1);
  RestoreCursor(program);
  // The saved cursor is window-relative: column 3, row 4 of a window at 10, 10 is screen index
  // (11, 12).
  EXPECT_EQ(screen.CursorX(), 11);
  EXPECT_EQ(screen.CursorY(), 12);
  // FullWindow restores the window to the screen size saved earlier, 80 by 25.
  FullWindow(program);
  EXPECT_EQ(console.WindowRight(), 80);
  EXPECT_EQ(console.WindowBottom(), 25);
}

}  // namespace
}  // namespace pellin::testing
