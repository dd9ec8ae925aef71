/*
 * Runs a program as a child on a pseudo-terminal and feeds everything it writes through libvterm,
 * so a test can read back the screen text, colours, bold, title, cursor, alternate screen, bells
 * and line modes. The constructor builds the child's arguments and environment before fork, opens
 * the pair, forks, and sets up the emulator with static callback tables that reach this object
 * through the user pointer. Pump reads the master side into the emulator, WaitUntil alternates
 * pumping with checking a condition, and Send writes keys to the master, pumping when it is full.
 * The destructor kills and reaps a child that WaitForExit has not already reaped.
 */
#include "support/vterm_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/code_pages.h"
#include "support/child_signal.h"

extern char** environ;

namespace pellin::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The text before the first '=', or the whole entry when it has none: "TERM=xterm" gives "TERM".
std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

VtermTerminal::VtermTerminal(const std::vector<std::string>& argv)
    : VtermTerminal(argv, Options{}) {}

VtermTerminal::VtermTerminal(const std::vector<std::string>& argv, const Options& options)
    : rows_(options.rows), columns_(options.columns), title_(options.title) {
  if (argv.empty()) throw std::invalid_argument("no program to run");

  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls.
  std::vector<std::string> environment;
  // Overrides replace inherited entries of the same name and are appended after them. With environ
  // holding HOME and TERM=xterm and options.term "vt100", the child gets HOME followed by
  // TERM=vt100. LINES and COLUMNS are always dropped, so the child takes its size from the
  // pseudo-terminal.
  std::vector<std::string> overrides = options.environment;
  if (!options.term.empty()) overrides.push_back("TERM=" + options.term);
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string name = NameOf(*entry);
    if (name == "LINES" || name == "COLUMNS") continue;
    // With no term option the inherited TERM is dropped too, so the child has a TERM only if
    // options.environment gives one.
    if (name == "TERM" && options.term.empty()) continue;
    bool replaced = false;
    for (const std::string& o : overrides) replaced = replaced || NameOf(o) == name;
    if (!replaced) environment.emplace_back(*entry);
  }
  environment.insert(environment.end(), overrides.begin(), overrides.end());
  std::vector<char*> env_pointers;
  for (std::string& e : environment) env_pointers.push_back(e.data());
  env_pointers.push_back(nullptr);
  // A copy because execve needs non-const char pointers and argv is const.
  std::vector<std::string> args = argv;
  std::vector<char*> arg_pointers;
  for (std::string& a : args) arg_pointers.push_back(a.data());
  arg_pointers.push_back(nullptr);

  struct winsize size {};
  size.ws_row = static_cast<unsigned short>(rows_);
  size.ws_col = static_cast<unsigned short>(columns_);
  if (openpty(&master_fd_, &slave_fd_, nullptr, nullptr, &size) != 0) {
    throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
  }
  // Close-on-exec keeps the original descriptors out of the program. The copies that login_tty
  // puts on 0, 1 and 2 come from dup, which clears the flag, so they survive exec.
  fcntl(master_fd_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_fd_, F_SETFD, FD_CLOEXEC);
  // Non-blocking, so Pump can read until the pair is empty and Send sees EAGAIN instead of hanging
  // when the buffer is full.
  fcntl(master_fd_, F_SETFL, fcntl(master_fd_, F_GETFL) | O_NONBLOCK);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    // No core files from the crashes the tests cause on purpose.
    struct rlimit no_core {
      0, 0
    };
    setrlimit(RLIMIT_CORE, &no_core);
    // A clean slate of signal dispositions and mask, whatever the test
    // runner had.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s) {
      if (s != SIGKILL && s != SIGSTOP) signal(s, SIG_DFL);
    }
    // login_tty gives the child a new session with the slave as its controlling terminal and
    // standard streams. Exit code 126 tells a failure here apart from 127 for a failed exec.
    if (login_tty(dup(slave_fd_)) != 0) _exit(126);
    execve(arg_pointers[0], arg_pointers.data(), env_pointers.data());
    _exit(127);
  }

  // Sized like the pseudo-terminal, so the emulator and the program agree on rows and columns.
  vterm_ = vterm_new(rows_, columns_);
  vterm_set_utf8(vterm_, 1);
  vterm_output_set_callback(vterm_, &VtermTerminal::OnOutput, this);
  state_ = vterm_obtain_state(vterm_);
  screen_ = vterm_obtain_screen(vterm_);
  vterm_screen_enable_altscreen(screen_, 1);
  // libvterm has no title stack; xterm's window operations 22 and 23 (save
  // and restore the title) are kept here, as xterm keeps them.
  static const VTermParserCallbacks fallbacks = [] {
    VTermParserCallbacks c{};
    c.csi = [](const char* leader, const long csi_args[], int argcount, const char* /*intermed*/,
               char command,
               void* user) { return OnUnhandledCsi(leader, csi_args, argcount, command, user); };
    return c;
  }();
  vterm_state_set_unrecognised_fallbacks(state_, &fallbacks, this);
  static const VTermScreenCallbacks callbacks = [] {
    VTermScreenCallbacks c{};
    c.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
      return OnTermProp(static_cast<int>(prop), value, user);
    };
    c.bell = [](void* user) { return OnBell(user); };
    return c;
  }();
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  // A hard reset, with the callbacks already installed.
  vterm_screen_reset(screen_, 1);
}

VtermTerminal::~VtermTerminal() {
  // SendToChild leaves a child that has ended alone without a refusal, so this only kills a live
  // one. The blocking waitpid then reaps it either way.
  if (pid_ > 0 && !reaped_) {
    SignalChild(pid_, SIGKILL);
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
  }
  if (master_fd_ >= 0) close(master_fd_);
  if (slave_fd_ >= 0) close(slave_fd_);
  if (vterm_ != nullptr) vterm_free(vterm_);
}

// Returning 1 tells libvterm the property was taken. A null title becomes empty.
int VtermTerminal::OnTermProp(int prop, void* value, void* user) {
  auto* self = static_cast<VtermTerminal*>(user);
  const auto* v = static_cast<const VTermValue*>(value);
  switch (static_cast<VTermProp>(prop)) {
    case VTERM_PROP_TITLE:
      self->title_ = v->string != nullptr ? v->string : "";
      break;
    case VTERM_PROP_ALTSCREEN:
      self->alt_screen_ = v->boolean != 0;
      break;
    case VTERM_PROP_CURSORVISIBLE:
      self->cursor_visible_ = v->boolean != 0;
      break;
    default:
      break;
  }
  return 1;
}

int VtermTerminal::OnUnhandledCsi(const char* leader, const long args[], int argcount, char command,
                                  void* user) {
  auto* self = static_cast<VtermTerminal*>(user);
  // Only a CSI t with no leader is handled. "ESC [ 22 t" pushes the current title and "ESC [ 23 t"
  // pops it back. A 23 on an empty stack, or any other operation, returns 0 as unhandled.
  if (command != 't' || (leader != nullptr && leader[0] != '\0') || argcount < 1) return 0;
  const long operation = CSI_ARG(args[0]);
  if (operation == 22) {
    self->title_stack_.push_back(self->title_);
  } else if (operation == 23 && !self->title_stack_.empty()) {
    self->title_ = self->title_stack_.back();
    self->title_stack_.pop_back();
  } else {
    return 0;
  }
  return 1;
}

int VtermTerminal::OnBell(void* user) {
  ++static_cast<VtermTerminal*>(user)->bells_;
  return 1;
}

void VtermTerminal::OnOutput(const char* bytes, size_t length, void* user) {
  // The emulator's answers to the program's queries go back as input.
  static_cast<VtermTerminal*>(user)->Send(std::string_view(bytes, length));
}

// Loops over partial writes. On EAGAIN the program's pending output is read out, which can let it
// go on to read its input. Any other error, such as the master being closed by HangUp, drops the
// rest silently.
void VtermTerminal::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(master_fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        Pump(std::chrono::milliseconds(1));
        continue;
      }
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// After HangUp there is nothing to read, so this only waits.
void VtermTerminal::Pump(std::chrono::milliseconds wait) {
  if (master_fd_ < 0) {
    std::this_thread::sleep_for(wait);
    return;
  }
  struct pollfd ready {
    master_fd_, POLLIN, 0
  };
  if (poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return;
  char buffer[8192];
  // Reads until the non-blocking read reports EAGAIN, end of file or an error such as EIO once the
  // slave side is gone. Then the damage is flushed so the cell queries reflect every byte taken.
  for (;;) {
    const ssize_t n = read(master_fd_, buffer, sizeof buffer);
    if (n > 0) {
      vterm_input_write(vterm_, buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  vterm_screen_flush_damage(screen_);
}

bool VtermTerminal::WaitUntil(const std::function<bool()>& condition,
                              std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Pumps without waiting before each check, then waits at most 20 ms. A condition that does not
    // depend on output, such as process state, is still checked often: a 50 ms timeout gives about
    // three waits.
    Pump(std::chrono::milliseconds(0));
    if (condition()) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    Pump(std::min(left, std::chrono::milliseconds(20)));
  }
}

bool VtermTerminal::WaitForText(std::string_view text, std::chrono::milliseconds timeout) {
  return WaitUntil([&] { return Screen().find(text) != std::string::npos; }, timeout);
}

// Also requires the child to be asleep in state S with no output left unread, so that text merely
// on screen is not mistaken for a wait for a key.
bool VtermTerminal::WaitForPrompt(std::string_view text, std::chrono::milliseconds timeout) {
  const std::string stat_path = "/proc/" + std::to_string(pid_) + "/stat";
  return WaitUntil(
      [&] {
        if (Screen().find(text) == std::string::npos) return false;
        std::ifstream stat(stat_path);
        std::string line;
        std::getline(stat, line);
        // The state follows the command name, which is in parentheses and
        // may itself hold spaces or parentheses.
        const size_t close = line.rfind(')');
        // For a stat line "123 (a b) S 1 ...", the last ')' is followed by a space and then the
        // state letter.
        if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'S') {
          return false;
        }
        // Asleep with output still unread means asleep in its write to the
        // terminal, still short of its wait for a key.
        pollfd unread{master_fd_, POLLIN, 0};
        return poll(&unread, 1, 0) == 0;
      },
      timeout);
}

// Reaps without blocking inside WaitUntil. Once reaped, later calls return the stored raw wait
// status at once.
std::optional<int> VtermTerminal::WaitForExit(std::chrono::milliseconds timeout) {
  if (!reaped_) {
    const bool ended = WaitUntil(
        [&] {
          if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
          return reaped_;
        },
        timeout);
    if (!ended) return std::nullopt;
  }
  // What it wrote last is still in the pseudo-terminal.
  Pump(std::chrono::milliseconds(0));
  return status_;
}

// Both the emulator and the pseudo-terminal change size. TIOCSWINSZ lets the kernel tell the
// program's foreground group of the change.
void VtermTerminal::Resize(int rows, int columns) {
  rows_ = rows;
  columns_ = columns;
  vterm_set_size(vterm_, rows, columns);
  struct winsize size {};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ioctl(master_fd_, TIOCSWINSZ, &size);
}

// Closing the master is a hang-up for the child. From here Pump only sleeps and Send writes
// nothing.
void VtermTerminal::HangUp() {
  if (master_fd_ >= 0) close(master_fd_);
  master_fd_ = -1;
}

void VtermTerminal::ClearScreen() {
  // Output already sent is taken in first, so it cannot reappear on the cleared screen at the next
  // pump.
  Pump(std::chrono::milliseconds(0));
  // Erase the display and home the cursor, as if the emulator had been
  // told so; modes and colours stay.
  static const char kErase[] = "\x1b[H\x1b[2J";
  vterm_input_write(vterm_, kErase, sizeof kErase - 1);
  vterm_screen_flush_damage(screen_);
}

// Trailing blanks are cut: kept marks the end of the last cell that is neither empty nor a space,
// so "ab  " gives "ab". Empty cells inside the row become spaces, and combining characters follow
// their base.
std::string VtermTerminal::Row(int row) const {
  std::string text;
  size_t kept = 0;
  for (int column = 0; column < columns_; ++column) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
    const uint32_t cp = cell.chars[0];
    if (cp == static_cast<uint32_t>(-1)) continue;  // right half of a wide glyph
    AppendUtf8(text, cp == 0 ? ' ' : cp);
    for (int i = 1; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
      AppendUtf8(text, cell.chars[i]);
    }
    if (cp != 0 && cp != ' ') kept = text.size();
  }
  text.resize(kept);
  return text;
}

// Rows are joined by '\n', with none after the last.
std::string VtermTerminal::Screen() const {
  std::string text;
  for (int row = 0; row < rows_; ++row) {
    if (row > 0) text.push_back('\n');
    text += Row(row);
  }
  return text;
}

// Column first, then row, the reverse of VTermPos.
char32_t VtermTerminal::CharAt(int column, int row) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
  return cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
}

TerminalColour VtermTerminal::Colour(int column, int row, bool foreground) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
  VTermColor colour = foreground ? cell.fg : cell.bg;
  TerminalColour result;
  result.is_default =
      foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour);
  // The index is recorded before the conversion, which rewrites colour as RGB.
  result.indexed = VTERM_COLOR_IS_INDEXED(&colour);
  if (result.indexed) result.index = colour.indexed.idx;
  vterm_screen_convert_color_to_rgb(screen_, &colour);
  result.red = colour.rgb.red;
  result.green = colour.rgb.green;
  result.blue = colour.rgb.blue;
  return result;
}

TerminalColour VtermTerminal::Foreground(int column, int row) const {
  return Colour(column, row, true);
}

TerminalColour VtermTerminal::Background(int column, int row) const {
  return Colour(column, row, false);
}

bool VtermTerminal::Bold(int column, int row) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
  return cell.attrs.bold != 0;
}

// Default colours never match. Indexed colours compare indices, and RGB colours compare with the
// palette entry converted to RGB.
bool VtermTerminal::IsPaletteColour(const TerminalColour& colour, int palette_index) const {
  if (colour.is_default) return false;
  if (colour.indexed) return colour.index == palette_index;
  VTermColor entry{};
  vterm_state_get_palette_color(state_, palette_index, &entry);
  vterm_state_convert_color_to_rgb(state_, &entry);
  return entry.rgb.red == colour.red && entry.rgb.green == colour.green &&
         entry.rgb.blue == colour.blue;
}

// The slave side's modes are the ones the program sets, read here through the descriptor the
// parent keeps open.
std::optional<struct termios> VtermTerminal::Modes() const {
  struct termios modes {};
  if (tcgetattr(slave_fd_, &modes) != 0) return std::nullopt;
  return modes;
}

}  // namespace pellin::testing
