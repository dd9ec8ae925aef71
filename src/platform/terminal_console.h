// The real console: the terminal the program runs in, drawn with ncursesw.
//
// The program's screen is a fixed grid of cells (its size is read once at
// start, because every screen is laid out for it). This class keeps that grid
// and lets ncurses send the terminal only what changed. Each cell's byte is
// shown through code page 437, so no byte the program writes can ever act on
// the terminal. Keyboard bytes are read here, without curses' own key
// handling, and decoded by KeyDecoder.
//
// The program looks at the keyboard between every two steps of its work,
// many times for each command it sends, and draws its screens a few cells at
// a time. Neither costs a system call each time: what is drawn is held until
// the program next waits (Present), or a few milliseconds at most, and goes
// out in one write; a look at the keyboard asks the terminal only when
// something can have come since it last asked: when the last wait found the
// terminal readable, while a key sequence is incomplete, or a few
// milliseconds after the last look or wait that found nothing. A key is therefore seen at once
// after a wait, and otherwise within a few milliseconds; keys stay in the
// terminal's own queue until then, in their order.
//
// While it exists it owns the terminal's modes and the process's handlers
// for the signals that end a program: SIGTERM, SIGHUP and SIGINT only ask the
// program to stop (it then ends through this destructor); SIGQUIT and the
// fatal signals, and std::terminate, restore the terminal with
// async-signal-safe calls before the process dies. Only one may exist at a
// time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console_device.h"
#include "platform/key_decoder.h"

struct screen;  // curses' SCREEN

namespace pellin {

struct TerminalOptions {
  // The terminal to use; -1: the controlling terminal (/dev/tty, or standard
  // input and output where there is none). The descriptors stay the caller's.
  int input_fd = -1;
  int output_fd = -1;
  // The terminal type; empty: $TERM.
  std::string term;
  // The screen size; 0: the terminal's own (needed where the output is not a
  // terminal, e.g. a pipe that measures what is sent).
  int rows = 0;
  int columns = 0;
  // The Esc delay in ms; -1: $ESCDELAY or 50.
  int esc_delay_ms = -1;
  // How long a look at the keyboard that found nothing stands for the next
  // ones, and how long a drawn screen may be held back at most when the
  // program does not wait (tests make them long, to see what they spare).
  int64_t look_every_ms = 5;
  int64_t hold_limit_ms = 30;
  // How long the terminal's cursor may lag behind one that has only moved
  // (nothing drawn), while the program's waits are short ones on the line.
  int64_t cursor_lag_ms = 500;
};

class TerminalConsole final : public ConsoleDevice {
 public:
  TerminalConsole();
  explicit TerminalConsole(const TerminalOptions& options);
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  int Width() const override { return width_; }
  int Height() const override { return height_; }
  uint8_t StartAttribute() const override { return 0x07; }

  void WriteCells(int x, int y, std::span<const Cell> cells) override;
  void ScrollUp(int left, int top, int right, int bottom, Cell fill) override;
  void Fill(int x, int y, int count, Cell fill) override;
  void SetCursor(int x, int y) override;
  int CursorX() const override { return cursor_x_; }
  int CursorY() const override { return cursor_y_; }

  size_t EventCount() override;
  InputEvent PeekEvent(size_t index) override { return events_.at(index); }
  void DropEvents(size_t count) override;
  bool InputFailed() const override { return input_failed_; }

  void Tone(int hertz, int milliseconds) override;
  void SetTitle(std::string_view title) override;
  void Flush() override;
  void Present() override;
  void PresentBeforeWait(int64_t wait_ms) override;

  WaitObject WaitOn() const override { return input_fd_; }
  int64_t RecheckWithinMs() const override;
  void WaitSaw(bool ready) override;

  // The program's screen as kept here (what the terminal shows where it
  // fits).
  Cell At(int x, int y) const { return cells_.at(static_cast<size_t>(y * width_ + x)); }
  // How many colours the cells are drawn with: 16, 8, or 0 (none).
  int ColourDepth() const { return colour_depth_; }
  // Whether the terminal can move its cursor to a cell (terminfo cup): a
  // screen of fixed cells cannot be drawn on one that cannot.
  bool CanPlaceCursor() const { return can_place_cursor_; }

  // A title as the terminal gets it, in UTF-8: bytes below 0x20 and 0x7F are
  // dropped (they would end or hijack the title sequence), bytes from 0x80
  // on are shown through code page 437 as on the screen.
  static std::string SanitizedTitle(std::string_view title);
  // Whether a terminal of this type shows a title set by OSC 0.
  static bool TermNameHasTitle(std::string_view term);

 private:
  void Paint(int x, int y, int count);
  void Hold();
  bool MustLook() const;
  void ReadInput();
  void TakeResize();
  void Repaint();

  int input_fd_ = -1, output_fd_ = -1;
  int owned_fd_ = -1;  // /dev/tty when we opened it
  std::FILE* in_file_ = nullptr;
  std::FILE* out_file_ = nullptr;
  ::screen* screen_ = nullptr;
  std::string term_;

  int width_ = 80, height_ = 25;
  std::vector<Cell> cells_;
  int cursor_x_ = 0, cursor_y_ = 0;
  int colour_depth_ = 0;
  std::string title_start_, title_end_;  // empty: the terminal has no title
  bool restore_title_ = false;
  bool can_place_cursor_ = false;  // its own title saved on its stack

  // Cells changed since the terminal was last updated, and since when (on
  // the tick clock, as are the other times of this block and of the looks
  // below); the cursor where the terminal last showed it.
  bool held_ = false;
  int64_t held_since_ms_ = 0;
  int64_t hold_limit_ms_ = 30;
  int shown_x_ = -1, shown_y_ = -1;
  // Since when the cursor has stood elsewhere than the terminal shows it
  // with nothing drawn (-1: it has not), and how long it may.
  int64_t cursor_moved_ms_ = -1;
  int64_t cursor_lag_ms_ = 500;

  KeyDecoder decoder_;
  int64_t last_tick_ms_ = 0;
  std::deque<InputEvent> events_;
  bool input_failed_ = false;
  // When the terminal was last found holding no unread byte, and whether it
  // must be asked again at the next look regardless (a wait found it
  // readable, or a look left bytes behind).
  int64_t looked_at_ms_ = 0;
  bool look_again_ = true;
  int64_t look_every_ms_ = 5;
};

}  // namespace pellin
