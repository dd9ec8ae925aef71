#include "platform/key_decoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/code_pages.h"

namespace pellin {
namespace {

constexpr uint8_t kEsc = 0x1B;
// Longer than any key sequence a terminal sends; a longer one is skipped.
constexpr size_t kMaxSequence = 64;

InputEvent Key(uint16_t virtual_key, uint8_t ch, uint8_t mods) {
  return InputEvent{InputEvent::Kind::Key, true, virtual_key, ch, mods};
}

InputEvent Other() { return InputEvent{InputEvent::Kind::Other, true, 0, 0, 0}; }

// xterm's modifier parameter: 1 + a bit set of Shift 1, Alt 2, Ctrl 4 and
// Meta 8. Meta is the Alt key on most keyboards. Higher bits (Caps Lock, Num
// Lock in the kitty protocol) are not modifiers of the key.
uint8_t ModsFromParameter(long parameter) {
  if (parameter < 2) return 0;
  const long bits = parameter - 1;
  uint8_t mods = 0;
  if (bits & 1) mods |= kModShift;
  if (bits & 2) mods |= kModAlt;
  if (bits & 4) mods |= kModCtrl;
  if (bits & 8) mods |= kModAlt;
  return mods;
}

// The parameters of a CSI or SS3 sequence: numbers separated by ';', each
// possibly followed by ':' sub-parameters (of which the first counts). A
// missing number is -1. nullopt for anything else (private leaders such as
// '<' or '?': reports, not keys).
std::optional<std::vector<long>> ParseParameters(std::string_view body) {
  std::vector<long> params;
  long value = -1;
  bool in_sub = false;
  for (char c : body) {
    if (c >= '0' && c <= '9') {
      if (in_sub) continue;
      value = std::min<long>((value < 0 ? 0 : value) * 10 + (c - '0'), 0x7FFFFFF);
    } else if (c == ':') {
      in_sub = true;
    } else if (c == ';') {
      params.push_back(value);
      value = -1;
      in_sub = false;
    } else {
      return std::nullopt;
    }
  }
  if (!body.empty()) params.push_back(value);
  return params;
}

long Param(const std::vector<long>& params, size_t index, long fallback) {
  return index < params.size() && params[index] >= 0 ? params[index] : fallback;
}

std::optional<uint16_t> CursorKey(char final_byte) {
  switch (final_byte) {
    case 'A':
      return vk::kUp;
    case 'B':
      return vk::kDown;
    case 'C':
      return vk::kRight;
    case 'D':
      return vk::kLeft;
    case 'H':
      return vk::kHome;
    case 'F':
      return vk::kEnd;
    default:
      return std::nullopt;
  }
}

// The keys of the "CSI n ~" family by their number.
std::optional<uint16_t> TildeKey(long number) {
  switch (number) {
    case 1:
    case 7:
      return vk::kHome;
    case 2:
      return vk::kInsert;
    case 3:
      return vk::kDelete;
    case 4:
    case 8:
      return vk::kEnd;
    case 5:
      return vk::kPageUp;
    case 6:
      return vk::kPageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return static_cast<uint16_t>(vk::kF1 + (number - 11));
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return static_cast<uint16_t>(vk::kF1 + 5 + (number - 17));
    case 23:
      return vk::kF11;
    case 24:
      return vk::kF12;
    default:
      return std::nullopt;
  }
}

// The punctuation keys that have a key code of their own, by the character
// they give unshifted on the keyboard the tool was made for.
std::optional<uint16_t> PunctuationKey(char32_t c) {
  switch (c) {
    case ',':
      return 0xBC;
    case '.':
      return 0xBE;
    case '-':
      return 0xBD;
    case '=':
      return 0xBB;
    case '<':
      return 0xE2;
    case '$':
      return 0xDF;
    case '\'':
      return 0xDB;
    default:
      return std::nullopt;
  }
}

std::optional<InputEvent> WithAlt(std::optional<InputEvent> event, bool alt) {
  if (alt && event && event->kind == InputEvent::Kind::Key) event->mods |= kModAlt;
  return event;
}

}  // namespace

std::optional<InputEvent> KeyForCharacter(char32_t cp, uint8_t mods) {
  switch (cp) {
    case 0x08:
    case 0x7F:
      return Key(vk::kBackspace, 8, mods);
    case 0x09:
      return Key(vk::kTab, 9, mods);
    case 0x0D:
      return Key(vk::kEnter, 13, mods);
    // Ctrl+Enter: the terminal sends LF where Enter sends CR.
    case 0x0A:
      return Key(vk::kEnter, 10, mods | kModCtrl);
    case 0x1B:
      return Key(vk::kEscape, 27, mods);
    case 0x00:
      return Key(vk::kSpace, 0, mods | kModCtrl);
    case 0x1C:
      return Key(0xDC, 0x1C, mods | kModCtrl);
    case 0x1D:
      return Key(0xDD, 0x1D, mods | kModCtrl);
    case 0x1E:
      return Key('6', 0x1E, mods | kModCtrl);
    case 0x1F:
      return Key(0xBD, 0x1F, mods | kModCtrl);
    case 0x20:
      return Key(vk::kSpace, ' ', mods);
    default:
      break;
  }
  if (cp < 0x20) {
    return Key(static_cast<uint16_t>('A' + cp - 1), static_cast<uint8_t>(cp), mods | kModCtrl);
  }
  const bool lower = cp >= 'a' && cp <= 'z';
  if (lower || (cp >= 'A' && cp <= 'Z')) {
    const auto index = static_cast<uint8_t>(cp - (lower ? 'a' : 'A'));
    if (!lower) mods |= kModShift;
    uint8_t ch = static_cast<uint8_t>(((mods & kModShift) ? 'A' : 'a') + index);
    if (mods & kModCtrl) ch = static_cast<uint8_t>(index + 1);
    return Key(static_cast<uint16_t>('A' + index), ch, mods);
  }
  if (cp >= '0' && cp <= '9') return Key(static_cast<uint16_t>(cp), static_cast<uint8_t>(cp), mods);
  if (mods & (kModAlt | kModCtrl)) {
    if (const auto key = PunctuationKey(cp)) return Key(*key, static_cast<uint8_t>(cp), mods);
  }
  // Any other character is delivered as itself; a modifier held with it has
  // no key to go to.
  const std::optional<uint8_t> byte = UnicodeToCp850(cp);
  if (!byte) return std::nullopt;
  return Key(vk::kPacket, *byte, 0);
}

int KeyDecoder::EscDelayFromEnvironment() {
  const char* text = std::getenv("ESCDELAY");
  if (text == nullptr || *text == '\0') return kDefaultEscDelayMs;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < 0 || value > 60000) return kDefaultEscDelayMs;
  return static_cast<int>(value);
}

KeyDecoder::KeyDecoder(int esc_delay_ms) : esc_delay_ms_(std::max(esc_delay_ms, 0)) {}

void KeyDecoder::Feed(std::string_view bytes) {
  if (bytes.empty()) return;
  for (char c : bytes) FeedByte(static_cast<uint8_t>(c));
  idle_ms_ = 0;
}

void KeyDecoder::FeedByte(uint8_t byte) {
  if (skipping_) {
    if (byte >= 0x20 && byte <= 0x3F) return;
    skipping_ = false;
    if (byte >= 0x40 && byte <= 0x7E) return;
    // Anything else ends the broken sequence and counts on its own.
  }
  pending_.push_back(static_cast<char>(byte));
  Drain();
}

void KeyDecoder::Drain() {
  while (!pending_.empty()) {
    const Step step = ParseOne(pending_);
    if (!step.complete) {
      if (pending_.size() > kMaxSequence) {
        // Only a CSI or SS3 body grows this long: say that something came,
        // and skip the rest of it up to its final byte.
        pending_.clear();
        skipping_ = true;
        events_.push_back(Other());
      }
      return;
    }
    Emit(step.event);
    pending_.erase(0, step.consumed);
  }
}

void KeyDecoder::Elapse(int64_t ms) {
  if (!Pending()) return;
  idle_ms_ += std::max<int64_t>(ms, 0);
  if (idle_ms_ >= esc_delay_ms_) GiveUpPending();
}

int64_t KeyDecoder::MsUntilTimeout() const {
  if (!Pending()) return -1;
  return std::max<int64_t>(0, esc_delay_ms_ - idle_ms_);
}

void KeyDecoder::GiveUpPending() {
  skipping_ = false;
  idle_ms_ = 0;
  while (!pending_.empty()) {
    Step step = ParseOne(pending_);
    if (!step.complete) step = ForceOne(pending_);
    Emit(step.event);
    pending_.erase(0, std::max<size_t>(step.consumed, 1));
  }
}

void KeyDecoder::Emit(const std::optional<InputEvent>& event) {
  if (event) events_.push_back(*event);
}

std::vector<InputEvent> KeyDecoder::TakeEvents() {
  std::vector<InputEvent> taken;
  taken.swap(events_);
  return taken;
}

KeyDecoder::Step KeyDecoder::ParseOne(std::string_view s) {
  if (static_cast<uint8_t>(s[0]) != kEsc) return ParseCharacter(s, 0, false);
  if (s.size() == 1) return {};
  const char second = s[1];
  if (second == '[') return ParseCsi(s, 2, false);
  if (second == 'O') return ParseSs3(s, 2, false);
  if (static_cast<uint8_t>(second) == kEsc) {
    if (s.size() == 2) return {};
    // ESC before a whole sequence is Alt with that key. Otherwise the first
    // ESC was the Esc key, and the second starts afresh.
    if (s[2] == '[') return ParseCsi(s, 3, true);
    if (s[2] == 'O') return ParseSs3(s, 3, true);
    return {true, 1, Key(vk::kEscape, 27, 0)};
  }
  return ParseCharacter(s, 1, true);
}

// What an unfinished sequence means once no more bytes have come for it.
KeyDecoder::Step KeyDecoder::ForceOne(std::string_view s) {
  const auto esc_key = Key(vk::kEscape, 27, 0);
  if (static_cast<uint8_t>(s[0]) != kEsc) return {true, s.size(), std::nullopt};  // cut UTF-8
  if (s.size() == 1) return {true, 1, esc_key};
  if (static_cast<uint8_t>(s[1]) == kEsc) {
    if (s.size() == 2 || (s.size() == 3 && s[2] == 'O')) return {true, 1, esc_key};
    return {true, s.size(), Other()};  // Alt with a cut-off sequence
  }
  // ESC O alone is what Alt+Shift+O sends; ESC [ alone is taken for a
  // sequence cut off, never for typed characters.
  if (s[1] == 'O' && s.size() == 2) return {true, 2, Key('O', 'O', kModShift | kModAlt)};
  if (s[1] == '[' || s[1] == 'O') return {true, s.size(), Other()};
  return {true, s.size(), std::nullopt};  // Alt with a cut UTF-8 character
}

KeyDecoder::Step KeyDecoder::ParseCharacter(std::string_view s, size_t at, bool alt) {
  const uint8_t mods = alt ? kModAlt : 0;
  const auto lead = static_cast<uint8_t>(s[at]);
  if (lead < 0x80) return {true, at + 1, KeyForCharacter(lead, mods)};
  size_t need;
  char32_t cp;
  uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return {true, at + 1, std::nullopt};  // not a character's first byte
  }
  for (size_t i = 1; i <= need; ++i) {
    if (at + i >= s.size()) return {};
    const auto c = static_cast<uint8_t>(s[at + i]);
    const bool fits = i == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
    // A broken character is dropped; the byte that broke it counts afresh.
    if (!fits) return {true, at + i, std::nullopt};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {true, at + need + 1, KeyForCharacter(cp, mods)};
}

KeyDecoder::Step KeyDecoder::ParseCsi(std::string_view s, size_t at, bool alt) {
  if (at >= s.size()) return {};
  if (s[at] == '[') {
    // The Linux console's F1 to F5: CSI [ A to CSI [ E.
    if (at + 1 >= s.size()) return {};
    const char c = s[at + 1];
    if (c >= 'A' && c <= 'E') {
      return {true, at + 2, WithAlt(Key(static_cast<uint16_t>(vk::kF1 + (c - 'A')), 0, 0), alt)};
    }
    const bool part_of_it = c >= 0x20 && c <= 0x7E;
    return {true, at + (part_of_it ? 2 : 1), Other()};
  }
  size_t i = at;
  bool digits_only = true;
  while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x3F) {
    // rxvt ends a Shift+key sequence with '$' (CSI 7 $), a byte that is
    // otherwise an intermediate: after a plain key number it is final.
    if (s[i] == '$' && digits_only && i > at) break;
    digits_only = digits_only && s[i] >= '0' && s[i] <= '9';
    ++i;
  }
  if (i >= s.size()) return {};
  const char final_byte = s[i];
  if ((final_byte < 0x40 || final_byte > 0x7E) && final_byte != '$') {
    // Not a sequence after all; the byte that broke it counts afresh.
    return {true, i, Other()};
  }
  const std::string_view body = s.substr(at, i - at);
  if (final_byte == 'M' && body.empty()) {
    // A mouse report: three bytes of button and position follow.
    if (i + 3 >= s.size()) return {};
    return {true, i + 4, Other()};
  }
  const size_t consumed = i + 1;
  const auto params = ParseParameters(body);
  if (!params) return {true, consumed, Other()};
  const uint8_t mods = ModsFromParameter(Param(*params, 1, 1));
  std::optional<InputEvent> event = Other();
  if (const auto cursor_key = CursorKey(final_byte)) {
    event = Key(*cursor_key, 0, mods);
  } else if (final_byte >= 'P' && final_byte <= 'S') {
    event = Key(static_cast<uint16_t>(vk::kF1 + (final_byte - 'P')), 0, mods);
  } else if (final_byte == 'Z') {
    event = Key(vk::kTab, 9, mods | kModShift);
  } else if (final_byte >= 'a' && final_byte <= 'd') {
    // rxvt: Shift with the cursor keys.
    event = Key(*CursorKey(static_cast<char>(final_byte - 'a' + 'A')), 0, kModShift);
  } else if (final_byte == 'u') {
    // CSI code ; mods u: the key of a character, with its modifiers.
    const long code = Param(*params, 0, -1);
    if (code >= 0 && code <= 0x10FFFF) event = KeyForCharacter(static_cast<char32_t>(code), mods);
  } else if (final_byte == '~' || final_byte == '^' || final_byte == '$' || final_byte == '@') {
    const long number = Param(*params, 0, -1);
    if (final_byte == '~' && number == 27) {
      // xterm's modifyOtherKeys: CSI 27 ; mods ; code ~.
      const long code = Param(*params, 2, -1);
      if (code >= 0 && code <= 0x10FFFF) event = KeyForCharacter(static_cast<char32_t>(code), mods);
    } else if (const auto tilde_key = TildeKey(number)) {
      // rxvt marks the modifiers by the final byte instead.
      uint8_t key_mods = mods;
      if (final_byte == '^') key_mods = kModCtrl;
      if (final_byte == '$') key_mods = kModShift;
      if (final_byte == '@') key_mods = kModCtrl | kModShift;
      event = Key(*tilde_key, 0, key_mods);
    }
  }
  return {true, consumed, WithAlt(event, alt)};
}

KeyDecoder::Step KeyDecoder::ParseSs3(std::string_view s, size_t at, bool alt) {
  if (at >= s.size()) return {};
  size_t i = at;
  while (i < s.size() && s[i] >= 0x30 && s[i] <= 0x3F) ++i;
  if (i >= s.size()) return {};
  const char final_byte = s[i];
  if (final_byte < 0x40 || final_byte > 0x7E) {
    if (i == at && !alt) {
      // ESC O and then something that cannot continue it: Alt+Shift+O.
      return {true, at, Key('O', 'O', kModShift | kModAlt)};
    }
    return {true, i, Other()};
  }
  const size_t consumed = i + 1;
  const auto params = ParseParameters(s.substr(at, i - at));
  if (!params) return {true, consumed, Other()};
  // Some terminals put the modifier right after SS3 (SS3 5 A), some in the
  // second place as CSI does (SS3 1 ; 5 A).
  const uint8_t mods = ModsFromParameter(params->size() >= 2   ? Param(*params, 1, 1)
                                         : params->size() == 1 ? Param(*params, 0, 1)
                                                               : 1);
  std::optional<InputEvent> event = Other();
  if (const auto cursor_key = CursorKey(final_byte)) {
    event = Key(*cursor_key, 0, mods);
  } else if (final_byte >= 'P' && final_byte <= 'S') {
    event = Key(static_cast<uint16_t>(vk::kF1 + (final_byte - 'P')), 0, mods);
  } else if (final_byte >= 'a' && final_byte <= 'd') {
    // rxvt: Ctrl with the cursor keys.
    event = Key(*CursorKey(static_cast<char>(final_byte - 'a' + 'A')), 0, kModCtrl);
  } else if (final_byte == 'M') {
    event = Key(vk::kEnter, 13, mods);  // the keypad's Enter
  } else if (final_byte >= 'p' && final_byte <= 'y') {
    const int digit = final_byte - 'p';
    event =
        Key(static_cast<uint16_t>(vk::kNumpad0 + digit), static_cast<uint8_t>('0' + digit), mods);
  } else {
    // The keypad's operator keys in application mode.
    switch (final_byte) {
      case 'j':
        event = Key(vk::kMultiply, '*', mods);
        break;
      case 'k':
        event = Key(vk::kAdd, '+', mods);
        break;
      case 'm':
        event = Key(vk::kSubtract, '-', mods);
        break;
      case 'n':
        event = Key(vk::kDecimal, '.', mods);
        break;
      case 'o':
        event = Key(vk::kDivide, '/', mods);
        break;
      default:
        break;
    }
  }
  return {true, consumed, WithAlt(event, alt)};
}

}  // namespace pellin
