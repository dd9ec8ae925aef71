// A console in memory, for tests: a cell grid, a scripted queue of input
// events, and records of the tones sounded and the titles set.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console_device.h"

namespace pellin {

class MemoryConsole final : public ConsoleDevice {
 public:
  struct SoundedTone {
    int hertz;
    int milliseconds;
    bool operator==(const SoundedTone&) const = default;
  };

  explicit MemoryConsole(int width = 80, int height = 25, uint8_t start_attribute = 0x07);

  int Width() const override { return width_; }
  int Height() const override { return height_; }
  uint8_t StartAttribute() const override { return start_attribute_; }
  void WriteCells(int x, int y, std::span<const Cell> cells) override;
  void ScrollUp(int left, int top, int right, int bottom, Cell fill) override;
  void Fill(int x, int y, int count, Cell fill) override;
  void SetCursor(int x, int y) override;
  int CursorX() const override { return cursor_x_; }
  int CursorY() const override { return cursor_y_; }
  size_t EventCount() override { return events_.size(); }
  InputEvent PeekEvent(size_t index) override { return events_.at(index); }
  void DropEvents(size_t count) override;
  bool InputFailed() const override { return input_failed_; }
  void Tone(int hertz, int milliseconds) override { tones_.push_back({hertz, milliseconds}); }
  void SetTitle(std::string_view title) override { titles_.emplace_back(title); }

  // Input scripting.
  void Push(const InputEvent& event) { events_.push_back(event); }
  void PressKey(uint16_t virtual_key, uint8_t mods = 0, uint8_t ch = 0);
  // Types text as the keyboard would: letters and digits on their keys,
  // CR as Enter, 27 as Esc, other bytes as typed characters.
  void Type(std::string_view text);
  void FailInput() { input_failed_ = true; }

  // Inspection. Rows and columns are 0-based here.
  Cell At(int x, int y) const { return cells_.at(static_cast<size_t>(y * width_ + x)); }
  std::string Row(int y) const;  // the row's bytes, trailing blanks removed
  std::string Screen() const;    // all rows, joined by '\n'
  bool Shows(std::string_view text) const { return Screen().find(text) != std::string::npos; }
  const std::vector<SoundedTone>& Tones() const { return tones_; }
  const std::vector<std::string>& Titles() const { return titles_; }
  size_t CellWrites() const { return cell_writes_; }
  // Fills of a whole row or more: how often a window was cleared.
  size_t Clears() const { return clears_; }

 private:
  int width_, height_;
  uint8_t start_attribute_;
  std::vector<Cell> cells_;
  int cursor_x_ = 0, cursor_y_ = 0;
  std::deque<InputEvent> events_;
  bool input_failed_ = false;
  std::vector<SoundedTone> tones_;
  std::vector<std::string> titles_;
  size_t cell_writes_ = 0;
  size_t clears_ = 0;
};

}  // namespace pellin
