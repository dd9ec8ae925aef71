// The terminal console with pipes and /dev/null in place of a terminal: its
// grid, its input path and its end of input. What a terminal shows is
// checked end to end in tests/e2e.
#include "platform/terminal_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/memory_console.h"
#include "platform/stop_request.h"

namespace pellin::testing {
namespace {

// A console whose keyboard is a pipe the test writes into and whose screen
// is /dev/null.
class PipeConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearStopRequest();
    ASSERT_EQ(pipe(keyboard_), 0);
    screen_fd_ = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(screen_fd_, 0);
  }
  void TearDown() override {
    console_.reset();
    if (keyboard_[0] >= 0) close(keyboard_[0]);
    if (keyboard_[1] >= 0) close(keyboard_[1]);
    close(screen_fd_);
    ClearStopRequest();
  }

  TerminalConsole& Open(const std::string& term = "xterm-256color", int esc_delay_ms = 50,
                        int64_t look_every_ms = TerminalOptions{}.look_every_ms) {
    TerminalOptions options;
    options.input_fd = keyboard_[0];
    options.output_fd = screen_fd_;
    options.term = term;
    options.rows = 25;
    options.columns = 80;
    options.esc_delay_ms = esc_delay_ms;
    options.look_every_ms = look_every_ms;
    console_ = std::make_unique<TerminalConsole>(options);
    return *console_;
  }

  void Type(const std::string& bytes) {
    ASSERT_EQ(write(keyboard_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void CloseKeyboard() {
    close(keyboard_[1]);
    keyboard_[1] = -1;
  }

  std::vector<InputEvent> TakeAll() {
    std::vector<InputEvent> events;
    const size_t count = console_->EventCount();
    for (size_t i = 0; i < count; ++i) events.push_back(console_->PeekEvent(i));
    console_->DropEvents(count);
    return events;
  }

  int keyboard_[2] = {-1, -1};
  int screen_fd_ = -1;
  std::unique_ptr<TerminalConsole> console_;
};

InputEvent K(uint16_t virtual_key, uint8_t ch, uint8_t mods = 0) {
  return {InputEvent::Kind::Key, true, virtual_key, ch, mods};
}

TEST_F(PipeConsole, TypedBytesBecomeKeyEvents) {
  TerminalConsole& console = Open();
  EXPECT_EQ(console.EventCount(), 0u);
  Type("\x1b[1;5Aq\xc3\xa4\r");
  // As the program does: it waits for input, and the wait finds them.
  SystemClock().WaitForInput(10'000, {&console});
  const std::vector<InputEvent> expected = {K(vk::kUp, 0, kModCtrl), K('Q', 'q'),
                                            K(vk::kPacket, 0x84), K(vk::kEnter, 13)};
  EXPECT_EQ(TakeAll(), expected);
  EXPECT_EQ(console.EventCount(), 0u);
  EXPECT_FALSE(console.InputFailed());
  EXPECT_EQ(console.WaitOn(), keyboard_[0]);
}

TEST_F(PipeConsole, LoneEscWaitsForItsDelayThenWakesTheWait) {
  TerminalConsole& console = Open("xterm-256color", 40);
  EXPECT_EQ(console.RecheckWithinMs(), -1);
  Type("\x1b");
  EXPECT_EQ(console.EventCount(), 0u);
  const int64_t recheck = console.RecheckWithinMs();
  EXPECT_GE(recheck, 0);
  EXPECT_LE(recheck, 40);

  // The wait has no limit of its own: only the console's recheck can end
  // it. Should it not, a watchdog interrupts it and the test fails.
  std::atomic<bool> done{false};
  const pthread_t waiting_thread = pthread_self();
  std::thread watchdog([&] {
    for (int i = 0; i < 500 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) pthread_kill(waiting_thread, SIGINT);  // the console turns it into a stop request
  });
  SystemClock clock;
  clock.WaitForInput(-1, {&console});
  done = true;
  watchdog.join();
  EXPECT_FALSE(StopRequested()) << "the wait did not end by itself";
  EXPECT_EQ(TakeAll(), std::vector<InputEvent>{K(vk::kEscape, 27)});
  EXPECT_EQ(console.RecheckWithinMs(), -1);
}

// An input source that, when the wait asks it for input, has the stop
// signal arrive right then: after the wait looked at the stop flag and
// before it blocks.
class SignalWhileLooking final : public InputSource {
 public:
  bool InputReady() override {
    if (armed_) {
      armed_ = false;
      pthread_kill(pthread_self(), SIGTERM);  // the console turns it into a stop request
    }
    return false;
  }
  void Arm() { armed_ = true; }

 private:
  bool armed_ = false;
};

// A stop signal can land at any moment of a wait: just before it, while it
// looks at its inputs, or at any point while it blocks. However it lands,
// the wait must end at once. (One that landed between the look and the
// block used to be seen only at the next key or time-out: a technician's
// kill, or a closing ssh session, left the tool and its test running.)
// Hundreds of moments, for both kinds of wait the program has: a wait for
// input and a plain sleep.
TEST_F(PipeConsole, AStopSignalAtAnyMomentEndsTheWaitAtOnce) {
  Open();
  SystemClock clock;
  SignalWhileLooking port;
  // Far beyond the second allowed: a wait that misses its signal shows as a
  // slow round, and the test still ends.
  constexpr int64_t kWaitMs = 1500;
  constexpr auto kAllowed = std::chrono::seconds(1);
  enum Moment { kJustBefore, kWhileLooking, kWhileBlocked };
  const char* const moment_names[] = {"just before", "while looking", "while blocked"};

  // Sends the signal for the blocked rounds, after a delay that sweeps the
  // first three milliseconds of the wait in 10 us steps.
  const pthread_t waiter = pthread_self();
  std::atomic<int64_t> fire_after_us{-1};
  std::atomic<bool> finished{false};
  std::thread signaller([&] {
    while (!finished.load()) {
      const int64_t delay = fire_after_us.exchange(-1);
      if (delay < 0) continue;
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(delay);
      while (std::chrono::steady_clock::now() < until) {
      }
      pthread_kill(waiter, SIGTERM);
    }
  });

  std::string slow;
  int rounds = 0;
  for (int step = 0; step < 300; ++step) {
    for (bool sleep : {false, true}) {
      const Moment moment = step % 10 == 0             ? kJustBefore
                            : step % 10 == 1 && !sleep ? kWhileLooking
                                                       : kWhileBlocked;
      ClearStopRequest();
      const auto start = std::chrono::steady_clock::now();
      if (moment == kJustBefore) pthread_kill(waiter, SIGTERM);
      if (moment == kWhileLooking) port.Arm();
      if (moment == kWhileBlocked) fire_after_us.store(step * 10);
      if (sleep) {
        clock.Sleep(kWaitMs);
      } else {
        clock.WaitForInput(kWaitMs, {console_.get(), &port});
      }
      const auto took = std::chrono::steady_clock::now() - start;
      ++rounds;
      // Nothing but the stop can end either wait before its time.
      if (took > kAllowed || !StopRequested()) {
        slow +=
            std::string("\n  ") + (sleep ? "sleep" : "wait for input") + ", signal " +
            moment_names[moment] +
            (moment == kWhileBlocked ? " (" + std::to_string(step * 10) + " us)" : "") + ": " +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
            " ms";
      }
      // The blocked round's signal has been handled before the next round
      // clears the flag: the wait ended on it.
      while (fire_after_us.load() >= 0) {
      }
    }
  }
  finished.store(true);
  signaller.join();
  EXPECT_EQ(rounds, 600);
  EXPECT_EQ(slow, "") << "waits that did not end within a second of their stop signal:";
}

// A key check between two steps of the program's work asks the terminal
// only when something can have come since it last asked: after a wait that
// found it readable, while a key sequence is incomplete, or once the last
// answer has grown old. Here no answer grows old, which shows the looks
// that were spared; the keys all come all the same, in their order, and so
// does a hang-up.
TEST_F(PipeConsole, AKeyCheckAsksTheTerminalOnlyWhenSomethingCanHaveCome) {
  constexpr int64_t kNever = int64_t{1} << 40;
  TerminalConsole& console = Open("xterm-256color", 600'000, kNever);
  SystemClock clock;
  EXPECT_EQ(console.EventCount(), 0u);  // the first look asks
  Type("ab");
  EXPECT_EQ(console.EventCount(), 0u) << "a look right after one that found nothing asked again";
  clock.WaitForInput(10'000, {&console});  // found the terminal readable
  EXPECT_EQ(TakeAll(), (std::vector<InputEvent>{K('A', 'a'), K('B', 'b')}));

  clock.WaitForInput(1, {&console});  // ended with nothing there: that stands too
  Type("c\x1b");
  EXPECT_EQ(console.EventCount(), 0u);
  clock.WaitForInput(10'000, {&console});
  EXPECT_EQ(TakeAll(), std::vector<InputEvent>{K('C', 'c')});
  // The Esc may start a sequence: until it is complete, every look asks.
  Type("[A");
  EXPECT_EQ(TakeAll(), std::vector<InputEvent>{K(vk::kUp, 0)});

  CloseKeyboard();
  EXPECT_EQ(console.EventCount(), 0u);
  EXPECT_FALSE(console.InputFailed());
  clock.WaitForInput(10'000, {&console});  // a hang-up ends a wait as input does
  EXPECT_EQ(console.EventCount(), 0u);
  EXPECT_TRUE(console.InputFailed());
}

TEST_F(PipeConsole, EscFollowedInTimeIsASequence) {
  // A delay no stall of a busy machine can outlast between the two writes;
  // the test never waits for it.
  TerminalConsole& console = Open("xterm-256color", 600'000);
  Type("\x1b");
  EXPECT_EQ(console.EventCount(), 0u);
  Type("OP");
  EXPECT_EQ(TakeAll(), std::vector<InputEvent>{K(vk::kF1, 0)});
}

TEST_F(PipeConsole, EndOfInputIsAHangUp) {
  TerminalConsole& console = Open();
  Type("x");
  CloseKeyboard();
  EXPECT_EQ(TakeAll(), std::vector<InputEvent>{K('X', 'x')});
  EXPECT_TRUE(console.InputFailed());
  EXPECT_TRUE(StopRequested());
  EXPECT_EQ(StopReason(), SIGHUP);
  // The program reads the request through its clock.
  EXPECT_TRUE(SystemClock().StopRequested());
}

TEST_F(PipeConsole, OnlyOneAtATime) {
  Open();
  TerminalOptions options;
  options.input_fd = keyboard_[0];
  options.output_fd = screen_fd_;
  options.term = "xterm-256color";
  EXPECT_THROW(TerminalConsole second(options), std::logic_error);
}

TEST_F(PipeConsole, UnknownTerminalIsRefused) {
  // In a child process: ncurses keeps (and the leak checker reports) a
  // little memory from a terminal type it could not find, which is of no
  // consequence to a program that then ends, as ours does.
  EXPECT_EXIT(
      {
        TerminalOptions options;
        options.input_fd = keyboard_[0];
        options.output_fd = screen_fd_;
        options.term = "no-such-terminal-type";
        bool refused = false;
        try {
          TerminalConsole console(options);
        } catch (const std::runtime_error&) {
          refused = true;
        }
        // And it left nothing behind that would stop the next one.
        options.term = "xterm-256color";
        bool next_opened = false;
        try {
          TerminalConsole console(options);
          next_opened = true;
        } catch (const std::exception&) {
        }
        _exit(refused && next_opened ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(PipeConsole, ColourDepthFollowsTheTerminal) {
  const struct {
    const char* term;
    int depth;
  } cases[] = {{"xterm-256color", 16}, {"tmux-256color", 16}, {"rxvt-unicode-256color", 16},
               {"xterm", 8},           {"linux", 8},          {"screen", 8},
               {"vt100", 0},           {"xterm-mono", 0}};
  for (const auto& c : cases) {
    console_.reset();
    EXPECT_EQ(Open(c.term).ColourDepth(), c.depth) << c.term;
  }
}

TEST_F(PipeConsole, GridFollowsTheMemoryConsole) {
  // The same operations on the memory console, the test twin, leave the
  // same screen, including those that reach past the edges.
  TerminalConsole& console = Open();
  MemoryConsole twin(80, 25, 0x07);
  ASSERT_EQ(console.Width(), 80);
  ASSERT_EQ(console.Height(), 25);
  std::mt19937 random(7);
  auto pick = [&](int low, int high) {
    return low + static_cast<int>(random() % static_cast<unsigned>(high - low + 1));
  };
  for (int step = 0; step < 400; ++step) {
    const Cell cell{static_cast<uint8_t>(random()), static_cast<uint8_t>(random())};
    switch (step % 4) {
      case 0: {
        std::vector<Cell> cells(static_cast<size_t>(pick(1, 100)), cell);
        for (Cell& c : cells) c.ch = static_cast<uint8_t>(random());
        const int x = pick(-20, 85), y = pick(-2, 26);
        console.WriteCells(x, y, cells);
        twin.WriteCells(x, y, cells);
        break;
      }
      case 1: {
        const int x = pick(-5, 85), y = pick(-1, 26), count = pick(0, 300);
        console.Fill(x, y, count, cell);
        twin.Fill(x, y, count, cell);
        break;
      }
      case 2: {
        const int left = pick(-2, 79), top = pick(-2, 24);
        const int right = pick(left, 82), bottom = pick(top, 27);
        console.ScrollUp(left, top, right, bottom, cell);
        twin.ScrollUp(left, top, right, bottom, cell);
        break;
      }
      default: {
        const int x = pick(-5, 90), y = pick(-5, 30);
        console.SetCursor(x, y);
        twin.SetCursor(x, y);
        console.Flush();
        EXPECT_EQ(console.CursorX(), twin.CursorX());
        EXPECT_EQ(console.CursorY(), twin.CursorY());
        break;
      }
    }
  }
  int differing = 0;
  for (int y = 0; y < 25; ++y) {
    for (int x = 0; x < 80; ++x) differing += !(console.At(x, y) == twin.At(x, y));
  }
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(console.StartAttribute(), 0x07);
}

// A screen that is a socket keeping each write a message of its own, so
// that the writes the console makes can be counted, and a keyboard nobody
// types on.
class SocketScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearStopRequest();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, screen_), 0);
    ASSERT_EQ(pipe2(keyboard_, O_CLOEXEC), 0);
  }
  void TearDown() override {
    for (int fd : {screen_[0], screen_[1], keyboard_[0], keyboard_[1]}) {
      if (fd >= 0) close(fd);
    }
    ClearStopRequest();
  }
  // An 80 x 25 xterm that lets out what was drawn only when asked.
  TerminalOptions Options() const {
    TerminalOptions options;
    options.input_fd = keyboard_[0];
    options.output_fd = screen_[0];
    options.term = "xterm-256color";
    options.rows = 25;
    options.columns = 80;
    options.hold_limit_ms = int64_t{1} << 40;  // only a wait lets it out
    return options;
  }
  // What has come out since the last call: the texts, and in how many writes.
  int Written(std::string& text) {
    int writes = 0;
    char buffer[1 << 16];
    for (ssize_t n; (n = recv(screen_[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
      text.append(buffer, static_cast<size_t>(n));
      ++writes;
    }
    return writes;
  }
  int Writes() {
    std::string ignored;
    return Written(ignored);
  }

 private:
  int screen_[2] = {-1, -1}, keyboard_[2] = {-1, -1};
};

// What a screen draws piece by piece reaches the terminal in one write, when
// the program is about to wait; drawn again as it stands, it sends nothing.
TEST_F(SocketScreen, GoesOutInOneWriteWhenTheProgramWaits) {
  auto draw = [](TerminalConsole& console, int x, int y, std::string_view text) {
    std::vector<Cell> cells;
    for (char c : text) cells.push_back({static_cast<uint8_t>(c), 0x1E});
    console.WriteCells(x, y, cells);
    console.SetCursor(x + static_cast<int>(text.size()), y);
    console.Flush();  // as at the end of every console operation
  };
  TerminalConsole console(Options());
  SystemClock clock;
  clock.SetBeforeBlocking([&console](int64_t wait_ms) { console.PresentBeforeWait(wait_ms); });
  std::string text;
  Written(text);

  const struct {
    const char* what;
    std::vector<std::pair<int, std::string>> pieces;  // row, text at column 5
    int writes;
  } rounds[] = {
      {"a screen of pieces", {{2, "Monitor"}, {3, "Flags"}, {10, "Ready"}, {12, "1915"}}, 1},
      {"the same again", {{2, "Monitor"}, {3, "Flags"}, {10, "Ready"}, {12, "1915"}}, 0},
      {"one value changed", {{2, "Monitor"}, {3, "Flags"}, {10, "Ready"}, {12, "2204"}}, 1},
  };
  for (const auto& round : rounds) {
    for (const auto& [row, piece] : round.pieces) draw(console, 5, row, piece);
    EXPECT_EQ(Writes(), 0) << round.what << ": sent before the wait";
    clock.Sleep(1);
    text.clear();
    EXPECT_EQ(Written(text), round.writes) << round.what;
    if (round.writes > 0) {
      EXPECT_NE(text.find(round.pieces.back().second), std::string::npos) << round.what;
    }
  }
}

// A cursor that has only moved (a screen reading the PLC draws here and
// there, waiting a few milliseconds for each reply) is not worth an update
// of the terminal at every short wait; it goes out with the next drawing,
// before a wait that could outlast its lag, or before a wait for a key.
TEST_F(SocketScreen, AMovedCursorWaitsOnlyThroughShortWaits) {
  constexpr int64_t kLag = int64_t{1} << 30;  // no test lasts that long
  TerminalOptions options = Options();
  options.cursor_lag_ms = kLag;
  TerminalConsole console(options);
  console.Present();
  Writes();

  const Cell drawn[] = {{'1', 0x1E}};
  const struct {
    const char* what;
    int x, y;
    bool draw;
    int64_t wait_ms;
    int writes;
  } steps[] = {
      {"moved, a reply's wait", 10, 5, false, 50, 0},
      {"moved on, another", 20, 7, false, 50, 0},
      {"a wait that could outlast the lag", 20, 7, false, kLag, 1},
      {"moved, a wait for a key", 30, 9, false, -1, 1},
      {"moved and drawn, a reply's wait", 40, 11, true, 50, 1},
      {"moved, then back where it is shown", 40, 11, false, -1, 0},
  };
  for (const auto& step : steps) {
    if (step.x == 40 && !step.draw) console.SetCursor(1, 1);
    if (step.draw) console.WriteCells(step.x - 1, step.y, drawn);
    console.SetCursor(step.x, step.y);
    console.PresentBeforeWait(step.wait_ms);
    EXPECT_EQ(Writes(), step.writes) << step.what;
  }
}

TEST(TerminalTitle, SanitizedForTheTerminal) {
  const struct {
    std::string title;
    std::string shown;
  } cases[] = {
      {"Pellin", "Pellin"},
      {"a\x1b]0;evil\x07z", "a]0;evilz"},
      {"tab\there\r\n", "tabhere"},
      {"del\x7f", "del"},
      {"\x84\x94\x81", "äöü"},
      {"\x9b"
       "31m",
       "¢31m"},
      {"\xb3\xdb", "│█"},
      {std::string("nul\0byte", 8), "nulbyte"},
  };
  for (const auto& c : cases) EXPECT_EQ(TerminalConsole::SanitizedTitle(c.title), c.shown);
}

TEST(TerminalTitle, TerminalsThatShowOne) {
  const struct {
    const char* term;
    bool has_title;
  } cases[] = {{"xterm", true},         {"xterm-256color", true},
               {"screen.xterm", true},  {"screen-256color", true},
               {"tmux-256color", true}, {"rxvt-unicode", true},
               {"vte-256color", true},  {"linux", false},
               {"vt100", false},        {"dumb", false}};
  for (const auto& c : cases)
    EXPECT_EQ(TerminalConsole::TermNameHasTitle(c.term), c.has_title) << c.term;
}

}  // namespace
}  // namespace pellin::testing
