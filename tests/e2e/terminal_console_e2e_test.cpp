// The terminal console in a terminal emulator: what a person at an xterm
// sees and types, and that the terminal is usable again however the program
// ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <string>

#include "platform/code_pages.h"
#include "support/child_signal.h"
#include "support/printable.h"
#include "support/tool_session.h"
#include "support/vterm_terminal.h"

namespace pellin::testing {
namespace {

using std::chrono::milliseconds;
constexpr milliseconds kPatience{5000};

class Probe : public ::testing::Test {
 protected:
  Probe() : terminal({CONSOLE_PROBE}) {}

  void SetUp() override {
    ASSERT_TRUE(terminal.WaitForText("keys:", kPatience)) << terminal.Screen();
  }

  // The row of key codes, from "keys:" on.
  std::string Keys() const {
    const std::string row = terminal.Row(3);
    return row.rfind("keys:", 0) == 0 ? row.substr(5) : "(no key row) " + row;
  }

  bool WaitForKeys(const std::string& codes) {
    return terminal.WaitUntil([&] { return Keys() == codes; }, kPatience);
  }

  VtermTerminal terminal;
};

TEST_F(Probe, ShowsColoursGlyphsTitleAndBell) {
  EXPECT_EQ(terminal.Row(0), "COLOUR LINE");
  for (int column = 0; column < 11; ++column) {
    // Yellow (bright brown) on blue, in the terminal's palette numbering.
    EXPECT_TRUE(terminal.IsPaletteColour(terminal.Foreground(column, 0), 11)) << column;
    EXPECT_TRUE(terminal.IsPaletteColour(terminal.Background(column, 0), 4)) << column;
  }
  // Light grey on black, the start attribute, whatever the terminal's own
  // default colours are.
  for (int row : {1, 3, 24}) {
    EXPECT_TRUE(terminal.IsPaletteColour(terminal.Foreground(0, row), 7)) << row;
    EXPECT_TRUE(terminal.IsPaletteColour(terminal.Background(0, row), 0)) << row;
  }

  // Bit 7: a bright background, where the terminal has sixteen colours.
  EXPECT_EQ(terminal.Row(2), "BRIGHT");
  EXPECT_TRUE(terminal.IsPaletteColour(terminal.Foreground(0, 2), 15));
  EXPECT_TRUE(terminal.IsPaletteColour(terminal.Background(0, 2), 12));
  EXPECT_FALSE(terminal.Bold(0, 0));

  EXPECT_EQ(terminal.Row(1), "glyphs:│█☺←¢⌂ |");
  EXPECT_EQ(terminal.CharAt(7, 1), U'│');
  EXPECT_EQ(terminal.CharAt(8, 1), U'█');
  EXPECT_GE(terminal.Bells(), 1);
  EXPECT_EQ(terminal.Title(), "Pellin ]0;evil probe ä");

  // The program owns the screen while it runs.
  EXPECT_TRUE(terminal.AltScreen());
  const auto modes = terminal.Modes();
  ASSERT_TRUE(modes.has_value());
  EXPECT_FALSE(modes->c_lflag & ICANON);
  EXPECT_FALSE(modes->c_lflag & ECHO);
}

TEST_F(Probe, EveryByteShowsItsGlyph) {
  for (int byte = 0; byte < 256; ++byte) {
    EXPECT_EQ(static_cast<uint32_t>(terminal.CharAt(byte % 32, 5 + byte / 32)),
              static_cast<uint32_t>(Cp437ToUnicode(static_cast<uint8_t>(byte))))
        << "byte " << byte;
  }
  // Nothing moved: the row after the table is untouched.
  EXPECT_EQ(terminal.Row(13), "");
}

TEST(ProbeOnEightColours, BrightIsBoldAndThereIsNoTitle) {
  VtermTerminal::Options options;
  options.term = "linux";
  VtermTerminal terminal({CONSOLE_PROBE}, options);
  ASSERT_TRUE(terminal.WaitForText("keys:", kPatience)) << terminal.Screen();
  // Bright yellow is bold brown; bright blue behind "BRIGHT" is plain blue.
  EXPECT_TRUE(terminal.IsPaletteColour(terminal.Foreground(0, 0), 3));
  EXPECT_TRUE(terminal.Bold(0, 0));
  EXPECT_TRUE(terminal.IsPaletteColour(terminal.Background(0, 0), 4));
  EXPECT_TRUE(terminal.IsPaletteColour(terminal.Foreground(0, 2), 7));
  EXPECT_TRUE(terminal.Bold(0, 2));
  EXPECT_TRUE(terminal.IsPaletteColour(terminal.Background(0, 2), 4));
  EXPECT_FALSE(terminal.Bold(0, 1));
  EXPECT_EQ(terminal.Row(1), "glyphs:│█☺←¢⌂ |");
  // The Linux console has no title: nothing is sent for it.
  EXPECT_EQ(terminal.Title(), "");
  terminal.Send("[[A");  // F1 as the Linux console sends it
  EXPECT_TRUE(terminal.WaitUntil([&] { return terminal.Row(3) == "keys:0,59,"; }, kPatience))
      << terminal.Row(3);
}

struct KeyCase {
  const char* name;
  std::string bytes;
  std::string codes;
};

void PrintTo(const KeyCase& key, std::ostream* os) {
  // The name is the test's already.
  *os << Quoted(key.bytes) << " gives \"" << key.codes << "\"";
}

class ProbeKeys : public Probe, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ProbeKeys, KeyArrivesAsItsCodes) {
  const KeyCase& key = GetParam();
  terminal.Send(key.bytes);
  EXPECT_TRUE(WaitForKeys(key.codes)) << Keys();
  // A plain key after it: nothing else came in between.
  terminal.Send("z");
  EXPECT_TRUE(WaitForKeys(key.codes + "122,")) << Keys();
  terminal.Send("q");
  const auto status = terminal.WaitForExit(kPatience);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ProbeKeys,
    ::testing::Values(KeyCase{"Up", "\x1b[A", "0,72,"}, KeyCase{"AltR", "\x1br", "0,19,"},
                      KeyCase{"F1", "\x1bOP", "0,59,"}, KeyCase{"ShiftTab", "\x1b[Z", "0,15,"},
                      KeyCase{"CtrlUp", "\x1b[1;5A", "0,141,"}, KeyCase{"LoneEsc", "\x1b", "27,"},
                      KeyCase{"TypedAUmlaut", "\xc3\xa4", "132,"}, KeyCase{"CtrlC", "\x03", "3,"},
                      KeyCase{"CtrlEnter", "\n", "10,"},
                      KeyCase{"FocusReportIgnored", "\x1b[I", ""}),
    [](const ::testing::TestParamInfo<KeyCase>& param) { return param.param.name; });

TEST_F(Probe, ResizeRedrawsTheScreenAndKeepsItsSize) {
  // The emulator's screen is wiped before the resize, so that only the
  // program's repaint can bring the text back; wiping it after the resize
  // could also wipe a repaint that was quicker than the test.
  terminal.ClearScreen();
  terminal.Resize(20, 60);
  // Drawn again in full, as far as it fits.
  ASSERT_TRUE(terminal.WaitForText("COLOUR LINE", kPatience)) << terminal.Screen();
  EXPECT_TRUE(terminal.WaitForText("keys:", kPatience));
  EXPECT_TRUE(terminal.IsPaletteColour(terminal.Foreground(0, 0), 11));

  EXPECT_EQ(terminal.Screen().find("corner"), std::string::npos);

  // Grown back, the part that did not fit comes back from the program's
  // screen.
  terminal.ClearScreen();
  terminal.Resize(25, 80);
  ASSERT_TRUE(terminal.WaitForText("corner", kPatience)) << terminal.Screen();
  EXPECT_EQ(terminal.Row(24), std::string(69, ' ') + "corner");
  // Bit 7: a bright background, where the terminal has sixteen colours.
  EXPECT_EQ(terminal.Row(2), "BRIGHT");
  EXPECT_TRUE(terminal.IsPaletteColour(terminal.Foreground(0, 2), 15));
  EXPECT_TRUE(terminal.IsPaletteColour(terminal.Background(0, 2), 12));
  EXPECT_FALSE(terminal.Bold(0, 0));

  EXPECT_EQ(terminal.Row(1), "glyphs:│█☺←¢⌂ |");
  terminal.Send("\x1b[A");
  EXPECT_TRUE(WaitForKeys("0,72,")) << Keys();
}

// How the probe is made to end, and how it must have ended.
struct Ending {
  const char* name;
  int signal;  // sent to the probe; 0: the key below is typed
  const char* key;
  int exit_code;  // -1: killed by the signal below
  int killed_by;
};

void PrintTo(const Ending& ending, std::ostream* os) {
  // The name is the test's already.
  if (ending.signal != 0) {
    *os << "SIG" << sigabbrev_np(ending.signal);
  } else {
    *os << "key " << Quoted(ending.key);
  }
  if (ending.exit_code >= 0) {
    *os << ", exits " << ending.exit_code;
  } else {
    *os << ", killed by SIG" << sigabbrev_np(ending.killed_by);
  }
}

class ProbeEnding : public Probe, public ::testing::WithParamInterface<Ending> {};

TEST_P(ProbeEnding, LeavesTheTerminalAsItWas) {
  const Ending& ending = GetParam();
  ASSERT_TRUE(terminal.AltScreen());
  ASSERT_FALSE(terminal.Modes()->c_lflag & ICANON);

  if (ending.signal != 0) {
    ASSERT_TRUE(SignalChild(terminal.Pid(), ending.signal));
  } else {
    terminal.Send(ending.key);
  }
  const auto status = terminal.WaitForExit(kPatience);
  ASSERT_TRUE(status.has_value()) << "the probe did not end";
  if (ending.exit_code >= 0) {
    EXPECT_TRUE(WIFEXITED(*status)) << *status;
    EXPECT_EQ(WEXITSTATUS(*status), ending.exit_code);
  } else if (WIFSIGNALED(*status)) {
    EXPECT_EQ(WTERMSIG(*status), ending.killed_by);
  } else {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's own handler, which ours hands the crash on to, reports
    // it and exits.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0 && WEXITSTATUS(*status) != 2);
#else
    ADD_FAILURE() << "ended normally, status " << *status;
#endif
  }

  ExpectTerminalRestored(terminal, kPatience);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, ProbeEnding,
    ::testing::Values(
        Ending{"Quit", 0, "q", 0, 0}, Ending{"Sigterm", SIGTERM, "", 2, 0},
        Ending{"Sighup", SIGHUP, "", 2, 0}, Ending{"Sigint", SIGINT, "", 2, 0},
        // Ctrl+\ asks the program to stop, as SIGTERM does.
        Ending{"Sigquit", SIGQUIT, "", 2, 0}, Ending{"Sigsegv", SIGSEGV, "", -1, SIGSEGV},
        Ending{"Sigbus", SIGBUS, "", -1, SIGBUS}, Ending{"Sigfpe", SIGFPE, "", -1, SIGFPE},
        Ending{"Sigill", SIGILL, "", -1, SIGILL}, Ending{"Sigabrt", SIGABRT, "", -1, SIGABRT},
        Ending{"UncaughtException", 0, "!", -1, SIGABRT}),
    [](const ::testing::TestParamInfo<Ending>& param) { return param.param.name; });

TEST_F(Probe, HangUpEndsTheProgramThroughItsNormalWay) {
  // The terminal window closes: input ends, and the program gets SIGHUP.
  terminal.HangUp();
  const auto status = terminal.WaitForExit(kPatience);
  ASSERT_TRUE(status.has_value()) << "the probe did not end";
  EXPECT_TRUE(WIFEXITED(*status)) << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 2);
}

}  // namespace
}  // namespace pellin::testing
