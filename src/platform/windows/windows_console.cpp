#include "platform/windows/windows_console.h"

#include <algorithm>
#include <atomic>

#include "platform/code_pages.h"
#include "platform/stop_request.h"
#include "platform/windows/stop_reasons.h"

namespace pellin {
namespace {

// Set by the console's destructor: the screen and the console are given
// back, the program's files were closed before it. A control handler that
// must not return before the program has ended in order waits for it.
std::atomic<HANDLE> g_finished{nullptr};

BOOL WINAPI OnControl(DWORD type) {
  RequestStop(kStopReasonControlBase + static_cast<int>(type));
  switch (type) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process when this returns (and at the latest
      // after about 5 s): wait for the orderly end until then.
      if (const HANDLE finished = g_finished.load(); finished != nullptr) {
        WaitForSingleObject(finished, 4500);
      }
      return TRUE;
    default:
      return TRUE;
  }
}

CHAR_INFO CharInfo(Cell cell) {
  CHAR_INFO info{};
  info.Char.UnicodeChar = static_cast<WCHAR>(Cp437ToUnicode(cell.ch));
  info.Attributes = cell.attr;
  return info;
}

}  // namespace

InputEvent WindowsConsole::KeyEventFrom(const KEY_EVENT_RECORD& key) {
  InputEvent event;
  event.kind = InputEvent::Kind::Key;
  event.down = key.bKeyDown != FALSE;
  event.vk = key.wVirtualKeyCode;
  const DWORD state = key.dwControlKeyState;
  uint8_t mods = 0;
  if (state & SHIFT_PRESSED) mods |= kModShift;
  if (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) mods |= kModCtrl;
  if (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) mods |= kModAlt;
  const auto unicode = static_cast<char32_t>(key.uChar.UnicodeChar);
  if (unicode != 0 && unicode < 0x20) {
    event.ch = static_cast<uint8_t>(unicode);
  } else if (unicode != 0) {
    event.ch = UnicodeToCp850(unicode).value_or(0);
    // AltGr is Ctrl and Alt together: the character it made is the key.
    if ((mods & (kModCtrl | kModAlt)) == (kModCtrl | kModAlt)) {
      mods = static_cast<uint8_t>(mods & ~(kModCtrl | kModAlt));
    }
  }
  event.mods = mods;
  return event;
}

std::wstring WindowsConsole::SanitizedTitle(std::string_view title) {
  std::wstring shown;
  for (const char c : title) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x20 || byte == 0x7F) continue;
    shown.push_back(static_cast<wchar_t>(Cp437ToUnicode(byte)));
  }
  return shown;
}

WindowsConsole::WindowsConsole() {
  in_ = GetStdHandle(STD_INPUT_HANDLE);
  out_ = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (in_ == INVALID_HANDLE_VALUE || out_ == INVALID_HANDLE_VALUE ||
      !GetConsoleMode(in_, &saved_input_mode_) || !GetConsoleScreenBufferInfo(out_, &info)) {
    return;
  }
  usable_ = true;
  origin_x_ = info.srWindow.Left;
  origin_y_ = info.srWindow.Top;
  width_ = info.srWindow.Right - info.srWindow.Left + 1;
  height_ = info.srWindow.Bottom - info.srWindow.Top + 1;
  start_attr_ = static_cast<uint8_t>(info.wAttributes & 0xFF);
  GetConsoleCursorInfo(out_, &saved_cursor_);
  saved_title_.assign(1024, L'\0');
  restore_title_ =
      GetConsoleTitleW(saved_title_.data(), static_cast<DWORD>(saved_title_.size())) > 0;

  g_finished.store(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  WakeObject();  // the handler's wake-up must exist before it can run
  SetConsoleCtrlHandler(OnControl, TRUE);
  // Keys as records: no line editing, no echo, Ctrl+C as a key where the
  // console delivers it so; no mouse selection, which would hold output.
  SetConsoleMode(in_, ENABLE_EXTENDED_FLAGS | ENABLE_WINDOW_INPUT);

  // A clear screen to start on.
  for (int y = 0; y < height_; ++y) FillRow(0, y, width_, Cell{' ', start_attr_});
  SetCursor(0, 0);
}

WindowsConsole::~WindowsConsole() {
  if (!usable_) return;
  // A clean screen to leave, the cursor at its top.
  for (int y = 0; y < height_; ++y) FillRow(0, y, width_, Cell{' ', start_attr_});
  SetCursor(0, 0);
  SetConsoleCursorInfo(out_, &saved_cursor_);
  if (restore_title_) SetConsoleTitleW(saved_title_.data());
  SetConsoleMode(in_, saved_input_mode_);
  if (const HANDLE finished = g_finished.load(); finished != nullptr) SetEvent(finished);
}

void WindowsConsole::WriteCells(int x, int y, std::span<const Cell> cells) {
  if (y < 0 || y >= height_ || x >= width_) return;
  size_t skip = 0;
  if (x < 0) {
    skip = static_cast<size_t>(-x);
    x = 0;
  }
  if (skip >= cells.size()) return;
  const size_t count = std::min(cells.size() - skip, static_cast<size_t>(width_ - x));
  std::vector<CHAR_INFO> row(count);
  for (size_t i = 0; i < count; ++i) row[i] = CharInfo(cells[skip + i]);
  SMALL_RECT area{static_cast<SHORT>(origin_x_ + x), static_cast<SHORT>(origin_y_ + y),
                  static_cast<SHORT>(origin_x_ + x + static_cast<int>(count) - 1),
                  static_cast<SHORT>(origin_y_ + y)};
  WriteConsoleOutputW(out_, row.data(), COORD{static_cast<SHORT>(count), 1}, COORD{0, 0}, &area);
}

void WindowsConsole::ScrollUp(int left, int top, int right, int bottom, Cell fill) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, width_ - 1);
  bottom = std::min(bottom, height_ - 1);
  if (left > right || top > bottom) return;
  if (top < bottom) {
    const SMALL_RECT moved{
        static_cast<SHORT>(origin_x_ + left), static_cast<SHORT>(origin_y_ + top + 1),
        static_cast<SHORT>(origin_x_ + right), static_cast<SHORT>(origin_y_ + bottom)};
    const SMALL_RECT clip{static_cast<SHORT>(origin_x_ + left), static_cast<SHORT>(origin_y_ + top),
                          static_cast<SHORT>(origin_x_ + right),
                          static_cast<SHORT>(origin_y_ + bottom)};
    const CHAR_INFO blank = CharInfo(fill);
    ScrollConsoleScreenBufferW(
        out_, &moved, &clip,
        COORD{static_cast<SHORT>(origin_x_ + left), static_cast<SHORT>(origin_y_ + top)}, &blank);
  }
  // The freed row is filled again, so that it is right whatever the
  // console did with the fill of the scroll.
  FillRow(left, bottom, right - left + 1, fill);
}

void WindowsConsole::FillRow(int x, int y, int count, Cell fill) {
  if (count <= 0 || y < 0 || y >= height_) return;
  const COORD at{static_cast<SHORT>(origin_x_ + x), static_cast<SHORT>(origin_y_ + y)};
  DWORD done = 0;
  FillConsoleOutputCharacterW(out_, static_cast<WCHAR>(Cp437ToUnicode(fill.ch)),
                              static_cast<DWORD>(count), at, &done);
  FillConsoleOutputAttribute(out_, fill.attr, static_cast<DWORD>(count), at, &done);
}

void WindowsConsole::Fill(int x, int y, int count, Cell fill) {
  // One row a call: a fill that wraps onto the next row is not drawn right
  // everywhere.
  while (count > 0 && y < height_) {
    if (x >= width_) {
      x = 0;
      ++y;
      continue;
    }
    const int run = std::min(count, width_ - std::max(x, 0));
    if (y >= 0) FillRow(std::max(x, 0), y, run, fill);
    count -= run;
    x = 0;
    ++y;
  }
}

void WindowsConsole::SetCursor(int x, int y) {
  cursor_x_ = x;
  cursor_y_ = y;
  const int shown_x = std::clamp(x, 0, width_ - 1), shown_y = std::clamp(y, 0, height_ - 1);
  SetConsoleCursorPosition(out_, COORD{static_cast<SHORT>(origin_x_ + shown_x),
                                       static_cast<SHORT>(origin_y_ + shown_y)});
}

void WindowsConsole::ReadInput() {
  if (!usable_ || input_failed_) return;
  INPUT_RECORD records[64];
  for (;;) {
    DWORD waiting = 0;
    if (!GetNumberOfConsoleInputEvents(in_, &waiting)) {
      input_failed_ = true;
      return;
    }
    if (waiting == 0) return;
    DWORD got = 0;
    if (!ReadConsoleInputW(in_, records, std::min<DWORD>(waiting, 64), &got)) {
      input_failed_ = true;
      return;
    }
    for (DWORD i = 0; i < got; ++i) {
      const INPUT_RECORD& record = records[i];
      if (record.EventType == KEY_EVENT) {
        const InputEvent event = KeyEventFrom(record.Event.KeyEvent);
        const WORD repeats = std::max<WORD>(record.Event.KeyEvent.wRepeatCount, 1);
        for (WORD r = 0; r < repeats; ++r) events_.push_back(event);
      } else {
        InputEvent other;
        other.kind = InputEvent::Kind::Other;
        events_.push_back(other);
      }
    }
  }
}

size_t WindowsConsole::EventCount() {
  // Records enter the console's queue while a wait is on its handle; a look
  // with no wait takes in what has come.
  if (usable_ && WaitForSingleObject(in_, 0) == WAIT_OBJECT_0) ReadInput();
  return events_.size();
}

void WindowsConsole::DropEvents(size_t count) {
  count = std::min(count, events_.size());
  events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(count));
}

void WindowsConsole::Tone(int hertz, int milliseconds) {
  Beep(static_cast<DWORD>(std::clamp(hertz, 37, 32767)),
       static_cast<DWORD>(std::max(milliseconds, 0)));
}

void WindowsConsole::SetTitle(std::string_view title) {
  SetConsoleTitleW(SanitizedTitle(title).c_str());
}

}  // namespace pellin
