// The console as the rest of the program sees it: a grid of character cells
// with colour attributes, a cursor, and a queue of input events.
//
// Everything above this seam (windows, wrapping, scrolling, the key table) is
// written once in bcrt and behaves the same on the real terminal and on the
// memory console the tests use. An implementation offers only the primitive
// cell operations; it never interprets bytes itself, so a control byte handed
// to WriteCells is a glyph, never a command to the terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/input_source.h"

namespace pellin {

// One screen cell: a byte shown through code page 437, and its attribute
// (bits 0-3 foreground, 4-6 background, 7 bright background).
struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

enum KeyModifier : uint8_t {
  kModShift = 1,
  kModCtrl = 2,
  kModAlt = 4,
};

// Virtual key codes of the keys the program knows (the values of the PC
// keyboard, so that the key table reads like the keyboard it describes).
namespace vk {
inline constexpr uint16_t kBackspace = 0x08, kTab = 0x09, kEnter = 0x0D, kShift = 0x10,
                          kControl = 0x11, kMenu = 0x12, kEscape = 0x1B, kSpace = 0x20,
                          kPageUp = 0x21, kPageDown = 0x22, kEnd = 0x23, kHome = 0x24, kLeft = 0x25,
                          kUp = 0x26, kRight = 0x27, kDown = 0x28, kInsert = 0x2D, kDelete = 0x2E,
                          kNumpad0 = 0x60, kMultiply = 0x6A, kAdd = 0x6B, kSubtract = 0x6D,
                          kDecimal = 0x6E, kDivide = 0x6F, kF1 = 0x70, kF11 = 0x7A, kF12 = 0x7B;
// A typed character that no key of the table produces (a letter with an
// accent, a symbol of another layout): it arrives as the character itself.
inline constexpr uint16_t kPacket = 0xE7;
}  // namespace vk

struct InputEvent {
  enum class Kind : uint8_t { Key, Other };  // Other: mouse, focus, resize
  Kind kind = Kind::Key;
  bool down = true;
  uint16_t vk = 0;
  uint8_t ch = 0;  // the character the keyboard reports (code page 850), 0 if none
  uint8_t mods = 0;
  bool operator==(const InputEvent&) const = default;
};

class ConsoleDevice : public InputSource {
 public:
  ~ConsoleDevice() override = default;

  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // The attribute the console had when the program started.
  virtual uint8_t StartAttribute() const = 0;

  // Positions are 0-based and absolute. Cells outside the screen are dropped.
  virtual void WriteCells(int x, int y, std::span<const Cell> cells) = 0;
  // Moves the rectangle (inclusive edges) up one row; the freed bottom row
  // gets the fill cell.
  virtual void ScrollUp(int left, int top, int right, int bottom, Cell fill) = 0;
  // Fills count cells from (x, y) onward, continuing on the next rows.
  virtual void Fill(int x, int y, int count, Cell fill) = 0;
  virtual void SetCursor(int x, int y) = 0;
  virtual int CursorX() const = 0;
  virtual int CursorY() const = 0;

  // The input queue. EventCount takes in whatever input has arrived.
  virtual size_t EventCount() = 0;
  virtual InputEvent PeekEvent(size_t index) = 0;
  virtual void DropEvents(size_t count) = 0;
  // True once input can never come again (the terminal hung up).
  virtual bool InputFailed() const { return false; }

  virtual void Tone(int hertz, int milliseconds) = 0;
  virtual void SetTitle(std::string_view title) = 0;
  // Called at the end of every console operation: what was written is the
  // screen the program means. A device may show it at once, or hold it
  // until Present, so that a screen drawn piece by piece goes out in one
  // piece; it never holds it long.
  virtual void Flush() {}
  // Makes everything written so far visible now. Called before the program
  // waits (for a key, a byte or time), so nothing drawn waits with it.
  virtual void Present() {}
  // Called when the program is about to block for at most wait_ms (-1: no
  // limit). What was drawn goes out, as with Present; a device may leave a
  // cursor that has only moved for a later wait, as long as it is never
  // left behind for long.
  virtual void PresentBeforeWait(int64_t /*wait_ms*/) { Present(); }

  bool InputReady() override { return EventCount() > 0; }
};

}  // namespace pellin
