#include "console/number_prompt.h"

#include <algorithm>
#include <functional>

#include "console/keyboard.h"
#include "console/screen_ops.h"

namespace pellin {
namespace {

constexpr uint8_t kBackspace = 8;
constexpr uint8_t kEnter = 13;
constexpr uint8_t kLineFeed = 10;   // Ctrl+Enter
constexpr uint8_t kGoneKey = 255;   // what ReadKeyCode gives for a keyboard that is gone
constexpr size_t kMostDigits = 18;  // every such number fits 64 bits
// Room for a sign, 18 digits and a blank: a longer entry cannot be a number
// that fits, and would run past the message's place.
constexpr size_t kLongestNumberEntry = 20;

// The line editor behind both prompts. beforeFirstKey runs once, when the
// first key has been read and before it acts.
bool ReadLineFrom(ConsoleState& p, std::string& line, size_t maxLength,
                  const std::function<void()>& beforeFirstKey) {
  bcrt::Console& console = p.console;
  line.clear();
  bool first = true;
  for (;;) {
    const uint8_t code = console.ReadKeyCode();
    if (code == kEsc || (code == kGoneKey && console.Device().InputFailed())) {
      p.keyboard.EscLatch = true;
      return false;
    }
    if (first) {
      first = false;
      if (beforeFirstKey) beforeFirstKey();
    }
    if (code == 0) {
      console.ReadKeyCode();  // a special key's second code: nothing to do
    } else if (code == kEnter || code == kLineFeed) {
      return true;
    } else if (code == kBackspace) {
      if (!line.empty()) {
        line.pop_back();
        console.Write("\b \b");
      }
    } else if (code >= 32 && line.size() < maxLength) {
      const char c = static_cast<char>(code);
      line.push_back(c);
      console.Write(std::string_view(&c, 1));
    }
  }
}

}  // namespace

bool ReadTextLine(ConsoleState& p, std::string& line) {
  return ReadLineFrom(p, line, kLongestTypedLine, nullptr);
}

std::optional<int64_t> ParseWholeNumber(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  bool negative = false;
  if (text.front() == '-' || text.front() == '+') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > kMostDigits ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int64_t value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return negative ? -value : value;
}

std::optional<int64_t> ReadWholeNumber(ConsoleState& p, int64_t lo, int64_t hi) {
  bcrt::Console& console = p.console;
  const int column = console.CursorColumn();
  const int row = console.CursorRow();
  // The last column is never written: a character there would wrap the
  // cursor to the next row, or scroll the window at its bottom.
  const int room = console.WindowRight() - console.WindowLeft() + 1 - column;
  const std::string message =
      "  ? whole number " + std::to_string(lo) + " to " + std::to_string(hi);

  bool refused = false;
  auto clearField = [&] {
    if (!refused) return;
    console.MoveCursor(column, row);
    if (room > 0) console.Write(std::string(static_cast<size_t>(room), ' '));
    console.MoveCursor(column, row);
    refused = false;
  };

  std::string line;
  for (;;) {
    if (!ReadLineFrom(p, line, kLongestNumberEntry, clearField)) return std::nullopt;
    if (line.find_first_not_of(' ') == std::string::npos) {
      // Nothing typed yet: Enter alone does not end the entry.
      console.MoveCursor(column, row);
      continue;
    }
    const std::optional<int64_t> value = ParseWholeNumber(line);
    if (value && *value >= lo && *value <= hi) {
      NewLine(p);
      return value;
    }
    console.Write("\a");
    const int free = room - static_cast<int>(line.size());
    if (free > 0) {
      console.Write(message.substr(0, std::min(message.size(), static_cast<size_t>(free))));
    }
    refused = true;
  }
}

}  // namespace pellin
