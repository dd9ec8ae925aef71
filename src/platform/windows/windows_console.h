// The real console on Windows: the console window the program runs in,
// through the console API.
//
// Cells go out with WriteConsoleOutputW, each byte shown through code page
// 437 as Unicode, so no byte the program writes can act on the console.
// Keys come from the console's input records: their virtual key codes are
// the ones the key table is written for. The screen is the console
// window's visible rectangle; the program draws there and leaves it cleared
// at the end, with the window's title, cursor and input modes as they were.
//
// While it exists it holds the console control handler: Ctrl+C, Ctrl+Break,
// closing the window, log-off and shut-down only ask the program to stop (it
// then ends as the operator's quit would, and gives the console back here).
// Only one may exist at a time.
#pragma once

#include <windows.h>

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console_device.h"

namespace pellin {

class WindowsConsole final : public ConsoleDevice {
 public:
  WindowsConsole();
  ~WindowsConsole() override;
  WindowsConsole(const WindowsConsole&) = delete;
  WindowsConsole& operator=(const WindowsConsole&) = delete;

  // False when the standard handles are not a console's.
  bool Usable() const { return usable_; }

  int Width() const override { return width_; }
  int Height() const override { return height_; }
  uint8_t StartAttribute() const override { return start_attr_; }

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

  WaitObject WaitOn() const override { return reinterpret_cast<WaitObject>(in_); }

  // A title as the console gets it: bytes below 0x20 and 0x7F are dropped,
  // the rest shown through code page 437 as on the screen.
  static std::wstring SanitizedTitle(std::string_view title);
  // The event a key record makes (the character as a code page 850 byte).
  static InputEvent KeyEventFrom(const KEY_EVENT_RECORD& key);

 private:
  void ReadInput();
  void FillRow(int x, int y, int count, Cell fill);

  HANDLE in_ = INVALID_HANDLE_VALUE, out_ = INVALID_HANDLE_VALUE;
  bool usable_ = false;
  // Where the visible window starts in the console's buffer.
  SHORT origin_x_ = 0, origin_y_ = 0;
  int width_ = 80, height_ = 25;
  uint8_t start_attr_ = 0x07;
  int cursor_x_ = 0, cursor_y_ = 0;

  DWORD saved_input_mode_ = 0;
  CONSOLE_CURSOR_INFO saved_cursor_{};
  std::vector<wchar_t> saved_title_;
  bool restore_title_ = false;

  std::deque<InputEvent> events_;
  bool input_failed_ = false;
};

}  // namespace pellin
