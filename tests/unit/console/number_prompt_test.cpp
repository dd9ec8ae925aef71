// Whole numbers and lines typed at a prompt, on the memory console.
#include "console/number_prompt.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/console_fixture.h"

namespace pellin::testing {
namespace {

// Fixture that writes the tools' prompt before reading a number, so the tests can check the
// prompt's row as the operator sees it.
class NumberPrompt : public ConsoleFixture {
 protected:
  // The prompt as the tools write it, then the number.
  std::optional<int64_t> Ask(int64_t lo, int64_t hi) {
    console.Write("Enter Pause [s]     ");
    return ReadWholeNumber(program, lo, hi);
  }
};

TEST_F(NumberPrompt, ParsesDecimalWholeNumbersOnly) {
  const struct {
    const char* text;
    std::optional<int64_t> value;
  } cases[] = {
      {"0", 0},
      {"65535", 65535},
      {"  42 ", 42},
      {"-7", -7},
      {"+7", 7},
      {"007", 7},
      {"999999999999999999", 999'999'999'999'999'999},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"-", std::nullopt},
      {"12a", std::nullopt},
      {"1 2", std::nullopt},
      {"1.5", std::nullopt},
      {"0x10", std::nullopt},
      {"--1", std::nullopt},
      {"1234567890123456789", std::nullopt},  // more than 18 digits
  };
  // ParseWholeNumber accepts optional blanks around an optional sign and up to 18 decimal digits,
  // with leading zeros allowed. Empty or blank text, any other character, or a 19th digit gives no
  // value.
  for (const auto& c : cases) {
    EXPECT_EQ(ParseWholeNumber(c.text), c.value) << "input \"" << c.text << "\"";
  }
}

TEST_F(NumberPrompt, ANumberIsEchoedAndEndsTheLine) {
  screen.Type("1\b25\r");
  // The Backspace removed the 1 from both the line and the screen, so only 25 is echoed; the
  // accepted number ends the line with no bell.
  EXPECT_EQ(Ask(0, 100), 25);
  EXPECT_EQ(screen.Row(0), "Enter Pause [s]     25");
  EXPECT_EQ(console.CursorRow(), 2);
  EXPECT_EQ(console.CursorColumn(), 1);
  EXPECT_TRUE(screen.Tones().empty());
}

TEST_F(NumberPrompt, AnythingElseIsRefusedOnTheSameLineAndAskedAgain) {
  const struct {
    const char* typed;
    const char* shown;  // the prompt's row after the refusal
  } cases[] = {
      {"abc\r", "Enter Pause [s]     abc  ? whole number 0 to 100"},
      {"101\r", "Enter Pause [s]     101  ? whole number 0 to 100"},
      {"-1\r", "Enter Pause [s]     -1  ? whole number 0 to 100"},
      {"3.5\r", "Enter Pause [s]     3.5  ? whole number 0 to 100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    console.ClearWindow();
    screen.Type(c.typed);
    // The operator reads the message, then types again.
    clock.After(1000, [this, &c] {
      EXPECT_EQ(screen.Row(0), c.shown);
      screen.Type("7\r");
    });
    // The second answer is accepted, and the prompt row is rewritten with only the prompt and 7.
    EXPECT_EQ(Ask(0, 100), 7);
    EXPECT_EQ(screen.Row(0), "Enter Pause [s]     7");  // the refusal is gone
    EXPECT_EQ(console.CursorRow(), 2);
  }
  EXPECT_EQ(screen.Tones().size(), 4u);  // one bell each
}

TEST_F(NumberPrompt, EnterOnAnEmptyLineIsIgnored) {
  screen.Type("\r\r  \r5\r");
  // Empty and blank lines are not refused: no bell sounds, and the prompt keeps waiting until 5
  // arrives.
  EXPECT_EQ(Ask(0, 9), 5);
  EXPECT_TRUE(screen.Tones().empty());
  EXPECT_EQ(console.CursorRow(), 2);
}

TEST_F(NumberPrompt, EscStopAndALostKeyboardEndThePromptWithoutANumber) {
  const struct {
    const char* name;
    std::function<void()> end;
    int64_t afterMs;  // 0: before the prompt starts, behind the typed keys
  } cases[] = {
      {"Esc", [this] { screen.Type("\x1b"); }, 500},
      {"stop", [this] { clock.RequestStop(15); }, 500},
      {"keyboard gone", [this] { screen.FailInput(); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The latch is cleared by hand so that each case shows its own ending set it.
    program.keyboard.EscLatch = false;
    screen.Type("12");
    if (c.afterMs == 0) {
      c.end();
    } else {
      clock.After(c.afterMs, c.end);
    }
    // Each way of ending gives no number and sets EscLatch, even with 12 already typed.
    EXPECT_EQ(Ask(0, 100), std::nullopt);
    EXPECT_TRUE(program.keyboard.EscLatch);
    clock.RequestStop(0);
  }
}

TEST_F(NumberPrompt, ATextLineEndsOnEnterWithoutALineEnd) {
  std::string line = "old";
  screen.Type("vkrm \r");
  // The line is stored without its Enter, and the cursor stays after it on row 1, at column 6
  // after five characters.
  EXPECT_TRUE(ReadTextLine(program, line));
  EXPECT_EQ(line, "vkrm ");
  EXPECT_EQ(console.CursorRow(), 1);
  EXPECT_EQ(console.CursorColumn(), 6);

  screen.Type("ab\x1b");
  // Esc ends the text line with false and sets the latch.
  EXPECT_FALSE(ReadTextLine(program, line));
  EXPECT_TRUE(program.keyboard.EscLatch);
}

}  // namespace
}  // namespace pellin::testing
