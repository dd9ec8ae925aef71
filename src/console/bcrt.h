// bcrt: the text console every screen of the tool is drawn on.
//
// A window with a cursor and a current colour attribute over a grid of
// cells, an output driver that interprets the bytes written to it (BEL, BS,
// LF and CR act, every other byte is a glyph), a line editor for typed
// input, and key reading that turns keyboard events into the key codes the
// tools expect: one byte per key, a special key as 0 followed by a second
// code. The device under it is either the real terminal or the memory
// console of the tests; the rules here are the same for both.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/console_device.h"

namespace bcrt {

class Console {
 public:
  Console(pellin::ConsoleDevice& device, pellin::Clock& clock);

  // Window and cursor. Positions are 1-based and relative to the window.
  void ClearWindow();
  void MoveCursor(int column, int row);
  int CursorColumn() const;
  int CursorRow() const;
  // Absolute 1-based screen coordinates; an impossible rectangle is ignored.
  void SetWindow(int left, int top, int right, int bottom);
  int WindowLeft() const { return left_ + 1; }
  int WindowTop() const { return top_ + 1; }
  int WindowRight() const { return right_ + 1; }
  int WindowBottom() const { return bottom_ + 1; }

  // Colours: bits 0-3 foreground, 4-6 background, 7 bright background.
  void SetTextColor(uint8_t colour);
  void SetBackColor(uint8_t colour);
  uint8_t TextAttr() const { return attr_; }
  void SetTextAttr(uint8_t attr) { attr_ = attr; }

  // The output driver: BEL sounds, BS moves left within the window, LF moves
  // down, CR returns to the window's left edge; every other byte is shown.
  // Wraps at the window's right edge and scrolls only the window.
  void Write(std::string_view bytes);
  void WriteLine(std::string_view bytes);

  // Line input: echoes printable keys, Backspace erases, control keys and
  // special keys are dropped; returns the line without its end (at most 255
  // bytes are kept).
  std::string ReadLine();

  // Keys. ReadKeyCode waits; KeyWaiting never does.
  bool KeyWaiting();
  uint8_t ReadKeyCode();

  void Pause(int milliseconds);
  int ScreenWidth() const { return width_; }
  int ScreenHeight() const { return height_; }

  pellin::ConsoleDevice& Device() { return device_; }
  pellin::Clock& Clock() { return clock_; }

 private:
  void FlushRun();
  bool ReadRawLine(std::string& chunk);

  pellin::ConsoleDevice& device_;
  pellin::Clock& clock_;
  int width_, height_;
  int left_, top_, right_, bottom_;  // 0-based, inclusive
  uint8_t attr_;
  uint16_t pending_key_ = kNoPendingKey;
  static constexpr uint16_t kNoPendingKey = 0xFFFF;

  // The output driver's working state during one Write.
  int x_ = 0, y_ = 0;
  pellin::Cell run_[64];
  int run_length_ = 0;
};

}  // namespace bcrt
