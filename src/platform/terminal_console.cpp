#include "platform/terminal_console.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "platform/code_pages.h"
#include "platform/stop_request.h"
#include "platform/termios_serial.h"

// Last: curses defines macros with common names.
#include <curses.h>

namespace pellin {
namespace {

// ---------------------------------------------------------------------------
// What the signal handlers may touch. Everything here is prepared while the
// console is built, so that a handler needs nothing but write(2),
// tcsetattr(3), sigaction(2) and raise(3).

std::atomic<bool> g_console_exists{false};

// xterm's window operations 22 and 23: save the title on the terminal's
// title stack, and restore it from there.
constexpr char kPushTitle[] = "\x1b[22;0t";
constexpr char kPopTitle[] = "\x1b[23;0t";
// Set while the terminal is in the program's mode and would need restoring.
std::atomic<bool> g_restore_armed{false};
std::atomic<bool> g_resized{false};
static_assert(std::atomic<bool>::is_always_lock_free);

int g_termios_fd = -1;
struct termios g_saved_termios {};
int g_reset_fd = -1;
char g_reset_bytes[512];
size_t g_reset_length = 0;

constexpr int kStopSignals[] = {SIGTERM, SIGHUP, SIGINT};
// Every other signal whose default action ends the process (SIGKILL and
// SIGSTOP aside, which nobody can catch): the terminal is restored, then the
// signal takes its course. The real-time signals, which end the process
// too, are added at run time (SIGRTMIN is not a constant).
// The crashes are always caught, even where they were ignored before.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kFatalSignals[] = {SIGTRAP, SIGUSR1,   SIGUSR2, SIGPIPE, SIGALRM, SIGSTKFLT, SIGXCPU,
                                 SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
struct sigaction g_previous_actions[NSIG];
// Whether our handler is installed for the signal, so that exactly those
// get their previous actions back.
bool g_handled[NSIG];

std::terminate_handler g_previous_terminate = nullptr;

alignas(16) char g_alternate_stack[64 * 1024];
bool g_alternate_stack_installed = false;

void WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
}

// Leaves the terminal as the program found it. Async-signal-safe; does its
// work once.
void RestoreTerminalForExit() noexcept {
  if (!g_restore_armed.exchange(false)) return;
  const int saved_errno = errno;
  if (g_reset_fd >= 0) WriteAll(g_reset_fd, g_reset_bytes, g_reset_length);
  if (g_termios_fd >= 0) tcsetattr(g_termios_fd, TCSANOW, &g_saved_termios);
  ReleaseExclusivePorts();
  errno = saved_errno;
}

// Both raise their flag, then write to the wake pipe, so that a wait that
// looked at the flags just before the signal still wakes up.
extern "C" void OnStopSignal(int signal_number) {
  const int saved_errno = errno;
  RequestStop(signal_number);
  errno = saved_errno;
}

extern "C" void OnWindowChange(int) {
  g_resized.store(true);
  Wake();
}

extern "C" void OnFatalSignal(int signal_number);

// Ctrl+\ is how a person stops a program from the keyboard: the first one
// ends the program in order, like SIGTERM (a test writes its histogram and
// summary). A program that does not end on its own is still left the way
// out it always had: the next SIGQUIT is fatal, with its core dump.
extern "C" void OnQuitSignal(int signal_number) {
  if (!StopRequested()) {
    OnStopSignal(signal_number);
    return;
  }
  OnFatalSignal(signal_number);
}

extern "C" void OnFatalSignal(int signal_number) {
  RestoreTerminalForExit();
  // The signal is blocked while this runs: raised again, it is delivered on
  // return to what handled it before us (normally the default action: the
  // process ends, with a core dump where one is due). A fault, on return,
  // simply happens again.
  struct sigaction next = g_previous_actions[signal_number];
  if (next.sa_handler == SIG_IGN) {
    next = {};
    next.sa_handler = SIG_DFL;
  }
  sigaction(signal_number, &next, nullptr);
  raise(signal_number);
}

void OnTerminate() {
  RestoreTerminalForExit();
  // The previous handler reports the exception, now on a readable screen.
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

void Install(int signal_number, void (*handler)(int), int flags) {
  g_handled[signal_number] = true;
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

// Appends a terminfo string to the prepared reset bytes, without its padding
// marks ("$<5>"), which only tputs would understand.
void AppendCapability(const char* name) {
  const char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return;
  for (const char* p = value; *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      if (end != nullptr) {
        p = end;
        continue;
      }
    }
    if (g_reset_length < sizeof g_reset_bytes) g_reset_bytes[g_reset_length++] = *p;
  }
}

std::string Capability(const char* name) {
  const char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
  return value;
}

int64_t NowMs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// The same clock as the kernel's tick last set it: a few milliseconds
// behind at most, and read without asking the hardware. The key checks
// ask how long ago the terminal was looked at several times for every
// reply the program waits for; for that, and for how long drawing or the
// cursor has been held back, a tick's precision is plenty.
int64_t TickMs() {
  struct timespec ts {};
#ifdef CLOCK_MONOTONIC_COARSE
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0)
#endif
    clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

bool LocaleIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

// ncursesw writes characters in the encoding of LC_CTYPE. The cells hold
// box lines and symbols that only a Unicode terminal shows, so a UTF-8
// locale is taken: the user's own if it is one, else C.UTF-8.
void EnsureUtf8Locale() {
  if (LocaleIsUtf8()) return;
  if (std::setlocale(LC_CTYPE, "") != nullptr && LocaleIsUtf8()) return;
  std::setlocale(LC_CTYPE, "C.UTF-8");
}

// The console's colour numbers (bit 0 blue, bit 1 green, bit 2 red, bit 3
// bright) in curses' numbering (1 red, 2 green, 4 blue, + 8 bright).
short CursesColour(int console_colour) {
  return static_cast<short>(((console_colour & 1) << 2) | (console_colour & 2) |
                            ((console_colour & 4) >> 2) | (console_colour & 8));
}

int DupCloexec(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 3); }

}  // namespace

std::string TerminalConsole::SanitizedTitle(std::string_view title) {
  std::string text;
  for (char c : title) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x20 || byte == 0x7F) continue;
    AppendUtf8(text, Cp437ToUnicode(byte));
  }
  return text;
}

bool TerminalConsole::TermNameHasTitle(std::string_view term) {
  for (std::string_view family : {"xterm", "screen", "tmux", "rxvt", "vte"}) {
    if (term.find(family) != std::string_view::npos) return true;
  }
  return false;
}

TerminalConsole::TerminalConsole() : TerminalConsole(TerminalOptions{}) {}

TerminalConsole::TerminalConsole(const TerminalOptions& options)
    : decoder_(options.esc_delay_ms >= 0 ? options.esc_delay_ms
                                         : KeyDecoder::EscDelayFromEnvironment()) {
  look_every_ms_ = options.look_every_ms;
  hold_limit_ms_ = options.hold_limit_ms;
  cursor_lag_ms_ = options.cursor_lag_ms;
  if (g_console_exists.exchange(true)) {
    throw std::logic_error("only one terminal console can exist at a time");
  }
  input_fd_ = options.input_fd;
  output_fd_ = options.output_fd;
  if (input_fd_ < 0 || output_fd_ < 0) {
    owned_fd_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (owned_fd_ >= 0) {
      input_fd_ = output_fd_ = owned_fd_;
    } else {
      input_fd_ = STDIN_FILENO;
      output_fd_ = STDOUT_FILENO;
    }
  }
  term_ = options.term;
  if (term_.empty() && std::getenv("TERM") != nullptr) term_ = std::getenv("TERM");

  EnsureUtf8Locale();

  // The terminal's own mode, for the way out through a crash.
  g_termios_fd = isatty(output_fd_) ? output_fd_ : isatty(input_fd_) ? input_fd_ : -1;
  if (g_termios_fd >= 0 && tcgetattr(g_termios_fd, &g_saved_termios) != 0) g_termios_fd = -1;

  // ncurses closes nothing of ours: it gets its own descriptors.
  const int out_copy = DupCloexec(output_fd_);
  const int in_copy = DupCloexec(input_fd_);
  out_file_ = out_copy >= 0 ? fdopen(out_copy, "w") : nullptr;
  in_file_ = in_copy >= 0 ? fdopen(in_copy, "r") : nullptr;
  if (out_file_ != nullptr && in_file_ != nullptr && !term_.empty()) {
    // The handlers that were there before ncurses adds its own come back
    // when this console ends.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
      g_handled[signal_number] = false;
      sigaction(signal_number, nullptr, &g_previous_actions[signal_number]);
    }
    screen_ = newterm(term_.c_str(), out_file_, in_file_);
  }
  if (screen_ == nullptr) {
    if (out_file_ != nullptr)
      fclose(out_file_);
    else if (out_copy >= 0)
      close(out_copy);
    if (in_file_ != nullptr)
      fclose(in_file_);
    else if (in_copy >= 0)
      close(in_copy);
    if (owned_fd_ >= 0) close(owned_fd_);
    g_console_exists.store(false);
    throw std::runtime_error("cannot use the terminal (TERM=" + term_ + ")");
  }

  can_place_cursor_ = !Capability("cup").empty();
  raw();
  noecho();
  nonl();
  // Keys are read and decoded here, byte by byte; curses never reads, and
  // must not stop an update to look for typed-ahead keys either.
  keypad(stdscr, FALSE);
  typeahead(-1);
  intrflush(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  idlok(stdscr, TRUE);
  curs_set(1);

  if (options.rows > 0 && options.columns > 0) resizeterm(options.rows, options.columns);
  width_ = std::max(COLS, 1);
  height_ = std::max(LINES, 1);
  cells_.assign(static_cast<size_t>(width_ * height_), Cell{' ', StartAttribute()});

  if (has_colors() && start_color() == OK) {
    // Pair number bg * n + (fg ^ 7): light grey on black, the start
    // attribute, falls on pair 0, which curses clears the screen with and
    // draws as white on black, so a fresh screen already is in the start
    // attribute.
    if (COLORS >= 16 && COLOR_PAIRS >= 256) {
      colour_depth_ = 16;
    } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
      colour_depth_ = 8;
    }
    for (int bg = 0; bg < colour_depth_; ++bg) {
      for (int fg = 0; fg < colour_depth_; ++fg) {
        const int pair = bg * colour_depth_ + (fg ^ 7);
        if (pair != 0) init_pair(static_cast<short>(pair), CursesColour(fg), CursesColour(bg));
      }
    }
  }

  if (TermNameHasTitle(term_)) {
    title_start_ = "\x1b]0;";
    title_end_ = "\x07";
    // The terminal's own title is pushed on its title stack now and popped
    // on the way out, so the store's serial number does not outlive us. A
    // terminal without the stack ignores both.
    WriteAll(output_fd_, kPushTitle, sizeof kPushTitle - 1);
    restore_title_ = true;
  } else if (const std::string start = Capability("tsl"); !start.empty()) {
    title_start_ = start;
    title_end_ = Capability("fsl");
    if (title_end_.empty()) title_end_ = "\x07";
  }

  g_reset_length = 0;
  g_reset_fd = output_fd_;
  AppendCapability("op");
  AppendCapability("sgr0");
  AppendCapability("cnorm");
  AppendCapability("rmcup");
  if (restore_title_) {
    for (const char* c = kPopTitle; *c != '\0'; ++c) {
      if (g_reset_length < sizeof g_reset_bytes) g_reset_bytes[g_reset_length++] = *c;
    }
  }

  // An alternate stack, so that the restore also runs when the stack has
  // overflowed.
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
    stack_t stack{};
    stack.ss_sp = g_alternate_stack;
    stack.ss_size = sizeof g_alternate_stack;
    g_alternate_stack_installed = sigaltstack(&stack, nullptr) == 0;
  }
  g_resized.store(false);
  // The handlers below write to it; it must exist before they can run.
  WakeObject();
  g_restore_armed.store(true);
  for (int signal_number : kStopSignals) Install(signal_number, OnStopSignal, 0);
  Install(SIGQUIT, OnQuitSignal, SA_ONSTACK);
  for (int signal_number : kCrashSignals) Install(signal_number, OnFatalSignal, SA_ONSTACK);
  // A signal the process was told to ignore (SIGPIPE often is) ends
  // nothing, and stays ignored.
  auto installUnlessIgnored = [](int signal_number) {
    if (g_previous_actions[signal_number].sa_handler != SIG_IGN) {
      Install(signal_number, OnFatalSignal, SA_ONSTACK);
    }
  };
  for (int signal_number : kFatalSignals) installUnlessIgnored(signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    installUnlessIgnored(signal_number);
  }
  Install(SIGWINCH, OnWindowChange, SA_RESTART);
  g_previous_terminate = std::set_terminate(OnTerminate);

  last_tick_ms_ = NowMs();
  // Until curses has once come back from endwin it takes itself for a
  // program that only moves the cursor, and sends what it has after every
  // cursor movement of an update: an update would be a write for each
  // place it draws at. Leaving and coming back once, before anything is
  // drawn, makes an update the one write it should be.
  endwin();
  Present();
}

TerminalConsole::~TerminalConsole() {
  // The last screen drawn is shown as it was meant: a terminal without an
  // alternate screen keeps it after the program.
  Present();
  endwin();
  if (restore_title_) WriteAll(output_fd_, kPopTitle, sizeof kPopTitle - 1);
  g_restore_armed.store(false);
  std::set_terminate(g_previous_terminate);
  g_previous_terminate = nullptr;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (g_handled[signal_number])
      sigaction(signal_number, &g_previous_actions[signal_number], nullptr);
    g_handled[signal_number] = false;
  }
  if (g_alternate_stack_installed) {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    g_alternate_stack_installed = false;
  }
  delscreen(screen_);
  fclose(out_file_);
  fclose(in_file_);
  if (owned_fd_ >= 0) close(owned_fd_);
  g_reset_fd = -1;
  g_termios_fd = -1;
  g_console_exists.store(false);
}

void TerminalConsole::Paint(int x, int y, int count) {
  if (y < 0 || y >= std::min(height_, LINES)) return;
  x = std::max(x, 0);
  count = std::min(count, std::min(width_, COLS) - x);
  if (count <= 0) return;
  cchar_t glyphs[256];
  while (count > 0) {
    const int run = std::min(count, 256);
    for (int i = 0; i < run; ++i) {
      const Cell cell = cells_[static_cast<size_t>(y * width_ + x + i)];
      const wchar_t text[2] = {static_cast<wchar_t>(Cp437ToUnicode(cell.ch)), L'\0'};
      const int fg = cell.attr & 0x0F;
      int bg = (cell.attr >> 4) & 0x07;
      attr_t attrs = A_NORMAL;
      int pair = 0;
      if (colour_depth_ == 16) {
        if (cell.attr & 0x80) bg |= 8;
        pair = bg * 16 + (fg ^ 7);
      } else if (colour_depth_ == 8) {
        // Eight colours: the bright foregrounds are the bold ones, and there
        // is no bright background.
        pair = bg * 8 + ((fg & 7) ^ 7);
        if (fg & 8) attrs |= A_BOLD;
      } else {
        if (fg & 8) attrs |= A_BOLD;
        if (bg != 0) attrs |= A_REVERSE;
      }
      setcchar(&glyphs[i], text, attrs, static_cast<short>(pair), nullptr);
    }
    mvadd_wchnstr(y, x, glyphs, run);
    x += run;
    count -= run;
  }
}

void TerminalConsole::Hold() {
  if (held_) return;
  held_ = true;
  held_since_ms_ = TickMs();
}

void TerminalConsole::WriteCells(int x, int y, std::span<const Cell> cells) {
  if (y < 0 || y >= height_) return;
  const int first = std::max(x, 0);
  const int end =
      static_cast<int>(std::min<int64_t>(int64_t{x} + static_cast<int64_t>(cells.size()), width_));
  if (first >= end) return;
  // A screen that rewrites what it already shows (a panel refreshed with the
  // same values) changes nothing here and sends nothing.
  bool changed = false;
  for (int i = first; i < end; ++i) {
    Cell& cell = cells_[static_cast<size_t>(y * width_ + i)];
    const Cell& given = cells[static_cast<size_t>(i - x)];
    if (cell == given) continue;
    cell = given;
    changed = true;
  }
  if (!changed) return;
  Paint(first, y, end - first);
  Hold();
}

void TerminalConsole::ScrollUp(int left, int top, int right, int bottom, Cell fill) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, width_ - 1);
  bottom = std::min(bottom, height_ - 1);
  if (left > right || top > bottom) return;
  for (int y = top; y <= bottom; ++y) {
    bool changed = false;
    for (int x = left; x <= right; ++x) {
      Cell& cell = cells_[static_cast<size_t>(y * width_ + x)];
      const Cell moved = y < bottom ? cells_[static_cast<size_t>((y + 1) * width_ + x)] : fill;
      if (cell == moved) continue;
      cell = moved;
      changed = true;
    }
    if (!changed) continue;
    Paint(left, y, right - left + 1);
    Hold();
  }
}

void TerminalConsole::Fill(int x, int y, int count, Cell fill) {
  const int64_t size = int64_t{width_} * height_;
  int64_t index = int64_t{y} * width_ + x;
  int64_t end = std::min(index + std::max(count, 0), size);
  index = std::max<int64_t>(index, 0);
  while (index < end) {
    const int row = static_cast<int>(index / width_);
    const int column = static_cast<int>(index % width_);
    const int run = static_cast<int>(std::min<int64_t>(end - index, width_ - column));
    const auto from = cells_.begin() + index;
    if (std::any_of(from, from + run, [fill](const Cell& cell) { return !(cell == fill); })) {
      std::fill_n(from, run, fill);
      Paint(column, row, run);
      Hold();
    }
    index += run;
  }
}

void TerminalConsole::SetCursor(int x, int y) {
  cursor_x_ = std::clamp(x, 0, width_ - 1);
  cursor_y_ = std::clamp(y, 0, height_ - 1);
}

void TerminalConsole::Flush() {
  // A program busy for a while without waiting still shows its progress.
  if (held_ && TickMs() - held_since_ms_ >= hold_limit_ms_) Present();
}

void TerminalConsole::Present() {
  if (!held_ && cursor_x_ == shown_x_ && cursor_y_ == shown_y_) return;
  wmove(stdscr, std::min(cursor_y_, LINES - 1), std::min(cursor_x_, COLS - 1));
  wnoutrefresh(stdscr);
  doupdate();
  held_ = false;
  shown_x_ = cursor_x_;
  shown_y_ = cursor_y_;
  cursor_moved_ms_ = -1;
}

void TerminalConsole::PresentBeforeWait(int64_t wait_ms) {
  if (held_) {
    Present();
    return;
  }
  if (cursor_x_ == shown_x_ && cursor_y_ == shown_y_) {
    cursor_moved_ms_ = -1;
    return;
  }
  // Only the cursor has moved. A screen that reads the PLC moves it from
  // place to place as it draws, and waits a few milliseconds for each reply
  // on the way: sending every stop costs a whole update of the terminal
  // (curses compares every line) for a cursor that is about to move on.
  // So a short wait leaves it, until it has lagged as long as it may or the
  // wait could outlast that: a wait for a key, a sleep, shows it at once.
  const int64_t now = TickMs();
  if (cursor_moved_ms_ < 0) cursor_moved_ms_ = now;
  if (wait_ms < 0 || now - cursor_moved_ms_ + wait_ms >= cursor_lag_ms_) Present();
}

void TerminalConsole::Tone(int, int) {
  // A terminal has one sound, the bell; it sounds after what was drawn
  // before it.
  Present();
  beep();
}

void TerminalConsole::SetTitle(std::string_view title) {
  if (title_start_.empty()) return;
  // Everything curses had to send is out after an update, so this cannot
  // land in the middle of one of its sequences.
  Present();
  const std::string sequence = title_start_ + SanitizedTitle(title) + title_end_;
  WriteAll(output_fd_, sequence.data(), sequence.size());
}

bool TerminalConsole::MustLook() const {
  return look_again_ || decoder_.Pending() || TickMs() - looked_at_ms_ >= look_every_ms_;
}

void TerminalConsole::WaitSaw(bool ready) {
  if (ready) {
    look_again_ = true;
  } else {
    // Nothing was there when the wait ended: the looks of the next few
    // milliseconds may take that for their answer.
    look_again_ = false;
    looked_at_ms_ = TickMs();
  }
}

void TerminalConsole::ReadInput() {
  char buffer[4096];
  bool fed = false;
  bool drained = false;
  for (int round = 0; round < 16; ++round) {
    // poll first: the descriptor may be shared with the shell, and is left
    // blocking as the shell expects it.
    struct pollfd ready {
      input_fd_, POLLIN, 0
    };
    const int rc = poll(&ready, 1, 0);
    if (rc < 0 && errno == EINTR) continue;
    drained = rc == 0;
    if (rc <= 0) break;
    if (ready.revents & POLLNVAL) {
      input_failed_ = true;
      break;
    }
    const ssize_t n = read(input_fd_, buffer, sizeof buffer);
    if (n > 0) {
      decoder_.Feed(std::string_view(buffer, static_cast<size_t>(n)));
      fed = true;
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // End of file or EIO: the terminal has hung up, and no key can come.
    input_failed_ = true;
    break;
  }
  if (input_failed_) RequestStop(SIGHUP);
  const int64_t now = NowMs();
  if (!fed) decoder_.Elapse(now - last_tick_ms_);
  last_tick_ms_ = now;
  look_again_ = !drained;
  if (drained) looked_at_ms_ = TickMs();
}

void TerminalConsole::TakeResize() {
  // The wake pipe is the waits' to drain: taking its bytes here could take
  // the one a stop signal wrote after the wait looked at the stop flag.
  // A plain look first: the exchange is a locked instruction, and this is
  // asked at every key check.
  if (!g_resized.load(std::memory_order_relaxed) || !g_resized.exchange(false)) return;
  struct winsize size {};
  if (ioctl(output_fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    resizeterm(size.ws_row, size.ws_col);
  }
  Repaint();
  events_.push_back(InputEvent{InputEvent::Kind::Other, true, 0, 0, 0});
}

void TerminalConsole::Repaint() {
  // The program's screen keeps its size; what fits is drawn again in full,
  // since the terminal may have rewrapped or cleared what it showed.
  for (int y = 0; y < height_; ++y) Paint(0, y, width_);
  clearok(curscr, TRUE);
  Hold();
  Present();
}

size_t TerminalConsole::EventCount() {
  TakeResize();
  if (input_failed_) {
    decoder_.Elapse(NowMs() - last_tick_ms_);
    last_tick_ms_ = NowMs();
  } else if (MustLook()) {
    ReadInput();
  }
  // Asked several times for every reply the program waits for: nothing is
  // moved when nothing has been decoded.
  if (decoder_.HasEvents()) {
    for (const InputEvent& event : decoder_.TakeEvents()) events_.push_back(event);
  }
  return events_.size();
}

void TerminalConsole::DropEvents(size_t count) {
  events_.erase(events_.begin(),
                events_.begin() + static_cast<std::ptrdiff_t>(std::min(count, events_.size())));
}

int64_t TerminalConsole::RecheckWithinMs() const {
  const int64_t left = decoder_.MsUntilTimeout();
  if (left < 0) return -1;
  return std::max<int64_t>(0, left - (NowMs() - last_tick_ms_));
}

}  // namespace pellin
