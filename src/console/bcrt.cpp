#include "console/bcrt.h"

#include "console/key_table.h"

namespace bcrt {

using pellin::Cell;

Console::Console(pellin::ConsoleDevice& device, pellin::Clock& clock)
    : device_(device),
      clock_(clock),
      width_(device.Width()),
      height_(device.Height()),
      left_(0),
      top_(0),
      right_(device.Width() - 1),
      bottom_(device.Height() - 1),
      attr_(device.StartAttribute()) {}

void Console::ClearWindow() {
  const Cell blank{' ', attr_};
  if (left_ == 0 && top_ == 0 && right_ == width_ - 1 && bottom_ == height_ - 1) {
    device_.Fill(0, 0, width_ * height_, blank);
  } else {
    for (int y = top_; y <= bottom_; ++y) device_.Fill(left_, y, right_ - left_ + 1, blank);
  }
  device_.SetCursor(left_, top_);
  device_.Flush();
}

void Console::MoveCursor(int column, int row) {
  if (column < 1 || row < 1) return;
  const int x = left_ + column - 1;
  const int y = top_ + row - 1;
  if (x > right_ || y > bottom_) return;
  device_.SetCursor(x, y);
  device_.Flush();
}

int Console::CursorColumn() const { return device_.CursorX() - left_ + 1; }
int Console::CursorRow() const { return device_.CursorY() - top_ + 1; }

void Console::SetWindow(int left, int top, int right, int bottom) {
  if (left < 1 || left > right || right > width_) return;
  if (top < 1 || top > bottom || bottom > height_) return;
  left_ = left - 1;
  top_ = top - 1;
  right_ = right - 1;
  bottom_ = bottom - 1;
  device_.SetCursor(left_, top_);
  device_.Flush();
}

void Console::SetTextColor(uint8_t colour) {
  attr_ = static_cast<uint8_t>((attr_ & 0x70) | (colour & 0x8F));
}

void Console::SetBackColor(uint8_t colour) {
  attr_ = static_cast<uint8_t>((attr_ & 0x8F) | ((colour << 4) & 0x70));
}

void Console::FlushRun() {
  if (run_length_ == 0) return;
  device_.WriteCells(x_ - run_length_, y_,
                     std::span<const Cell>(run_, static_cast<size_t>(run_length_)));
  run_length_ = 0;
}

void Console::Write(std::string_view bytes) {
  x_ = device_.CursorX();
  y_ = device_.CursorY();
  run_length_ = 0;
  for (char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    switch (byte) {
      case 7:
        FlushRun();
        device_.Tone(3000, 100);
        break;
      case 8:
        FlushRun();
        if (x_ > left_) --x_;
        break;
      case 10:
        FlushRun();
        ++y_;
        break;
      case 13:
        FlushRun();
        x_ = left_;
        break;
      default:
        run_[run_length_++] = Cell{byte, attr_};
        ++x_;
        break;
    }
    if (run_length_ == 64) FlushRun();
    if (x_ > right_) {
      FlushRun();
      x_ = left_;
      ++y_;
    }
    if (y_ > bottom_) {
      FlushRun();
      device_.ScrollUp(left_, top_, right_, bottom_, Cell{' ', attr_});
      y_ = bottom_;
    }
  }
  FlushRun();
  device_.SetCursor(x_, y_);
  device_.Flush();
}

void Console::WriteLine(std::string_view bytes) {
  Write(bytes);
  Write("\r\n");
}

bool Console::KeyWaiting() {
  if (pending_key_ != kNoPendingKey) return true;
  const size_t count = device_.EventCount();
  if (count == 0) return false;
  for (size_t i = 0; i < count; ++i) {
    const pellin::InputEvent event = device_.PeekEvent(i);
    if (event.kind != pellin::InputEvent::Kind::Key || !event.down) continue;
    if (event.vk == pellin::vk::kShift || event.vk == pellin::vk::kControl ||
        event.vk == pellin::vk::kMenu) {
      continue;
    }
    if (TranslateKey(event)) return true;
  }
  // Nothing among them is a key press: clear them away in one go, so that
  // key releases, mouse and focus events never pile up.
  device_.DropEvents(count);
  return false;
}

uint8_t Console::ReadKeyCode() {
  if (pending_key_ != kNoPendingKey) {
    const auto code = static_cast<uint8_t>(pending_key_);
    pending_key_ = kNoPendingKey;
    return code;
  }
  for (;;) {
    while (device_.EventCount() == 0) {
      if (device_.InputFailed()) return 255;
      // A request to stop reads as Esc, the key that unwinds every loop.
      if (clock_.StopRequested()) return 27;
      device_.Present();
      clock_.WaitForInput(-1, {&device_});
    }
    const pellin::InputEvent event = device_.PeekEvent(0);
    device_.DropEvents(1);
    if (event.kind != pellin::InputEvent::Kind::Key || !event.down) continue;
    const std::optional<uint16_t> translation = TranslateKey(event);
    if (!translation) continue;
    if (*translation >= kSpecial) {
      pending_key_ = static_cast<uint8_t>(*translation);
      return 0;
    }
    const auto code = static_cast<uint8_t>(*translation);
    if (code == 0 && event.ch != 0) return event.ch;
    return code;
  }
}

void Console::Pause(int milliseconds) {
  device_.Present();
  clock_.Sleep(milliseconds);
}

// One buffer of line input: ends at Enter or when 128 bytes are collected.
// A full buffer is handed over without a line end, and Backspace cannot reach
// back into it.
bool Console::ReadRawLine(std::string& chunk) {
  constexpr size_t kBufferSize = 128;
  chunk.clear();
  while (chunk.size() < kBufferSize) {
    const uint8_t code = ReadKeyCode();
    // A terminal that hung up, or a request to stop, ends the line: there
    // will be no Enter.
    if ((code == 255 && device_.InputFailed()) || (code == 27 && clock_.StopRequested())) {
      return true;
    }
    if (code >= 32 || code == 10) {
      Write(std::string_view(reinterpret_cast<const char*>(&code), 1));
      chunk.push_back(static_cast<char>(code));
    } else if (code == 0) {
      ReadKeyCode();
    } else if (code == 8) {
      if (!chunk.empty()) {
        Write("\b \b");
        chunk.pop_back();
      }
    } else if (code == 13) {
      chunk.push_back('\r');
      if (kBufferSize - chunk.size() >= 2) chunk.push_back('\n');
      Write("\r\n");
      return true;
    }
  }
  return false;
}

std::string Console::ReadLine() {
  // Ctrl+Enter (a bare LF) ends the line as well, but the line as typed
  // runs to its Enter: what follows the LF is dropped with it rather than
  // left for the next reader, which would take it for its own answers.
  std::string text;
  std::string chunk;
  bool ended = false;
  while (!ended) {
    ended = ReadRawLine(chunk);
    text += chunk;
  }
  std::string line = text.substr(0, text.find_first_of("\r\n"));
  if (line.size() > 255) line.resize(255);
  return line;
}

}  // namespace bcrt
