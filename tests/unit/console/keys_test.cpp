/*
 * Tests how bcrt::Console turns queued input events into key codes, and how ReadLine builds a line
 * from them, on ConsoleFixture's memory screen. PressKey, Type and Push queue events; KeyWaiting
 * inspects them and ReadKeyCode consumes them. A special key yields 0 and then a second code from
 * a single event, so the second code is held between calls. ReadLine echoes what it accepts and
 * ends with a line end, leaving the cursor at column 1 of the next row.
 */
#include <gtest/gtest.h>

#include <vector>

#include "console/key_table.h"
#include "support/console_fixture.h"

namespace pellin::testing {
namespace {

using Keys = ConsoleFixture;

// Reads every code the queued events produce.
std::vector<int> Drain(bcrt::Console& console) {
  // Loops until KeyWaiting is false, so both codes of a special key are collected.
  std::vector<int> codes;
  while (console.KeyWaiting()) codes.push_back(console.ReadKeyCode());
  return codes;
}

TEST_F(Keys, KeyTableTranslations) {
  struct Case {
    const char* name;
    uint16_t vk;
    uint8_t mods, ch;
    std::vector<int> codes;
  };
  // Translation depends on the modifiers. Shift leaves Up as 72, while Ctrl gives 141, and Alt
  // with a letter gives 0 and a second code. A letter whose event reports no character comes out
  // in lower case, and a reported character is used as given. Ctrl+Enter gives the single code 10,
  // and Ctrl+Backspace gives 127.
  const Case cases[] = {
      {"Up", vk::kUp, 0, 0, {0, 72}},
      {"Shift+Up", vk::kUp, kModShift, 0, {0, 72}},
      {"Ctrl+Up", vk::kUp, kModCtrl, 0, {0, 141}},
      {"Alt+R", 'R', kModAlt, 'r', {0, 19}},
      {"Alt+I", 'I', kModAlt, 'i', {0, 23}},
      {"Alt+S", 'S', kModAlt, 's', {0, 31}},
      {"F1", vk::kF1, 0, 0, {0, 59}},
      {"Shift+F10", vk::kF1 + 9, kModShift, 0, {0, 0x5D}},
      {"Alt+F1", vk::kF1, kModAlt, 0, {0, 0x68}},
      {"F12", vk::kF12, 0, 0, {0, 0x86}},
      {"Ctrl+Enter", vk::kEnter, kModCtrl, 0, {10}},
      {"Enter", vk::kEnter, 0, 13, {13}},
      {"Shift+Tab", vk::kTab, kModShift, 0, {0, 15}},
      {"Ctrl+Backspace", vk::kBackspace, kModCtrl, 0, {127}},
      {"Esc", vk::kEscape, 0, 27, {27}},
      {"Alt+Esc", vk::kEscape, kModAlt, 27, {0, 1}},
      {"Ctrl+C", 'C', kModCtrl, 3, {3}},
      {"Ctrl+Z", 'Z', kModCtrl, 26, {26}},
      {"letter as reported (Caps Lock)", 'Q', 0, 'Q', {'Q'}},
      {"letter without report", 'Q', 0, 0, {'q'}},
      {"Shift+letter", 'Q', kModShift, 'Q', {'Q'}},
      {"Alt takes precedence over Ctrl", 'A', kModAlt | kModCtrl, 0, {0, 0x1E}},
      {"Shift+4", '4', kModShift, 0, {0x80}},
      {"Alt+1", '1', kModAlt, 0, {0xB3}},
      {"Alt+2", '2', kModAlt, 0, {'@'}},
      {"Ctrl+2", '2', kModCtrl, 0, {0, 3}},
      {"Ctrl+Space", vk::kSpace, kModCtrl, 0, {0, 3}},
      {"keypad 7", vk::kNumpad0 + 7, 0, '7', {'7'}},
      {"Shift+keypad 7", vk::kNumpad0 + 7, kModShift, 0, {0, 0x47}},
      {"Ctrl+keypad 9", vk::kNumpad0 + 9, kModCtrl, 0, {0, 0x84}},
      {"Delete", vk::kDelete, 0, 0, {0, 83}},
      {"Page Up", vk::kPageUp, 0, 0, {0, 73}},
      {"key 0xDC", 0xDC, 0, 0, {0x84}},
      {"Alt+key 0xDD", 0xDD, kModAlt, 0, {'~'}},
      {"typed character", vk::kPacket, 0, 0x81, {0x81}},
  };
  for (const Case& c : cases) {
    // Each case is drained in full so that no code carries into the next case.
    screen.PressKey(c.vk, c.mods, c.ch);
    EXPECT_EQ(Drain(console), c.codes) << c.name;
  }
}

TEST_F(Keys, KeysWithoutTranslationAreSkipped) {
  const InputEvent ignored[] = {
      {InputEvent::Kind::Key, true, '1', 0, kModCtrl},  // Ctrl+1: none
      {InputEvent::Kind::Key, true, 0xDD, 0, 0},        // 0xDD normal: none
      {InputEvent::Kind::Key, true, 0x5B, 0, 0},        // system key
      {InputEvent::Kind::Key, true, vk::kNumpad0, 0, kModAlt},
      {InputEvent::Kind::Key, true, vk::kShift, 0, kModShift},
      {InputEvent::Kind::Key, true, 0x90, 0, 0},  // not in the table
  };
  // None of these presses yields a code, so ReadKeyCode consumes them all before reaching x.
  for (const InputEvent& event : ignored) screen.Push(event);
  // Type queues both a press and a release for the character.
  screen.Type("x");
  EXPECT_EQ(console.ReadKeyCode(), 'x');
  EXPECT_EQ(screen.EventCount(), 1u);  // only the release of x is left
}

TEST_F(Keys, KeyWaitingDiscardsQueuesWithoutKeyPresses) {
  screen.Push({InputEvent::Kind::Key, false, 'A', 'a', 0});  // a release
  screen.Push({InputEvent::Kind::Other, true, 0, 0, 0});     // a mouse event
  screen.Push({InputEvent::Kind::Key, true, vk::kControl, 0, kModCtrl});
  // A queue holding only releases, non-key events and modifier presses counts as empty, and
  // KeyWaiting removes those events.
  EXPECT_FALSE(console.KeyWaiting());
  EXPECT_EQ(screen.EventCount(), 0u);
}

TEST_F(Keys, KeyWaitingPeeksWithoutTakingAndSeesKeysBehindOtherEvents) {
  screen.Push({InputEvent::Kind::Other, true, 0, 0, 0});
  screen.Push({InputEvent::Kind::Key, true, 'A', 'a', 0});
  EXPECT_TRUE(console.KeyWaiting());
  // The peek removes nothing, not even the non-key event ahead of the key; ReadKeyCode later skips
  // it.
  EXPECT_EQ(screen.EventCount(), 2u);
  EXPECT_EQ(console.ReadKeyCode(), 'a');
}

TEST_F(Keys, KeyWaitingIsTrueBetweenTheTwoCodesOfASpecialKey) {
  screen.Push({InputEvent::Kind::Key, true, vk::kUp, 0, 0});
  EXPECT_EQ(console.ReadKeyCode(), 0);
  EXPECT_EQ(screen.EventCount(), 0u);
  // The Up event is already gone after the first code, so KeyWaiting is true only because the
  // second code 72 is held.
  EXPECT_TRUE(console.KeyWaiting());
  EXPECT_EQ(console.ReadKeyCode(), 72);
  EXPECT_FALSE(console.KeyWaiting());
}

TEST_F(Keys, ReadKeyCodeWaitsForTheNextKey) {
  PressAt(2500, vk::kF1);
  EXPECT_EQ(console.ReadKeyCode(), 0);
  // ReadKeyCode blocks, and the virtual clock advances to the moment the key arrives.
  EXPECT_EQ(clock.MonotonicMs(), 2500);
  EXPECT_EQ(console.ReadKeyCode(), 59);
}

TEST_F(Keys, FailedInputReadsAs255) {
  screen.FailInput();
  // With input failed, ReadKeyCode answers 255 instead of waiting.
  EXPECT_EQ(console.ReadKeyCode(), 255);
}

using LineInput = ConsoleFixture;

TEST_F(LineInput, EditingRules) {
  struct Case {
    const char* name;
    std::vector<InputEvent> keys;
    std::string line;
    std::string echo;
  };
  auto key = [](uint16_t v, uint8_t ch = 0, uint8_t mods = 0) {
    return InputEvent{InputEvent::Kind::Key, true, v, ch, mods};
  };
  const InputEvent enter = key(vk::kEnter, 13), bs = key(vk::kBackspace, 8);
  // Esc, Tab and special keys add nothing to the line or its echo. Backspace removes the last
  // character and erases it on screen, and does nothing on an empty line.
  const Case cases[] = {
      {"plain", {key('A', 'a'), key('1', '1'), enter}, "a1", "a1"},
      {"Esc and Tab are dropped",
       {key('A', 'a'), key(vk::kEscape, 27), key(vk::kTab, 9), key('B', 'b'), enter},
       "ab",
       "ab"},
      {"special keys are dropped", {key(vk::kUp), key('A', 'a'), key(vk::kF1), enter}, "a", "a"},
      {"Backspace on empty line does nothing", {bs, bs, key('A', 'a'), enter}, "a", "a"},
      {"Backspace erases on screen", {key('A', 'a'), key('B', 'b'), bs, enter}, "a", "a"},
  };
  for (const Case& c : cases) {
    for (const InputEvent& e : c.keys) screen.Push(e);
    // ClearWindow homes the cursor, so each case's echo starts on row 0; the keys already queued
    // remain for ReadLine.
    console.ClearWindow();
    EXPECT_EQ(console.ReadLine(), c.line) << c.name;
    EXPECT_EQ(screen.Row(0), c.echo) << c.name;
    EXPECT_EQ(console.CursorRow(), 2) << c.name;
    EXPECT_EQ(console.CursorColumn(), 1) << c.name;
  }
}

TEST_F(LineInput, CtrlEnterEndsALineAndTheRestOfTheTypedLineIsDropped) {
  screen.Type("ab");
  screen.PressKey(vk::kEnter, kModCtrl);
  screen.Type("cd\ref\r");
  // Ctrl+Enter ends the line, and everything typed up to the next Enter, here cd, is thrown away.
  EXPECT_EQ(console.ReadLine(), "ab");
  EXPECT_EQ(console.ReadLine(), "ef");
  // Past a full buffer, too.
  screen.Type("gh");
  screen.PressKey(vk::kEnter, kModCtrl);
  screen.Type(std::string(300, 'x') + "\rij\r");
  // Even 300 characters after Ctrl+Enter are dropped, up to their Enter.
  EXPECT_EQ(console.ReadLine(), "gh");
  EXPECT_EQ(console.ReadLine(), "ij");
}

TEST_F(LineInput, FullBufferIsHandedOverAndBackspaceCannotReachIntoIt) {
  screen.Type(std::string(128, 'x'));
  screen.Type("\b\b\byz\r");
  // After 128 characters the buffer is handed over, so the three Backspaces find nothing to erase.
  // The line comes back as the 128 x's followed by yz.
  EXPECT_EQ(console.ReadLine(), std::string(128, 'x') + "yz");
}

TEST_F(LineInput, EndsWhenTheTerminalHangsUp) {
  screen.Type("ab");
  screen.FailInput();
  // Failed input ends the line with what was typed so far.
  EXPECT_EQ(console.ReadLine(), "ab");
}

}  // namespace
}  // namespace pellin::testing
