/*
 * Tests the program-level keyboard helpers and the EditLine field editor, driven through
 * ConsoleFixture's memory screen and virtual clock. CheckEsc, PollKey, WaitKey and DrainKeys share
 * program.keyboard. Its TypeAhead records taken keys, up to 255 bytes, and its EscLatch, once set
 * by an Esc, makes CheckEsc, PollKey and WaitKey answer Esc until ResetKeyboard clears it. TypeAt
 * and PressAt schedule input at a virtual time, so calls that wait advance the clock to that
 * moment.
 */
#include "console/keyboard.h"

#include <gtest/gtest.h>

#include "console/edit_line.h"
#include "support/console_fixture.h"
#include "support/printable.h"

namespace pellin::testing {
namespace {

using KeyboardTest = ConsoleFixture;

TEST_F(KeyboardTest, CheckEscKeepsOtherKeysInTypeAheadOneAtATime) {
  screen.Type("ab");
  // Each call moves at most one waiting key into TypeAhead; the third call finds none and adds
  // nothing.
  EXPECT_FALSE(CheckEsc(program));
  EXPECT_EQ(program.keyboard.TypeAhead, "a");
  EXPECT_FALSE(CheckEsc(program));
  EXPECT_FALSE(CheckEsc(program));
  EXPECT_EQ(program.keyboard.TypeAhead, "ab");
}

TEST_F(KeyboardTest, PollKeyGivesSpecialKeysAsSecondCodePlus128) {
  screen.PressKey(vk::kUp);
  // Up arrives as codes 0 and 72. PollKey answers 72 + 128 = 200 and stores both bytes, the second
  // also with 128 added.
  EXPECT_EQ(PollKey(program), 200);
  EXPECT_EQ(program.keyboard.TypeAhead, std::string("\0\xc8", 2));
  // With nothing waiting, PollKey answers 0 instead of blocking.
  EXPECT_EQ(PollKey(program), 0);
}

TEST_F(KeyboardTest, PollKeyTakesOneKeyPerCall) {
  screen.Type("xy");
  EXPECT_EQ(PollKey(program), 'x');
  EXPECT_EQ(program.keyboard.TypeAhead, "x");
  EXPECT_EQ(PollKey(program), 'y');
  EXPECT_EQ(program.keyboard.TypeAhead, "xy");
}

TEST_F(KeyboardTest, EscTypedDuringAPauseEndsItAndStaysLatchedUntilReset) {
  TypeAt(150, "k");
  TypeAt(250, "\x1b");
  // Asks for 1000 ms of pause; the Esc at 250 ms ends it at 300 ms.
  PauseTenths(program, 10);
  EXPECT_EQ(clock.MonotonicMs(), 300);  // the step after the Esc did not start
  // k went into TypeAhead, but the Esc did not; it survives only in the latch.
  EXPECT_EQ(program.keyboard.TypeAhead, "k");
  screen.Type("z");
  EXPECT_TRUE(CheckEsc(program));
  // While latched, PollKey and WaitKey answer 27 without reading the waiting z.
  EXPECT_EQ(PollKey(program), 27);
  EXPECT_EQ(WaitKey(program), 27);
  EXPECT_TRUE(console.KeyWaiting());  // z is still there
  // ResetKeyboard clears the latch and TypeAhead and also empties the input queue, so z is gone.
  ResetKeyboard(program);
  EXPECT_FALSE(program.keyboard.EscLatch);
  EXPECT_EQ(program.keyboard.TypeAhead, "");
  EXPECT_EQ(screen.EventCount(), 0u);
  EXPECT_FALSE(CheckEsc(program));
}

TEST_F(KeyboardTest, WaitKeyTakesAWaitingKeyIntoTypeAheadAndWaitsForTheNext) {
  screen.Type("a");
  PressAt(700, vk::kF1);
  // The a waiting before the call is moved to TypeAhead. WaitKey then waits until 700 ms for F1
  // and answers its first code 0, discarding 59.
  EXPECT_EQ(WaitKey(program), 0);
  EXPECT_EQ(program.keyboard.TypeAhead, "a");
  EXPECT_FALSE(console.KeyWaiting());  // the second code was dropped
  TypeAt(800, "q");
  // The key WaitKey answers is never added to TypeAhead.
  EXPECT_EQ(WaitKey(program), 'q');
  EXPECT_EQ(program.keyboard.TypeAhead, "a");
}

TEST_F(KeyboardTest, DrainKeysReturnsTheLastCodeOrWaitsForOneKey) {
  screen.Type("ab");
  screen.PressKey(vk::kDown);
  // All three waiting keys are taken and the last code is answered: Down's second code 80, here
  // without the 128 that PollKey adds.
  EXPECT_EQ(DrainKeys(program), 80);
  PressAt(500, vk::kDown);
  // With nothing waiting, DrainKeys waits for one key and, like WaitKey, answers the first code of
  // a special key and drops the second.
  EXPECT_EQ(DrainKeys(program), 0);
  EXPECT_FALSE(console.KeyWaiting());
}

TEST_F(KeyboardTest, DrainKeysAnswersEscWhenEscWasAmongTheKeys) {
  struct Case {
    const char* typed;  // waiting before the call; empty: one key comes later
    const char* later;
    uint8_t expected;
  };
  // An Esc anywhere among the waiting keys wins over the last key, and when none is waiting the
  // one later key is used. The latch is set exactly when 27 is answered.
  for (const Case c : {Case{"\x1bx", "", 27}, Case{"x\x1b", "", 27}, Case{"xy", "", 'y'},
                       Case{"", "\x1b", 27}, Case{"", "g", 'g'}}) {
    ResetKeyboard(program);
    screen.Type(c.typed);
    // The later key is scheduled 300 ms from the current time because the clock keeps running
    // across cases.
    if (*c.later != 0) TypeAt(clock.MonotonicMs() + 300, c.later);
    EXPECT_EQ(DrainKeys(program), c.expected) << Quoted(c.typed) << "|" << Quoted(c.later);
    EXPECT_EQ(program.keyboard.EscLatch, c.expected == 27) << Quoted(c.typed);
  }
  // A special key before the last key is read whole.
  ResetKeyboard(program);
  // Down's two codes must be consumed together so that k, not 80, is taken as the last key.
  screen.PressKey(vk::kDown);
  screen.Type("k");
  EXPECT_EQ(DrainKeys(program), 'k');
}

TEST_F(KeyboardTest, TypeAheadKeepsAtMost255Bytes) {
  screen.Type(std::string(300, 'k'));
  // 300 keys need 300 calls, since CheckEsc takes one per call; TypeAhead stops growing at 255.
  for (int i = 0; i < 300; ++i) CheckEsc(program);
  EXPECT_EQ(program.keyboard.TypeAhead.size(), 255u);
}

TEST_F(KeyboardTest, AStopRequestReadsAsEsc) {
  clock.RequestStop(15);
  // A stop request on the clock reads as Esc, and ResetKeyboard does not end it.
  EXPECT_TRUE(CheckEsc(program));
  ResetKeyboard(program);
  EXPECT_TRUE(CheckEsc(program));  // still stopping
}

using EditLineTest = ConsoleFixture;

TEST_F(EditLineTest, Editing) {
  struct Case {
    const char* name;
    std::string start;
    std::vector<std::pair<uint16_t, uint8_t>> keys;  // virtual key, character
    size_t max_length;
    int result;
    std::string text;
  };
  using K = std::pair<uint16_t, uint8_t>;
  // Each key carries a virtual key and the character it types; navigation keys type 0.
  const K home{vk::kHome, 0}, del{vk::kDelete, 0}, bs{vk::kBackspace, 8}, enter{vk::kEnter, 13},
      esc{vk::kEscape, 27}, up{vk::kUp, 0}, left{vk::kLeft, 0}, end{vk::kEnd, 0};
  // EditLine answers 0 for Enter, -1 for Esc, and the second key codes 72 and 73 for Up and Page
  // Up. Enter and Up store the edited text; Esc leaves the text as it was. Editing starts with the
  // insertion point after the existing text.
  const Case cases[] = {
      {"Home, Delete", "ABC", {home, del, enter}, 255, 0, "BC"},
      {"Backspace at the start does nothing", "ABC", {home, bs, enter}, 255, 0, "ABC"},
      {"cut to the maximum length", "ABC", {home, del, enter}, 1, 0, "B"},
      {"Up ends and stores", "AB", {{'X', 'x'}, up}, 255, 72, "ABx"},
      {"Esc leaves the text", "AB", {{'X', 'x'}, esc}, 255, -1, "AB"},
      {"insert in the middle", "AC", {left, {'B', 'B'}, enter}, 255, 0, "ABC"},
      {"End after Home", "AC", {home, end, bs, enter}, 255, 0, "A"},
      {"Delete at the end does nothing", "AC", {del, enter}, 255, 0, "AC"},
      {"control codes are text", "", {{vk::kTab, 9}, enter}, 255, 0, "\t"},
      {"Page Up ends", "", {{vk::kPageUp, 0}}, 255, 73, ""},
  };
  for (const Case& c : cases) {
    ResetKeyboard(program);
    console.ClearWindow();
    console.MoveCursor(5, 3);
    // Uppercase characters are sent with Shift held, as a real keyboard would report them.
    for (auto [v, ch] : c.keys) screen.PressKey(v, ch >= 'A' && ch <= 'Z' ? kModShift : 0, ch);
    std::string text = c.start;
    // max_length cuts the stored text: ABC without its A, cut to 1, gives B.
    EXPECT_EQ(EditLine(program, text, c.max_length, 10), c.result) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
  }
}

TEST_F(EditLineTest, FieldShowsMarkerOnlyWhileEmptyAndCursorFollowsInsertionPoint) {
  console.MoveCursor(5, 3);
  screen.Type("abc");
  screen.PressKey(vk::kLeft);
  screen.PressKey(vk::kLeft);
  std::string text;
  // These callbacks run at virtual times while EditLine waits for keys, so the screen can be
  // checked mid-edit.
  clock.At(500, [&] {
    // The field starts at screen index 4 of row 2 (column 5, row 3); the two Lefts put the cursor
    // at index 5.
    EXPECT_EQ(screen.Row(2), "    abc");
    EXPECT_EQ(screen.CursorX(), 5);  // between a and b
    screen.PressKey(vk::kBackspace, 0, 8);
    screen.PressKey(vk::kDelete);
    screen.PressKey(vk::kDelete);
  });
  clock.At(900, [&] {
    // Backspace removed a and the two Deletes removed b and c. The emptied field shows the marker
    // > and the cursor returns to the field start.
    EXPECT_EQ(screen.Row(2), "    >");
    EXPECT_EQ(screen.CursorX(), 4);
    screen.Type("\r");
  });
  EXPECT_EQ(EditLine(program, text, 255, 6), 0);
  EXPECT_EQ(text, "");
}

TEST_F(EditLineTest, KeysTypedAheadOrPastedAllReachTheField) {
  screen.Type("WR DM5 100\r");
  std::string text;
  EXPECT_EQ(EditLine(program, text, 255, 16), 0);
  EXPECT_EQ(text, "WR DM5 100");
  // Every key reached the field, and none was left in TypeAhead.
  EXPECT_EQ(program.keyboard.TypeAhead, "");
}

TEST_F(EditLineTest, EscDuringTheOpeningPauseEndsAtOnce) {
  TypeAt(50, "\x1b");
  std::string text = "keep";
  EXPECT_EQ(EditLine(program, text, 255, 10), -1);
  EXPECT_EQ(text, "keep");
  // The call returns at 100 ms, so the Esc at 50 ms ended it during the opening pause.
  EXPECT_EQ(clock.MonotonicMs(), 100);
}

}  // namespace
}  // namespace pellin::testing
