/*
 * Writes and reads back the trace lines a replay needs: WriteReplayHeader writes the header,
 * KeyLineText writes each key line and ParseKeyLine reads it back. KeyRecordingConsole wraps the
 * program's console: InputReady records that a wait for input happened, the next EventCount turns
 * that into the key's "waited" flag, and DropEvents writes one line per key press as the program
 * takes it, then passes the drop on. StopNoticingClock calls onStopNoticed only the first time its
 * clock reports a stop.
 */
#include "app/trace_recording.h"

#include <cstdio>

#include "link/line_trace.h"

namespace pellin {
namespace {

// Reads "0x" and hex digits at text's start, moving past them.
std::optional<unsigned> TakeHex(std::string_view& text) {
  if (!text.starts_with("0x")) return std::nullopt;
  text.remove_prefix(2);
  unsigned value = 0;
  size_t digits = 0;
  // At most four digits are read: "0x12345" gives 0x1234 and leaves "5", which then fails the
  // caller's next word match.
  for (; digits < text.size() && digits < 4; ++digits) {
    const char c = text[digits];
    const int v = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (v < 0) break;
    value = value * 16 + static_cast<unsigned>(v);
  }
  if (digits == 0) return std::nullopt;
  text.remove_prefix(digits);
  return value;
}

bool TakeWord(std::string_view& text, std::string_view word) {
  if (!text.starts_with(word)) return false;
  text.remove_prefix(word.size());
  return true;
}

}  // namespace

std::string KeyLineText(const KeyLine& key) {
  char text[64];
  if (key.masked) {
    std::snprintf(text, sizeof text, "%s", std::string(kMaskedKey).c_str());
  } else {
    std::snprintf(text, sizeof text, "key vk 0x%02X ch 0x%02X mods %u", key.event.vk, key.event.ch,
                  static_cast<unsigned>(key.event.mods));
  }
  std::string line = text;
  if (key.ahead > 0) line += " ahead " + std::to_string(key.ahead);
  if (key.waited) line += " waited";
  return line;
}

std::optional<KeyLine> ParseKeyLine(std::string_view text) {
  KeyLine key;
  if (TakeWord(text, kMaskedKey)) {
    key.masked = true;
  } else {
    if (!TakeWord(text, "key vk ")) return std::nullopt;
    const std::optional<unsigned> vk = TakeHex(text);
    if (!vk || !TakeWord(text, " ch ")) return std::nullopt;
    const std::optional<unsigned> ch = TakeHex(text);
    // ch must fit the event's byte, and mods is a single digit from 0 to 7.
    if (!ch || *ch > 0xFF || !TakeWord(text, " mods ") || text.empty() || text[0] < '0' ||
        text[0] > '7') {
      return std::nullopt;
    }
    key.event.vk = static_cast<uint16_t>(*vk);
    key.event.ch = static_cast<uint8_t>(*ch);
    key.event.mods = static_cast<uint8_t>(text[0] - '0');
    text.remove_prefix(1);
  }
  if (TakeWord(text, " ahead ")) {
    size_t digits = 0;
    // Nine digits at most, so ahead cannot overflow; a tenth digit stays in text and is refused by
    // the empty check below.
    for (; digits < text.size() && digits < 9 && text[digits] >= '0' && text[digits] <= '9';
         ++digits) {
      key.ahead = key.ahead * 10 + static_cast<size_t>(text[digits] - '0');
    }
    if (digits == 0) return std::nullopt;
    text.remove_prefix(digits);
  }
  // The suffixes are accepted only in this order, " ahead N" then " waited"; anything left after
  // them rejects the line.
  key.waited = TakeWord(text, " waited");
  if (!text.empty()) return std::nullopt;
  return key;
}

void WriteReplayHeader(Program& p, const std::optional<uint16_t>& port,
                       const std::optional<std::string>& operatorName) {
  TraceNote(p, 0, std::string(kReplaySeed) + std::to_string(p.RandomState));
  TraceNote(p, 0,
            std::string(kReplayScreen) + std::to_string(p.console.Device().Width()) + "x" +
                std::to_string(p.console.Device().Height()));
  if (port) TraceNote(p, 0, std::string(kReplayPort) + std::to_string(*port));
  // The trace escapes what is not printable ASCII; the replay reads it back.
  if (operatorName) TraceNote(p, 0, std::string(kReplayOperator) + *operatorName);
  TraceNote(p, 0, kReplayKeys);
}

size_t KeyRecordingConsole::EventCount() {
  // Whether a wait came since the previous look decides if the keys found at this look count as
  // found on waiting.
  foundAfterWait_ = waitedSinceLook_;
  waitedSinceLook_ = false;
  return inner_.EventCount();
}

bool KeyRecordingConsole::InputReady() {
  // Only a wait for input asks this: a key found at the next look was
  // found on waiting.
  waitedSinceLook_ = true;
  return inner_.InputReady();
}

void KeyRecordingConsole::DropEvents(size_t count) {
  if (program != nullptr && program->trace.IsOpen()) {
    // Only a key going down is ever a key to the program; releases and the
    // terminal's other events are skipped wherever they are met, so the
    // replay can do without them.
    auto isKey = [](const InputEvent& e) { return e.kind == InputEvent::Kind::Key && e.down; };
    const size_t waiting = inner_.EventCount();  // not a look of the program's
    size_t behind = 0;
    // Counts the keys still queued behind the ones being dropped; each dropped key then adds the
    // dropped keys after it. With four keys queued and two dropped, the first is written "ahead 3"
    // and the second "ahead 2".
    for (size_t i = count; i < waiting; ++i) behind += isKey(inner_.PeekEvent(i)) ? 1 : 0;
    for (size_t i = 0; i < count && i < waiting; ++i) {
      const InputEvent event = inner_.PeekEvent(i);
      if (!isKey(event)) continue;
      size_t ahead = behind;
      for (size_t k = i + 1; k < count && k < waiting; ++k) {
        ahead += isKey(inner_.PeekEvent(k)) ? 1 : 0;
      }
      KeyLine key;
      key.event = event;
      // Only printable keys are masked; control and special keys stay readable in a masked trace.
      key.masked = program->trace.keysMasked && event.ch >= 0x20;
      key.ahead = ahead;
      key.waited = foundAfterWait_;
      TraceNote(*program, 0, KeyLineText(key));
    }
  }
  // The drop comes last because the loops above peek at events that must still be queued.
  inner_.DropEvents(count);
}

bool StopNoticingClock::StopRequested() {
  const bool stop = inner_.StopRequested();
  // noticed_ makes the callback fire once, though StopRequested keeps returning true on later
  // calls.
  if (stop && !noticed_) {
    noticed_ = true;
    if (onStopNoticed) onStopNoticed();
  }
  return stop;
}

}  // namespace pellin
