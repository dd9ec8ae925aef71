// A program running in a terminal emulator, for end-to-end tests.
//
// The program gets a pseudo-terminal of a given size and TERM as its
// controlling terminal; what it writes goes through libvterm, which keeps
// the screen a person would see: the text of each row, the colour of each
// cell, the window title, the bells, whether the alternate screen is shown
// and the cursor visible. Keys are sent as the raw bytes a terminal sends.
// All waiting is in real time with a time-out, so a test that fails never
// hangs.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace pellin::testing {

// A cell's colour as the emulator reports it: the terminal's default, an
// index into its palette, or RGB. The RGB values are filled in either way.
struct TerminalColour {
  bool is_default = false;
  bool indexed = false;
  int index = -1;
  uint8_t red = 0, green = 0, blue = 0;
};

class VtermTerminal {
 public:
  struct Options {
    int rows = 25;
    int columns = 80;
    std::string term = "xterm-256color";  // empty: TERM is not set at all
    // NAME=VALUE entries added to (or replacing in) the inherited environment.
    std::vector<std::string> environment;
    // The terminal's own window title before the program starts.
    std::string title;
  };

  // Starts argv[0] (a path) with the arguments that follow.
  explicit VtermTerminal(const std::vector<std::string>& argv);
  VtermTerminal(const std::vector<std::string>& argv, const Options& options);
  ~VtermTerminal();
  VtermTerminal(const VtermTerminal&) = delete;
  VtermTerminal& operator=(const VtermTerminal&) = delete;

  pid_t Pid() const { return pid_; }

  // Keys, as the raw bytes the terminal sends for them.
  void Send(std::string_view bytes);
  // Takes in what the program wrote, waiting at most this long for it.
  void Pump(std::chrono::milliseconds wait);
  // Waits until the screen shows the text (anywhere on one row).
  bool WaitForText(std::string_view text, std::chrono::milliseconds timeout);
  bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);
  // Waits until the screen shows the text and the program, having drawn
  // it, is asleep (its state in /proc is S) with nothing more to write:
  // blocked in its wait for a key.
  // Some prompts take a key typed ahead of them as type-ahead and wait for
  // the next, so a key sent before the program reaches its wait would be
  // lost; a busy machine can hold it between its drawing and its wait for
  // any length of time. Only for a program started directly (Pid() is it).
  bool WaitForPrompt(std::string_view text, std::chrono::milliseconds timeout);
  // The program's wait status once it has ended; nullopt if it has not by
  // then. Everything it wrote before it ended has been taken in.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout);

  // Changes the terminal's size, as a user dragging the window would: the
  // program gets SIGWINCH.
  void Resize(int rows, int columns);
  // Closes the terminal, as a user closing the window would: the program's
  // input ends and it gets SIGHUP. Nothing more can be sent or seen.
  void HangUp();
  // Forgets what the screen showed (as a fresh window would), to tell
  // whether the program draws it again.
  void ClearScreen();

  // The screen. Rows and columns are 0-based; text is UTF-8.
  int Rows() const { return rows_; }
  int Columns() const { return columns_; }
  std::string Row(int row) const;  // trailing blanks removed
  std::string Screen() const;      // rows joined by '\n'
  char32_t CharAt(int column, int row) const;
  TerminalColour Foreground(int column, int row) const;
  TerminalColour Background(int column, int row) const;
  bool Bold(int column, int row) const;
  // Whether the colour is the palette's entry (given as an index, or as the
  // same RGB).
  bool IsPaletteColour(const TerminalColour& colour, int palette_index) const;

  std::string Title() const { return title_; }
  int Bells() const { return bells_; }
  bool AltScreen() const { return alt_screen_; }
  bool CursorVisible() const { return cursor_visible_; }
  // The terminal's modes now (also after the program has ended).
  std::optional<struct termios> Modes() const;

 private:
  static int OnTermProp(int prop, void* value, void* user);
  static int OnBell(void* user);
  static int OnUnhandledCsi(const char* leader, const long args[], int argcount, char command,
                            void* user);
  static void OnOutput(const char* bytes, size_t length, void* user);
  TerminalColour Colour(int column, int row, bool foreground) const;

  int rows_, columns_;
  int master_fd_ = -1;
  int slave_fd_ = -1;  // kept open: the modes stay readable after the end
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermState* state_ = nullptr;
  std::string title_;
  std::vector<std::string> title_stack_;
  int bells_ = 0;
  bool alt_screen_ = false;
  bool cursor_visible_ = true;
};

}  // namespace pellin::testing
