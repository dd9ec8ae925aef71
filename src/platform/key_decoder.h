// The terminal's keyboard bytes, turned into key events.
//
// A terminal reports a key as a byte, a UTF-8 character, or an escape
// sequence, and the sequences differ between xterm, VTE, tmux/screen, rxvt
// and the Linux console. This decoder knows them all and gives the program
// the key it means: its virtual key code, the character, the modifiers.
//
// It never reads a clock. The one thing that depends on time is the Esc key:
// its byte also starts every sequence, so a lone ESC is the Esc key only once
// no follow-up byte has come within the Esc delay. The owner tells the
// decoder how much time has passed (Elapse) and asks how long it may wait
// before it must tell it again (MsUntilTimeout), so that the decoder itself
// can be tested to the millisecond.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console_device.h"

namespace pellin {

class KeyDecoder {
 public:
  static constexpr int kDefaultEscDelayMs = 50;

  // The Esc delay the user asked for with ESCDELAY (milliseconds, as ncurses
  // reads it), else the default.
  static int EscDelayFromEnvironment();

  explicit KeyDecoder(int esc_delay_ms = kDefaultEscDelayMs);

  // Bytes that have just arrived.
  void Feed(std::string_view bytes);
  // Time that has passed since the last Feed or Elapse.
  void Elapse(int64_t ms);
  // How long until a pending sequence is given up on (a lone ESC becomes the
  // Esc key); -1 when nothing is pending.
  int64_t MsUntilTimeout() const;
  bool Pending() const { return !pending_.empty() || skipping_; }

  std::vector<InputEvent> TakeEvents();
  bool HasEvents() const { return !events_.empty(); }
  int EscDelayMs() const { return esc_delay_ms_; }

 private:
  struct Step {
    bool complete = false;
    size_t consumed = 0;
    std::optional<InputEvent> event;
  };

  void FeedByte(uint8_t byte);
  void Drain();
  void GiveUpPending();
  void Emit(const std::optional<InputEvent>& event);

  static Step ParseOne(std::string_view s);
  static Step ForceOne(std::string_view s);
  static Step ParseCharacter(std::string_view s, size_t at, bool alt);
  static Step ParseCsi(std::string_view s, size_t at, bool alt);
  static Step ParseSs3(std::string_view s, size_t at, bool alt);

  int esc_delay_ms_;
  int64_t idle_ms_ = 0;
  std::string pending_;
  // Inside an overlong sequence whose rest is being skipped.
  bool skipping_ = false;
  std::vector<InputEvent> events_;
};

// The key a character stands for, with the modifiers given: the control
// bytes, letters, digits and space on their keys, the punctuation keys that
// have a key code when a modifier is held, and every other character as
// itself (vk::kPacket, code page 850). nullopt: a character with no byte.
std::optional<InputEvent> KeyForCharacter(char32_t code_point, uint8_t mods);

}  // namespace pellin
