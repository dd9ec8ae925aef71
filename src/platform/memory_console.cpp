/*
 * Keeps a cell grid in row-major order (index y * width + x) that writes, scrolls and fills change
 * in place, plus a deque of scripted input events that the program peeks at and drops from the
 * front. Writes, scrolls and fills that reach outside the grid are clipped rather than failing.
 * Counters of cell writes and whole-row fills let tests see how much drawing happened.
 */
#include "platform/memory_console.h"

#include <algorithm>

namespace pellin {

MemoryConsole::MemoryConsole(int width, int height, uint8_t start_attribute)
    : width_(width),
      height_(height),
      start_attribute_(start_attribute),
      cells_(static_cast<size_t>(width * height), Cell{' ', start_attribute}) {}

void MemoryConsole::WriteCells(int x, int y, std::span<const Cell> cells) {
  // Counted before the bounds check, so a write lying wholly off the grid still counts.
  ++cell_writes_;
  if (y < 0 || y >= height_) return;
  for (const Cell& cell : cells) {
    if (x >= 0 && x < width_) cells_[static_cast<size_t>(y * width_ + x)] = cell;
    ++x;
  }
}

// Each row in the clamped rectangle takes the row below it, and the bottom row gets fill.
void MemoryConsole::ScrollUp(int left, int top, int right, int bottom, Cell fill) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, width_ - 1);
  bottom = std::min(bottom, height_ - 1);
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) {
      cells_[static_cast<size_t>(y * width_ + x)] =
          y < bottom ? cells_[static_cast<size_t>((y + 1) * width_ + x)] : fill;
    }
  }
}

void MemoryConsole::Fill(int x, int y, int count, Cell fill) {
  // Any count of at least a row's width counts as a clear, even when it starts mid-row.
  if (count >= width_) ++clears_;
  // Filling runs in linear order, so a count past the row's end wraps into the following rows
  // until the grid ends.
  int index = y * width_ + x;
  for (int i = 0; i < count && index < width_ * height_; ++i, ++index) {
    if (index >= 0) cells_[static_cast<size_t>(index)] = fill;
  }
}

void MemoryConsole::SetCursor(int x, int y) {
  cursor_x_ = std::clamp(x, 0, width_ - 1);
  cursor_y_ = std::clamp(y, 0, height_ - 1);
}

void MemoryConsole::DropEvents(size_t count) {
  events_.erase(events_.begin(),
                events_.begin() + static_cast<std::ptrdiff_t>(std::min(count, events_.size())));
}

// Queues a press followed by its release, both with the same key, character and modifiers.
void MemoryConsole::PressKey(uint16_t virtual_key, uint8_t mods, uint8_t ch) {
  events_.push_back({InputEvent::Kind::Key, true, virtual_key, ch, mods});
  events_.push_back({InputEvent::Kind::Key, false, virtual_key, ch, mods});
}

void MemoryConsole::Type(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte >= 'a' && byte <= 'z') {
      // Letter keys use the upper-case letter as their code: 'a' goes on 'A' with no modifier, and
      // 'A' on 'A' with Shift.
      PressKey(static_cast<uint16_t>(byte - 'a' + 'A'), 0, byte);
    } else if (byte >= 'A' && byte <= 'Z') {
      PressKey(byte, kModShift, byte);
    } else if ((byte >= '0' && byte <= '9') || byte == ' ') {
      PressKey(byte, 0, byte);
    } else if (byte == '\r') {
      PressKey(vk::kEnter, 0, '\r');
    } else if (byte == 27) {
      PressKey(vk::kEscape, 0, 27);
    } else if (byte == 8) {
      PressKey(vk::kBackspace, 0, 8);
    } else if (byte == '\t') {
      PressKey(vk::kTab, 0, '\t');
    } else {
      PressKey(vk::kPacket, 0, byte);
    }
  }
}

std::string MemoryConsole::Row(int y) const {
  std::string row;
  for (int x = 0; x < width_; ++x) row.push_back(static_cast<char>(At(x, y).ch));
  // On an all-blank row, find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row is
  // erased and the result is empty.
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

std::string MemoryConsole::Screen() const {
  std::string screen;
  for (int y = 0; y < height_; ++y) {
    if (y) screen.push_back('\n');
    screen += Row(y);
  }
  return screen;
}

}  // namespace pellin
