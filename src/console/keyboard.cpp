#include "console/keyboard.h"

#include <string>

#include "console/screen_ops.h"

namespace pellin {
namespace {

void AppendTypeAhead(Keyboard& keyboard, uint8_t byte) {
  if (keyboard.TypeAhead.size() < kTypeAheadLimit)
    keyboard.TypeAhead.push_back(static_cast<char>(byte));
}

// Reads one waiting key: 27 for Esc (latched), else the key, which is kept in
// TypeAhead; a special key gives its second code + 128.
uint8_t TakeKey(ConsoleState& p) {
  const uint8_t code = p.console.ReadKeyCode();
  if (code == kEsc) {
    p.keyboard.EscLatch = true;
    return kEsc;
  }
  if (code == 0) {
    const auto special = static_cast<uint8_t>(p.console.ReadKeyCode() + 128);
    AppendTypeAhead(p.keyboard, 0);
    AppendTypeAhead(p.keyboard, special);
    return special;
  }
  AppendTypeAhead(p.keyboard, code);
  return code;
}

}  // namespace

bool CheckEsc(ConsoleState& p) {
  // A stop request (SIGTERM, a closed session) is honoured as the operator's
  // Esc, so every loop of the program unwinds the way it always does.
  if (p.clock.StopRequested()) p.keyboard.EscLatch = true;
  if (p.keyboard.EscLatch) return true;
  if (!p.console.KeyWaiting()) return false;
  return TakeKey(p) == kEsc;
}

uint8_t PollKey(ConsoleState& p) {
  // The Esc test and the poll are one look at the keyboard: a key it takes
  // is the result. Reading a second key behind it would take two keys in
  // one call and report only the later one.
  if (p.clock.StopRequested()) p.keyboard.EscLatch = true;
  if (p.keyboard.EscLatch) return kEsc;
  if (!p.console.KeyWaiting()) return 0;
  return TakeKey(p);
}

uint8_t WaitKey(ConsoleState& p) {
  if (CheckEsc(p)) return kEsc;
  const uint8_t code = p.console.ReadKeyCode();
  if (code == 0) {
    p.console.ReadKeyCode();
    return 0;
  }
  if (code == kEsc) p.keyboard.EscLatch = true;
  return code;
}

uint8_t DrainKeys(ConsoleState& p) {
  // An Esc anywhere among the keys is the answer: a key typed after it
  // must not turn a stop into a go.
  if (p.clock.StopRequested()) p.keyboard.EscLatch = true;
  if (p.keyboard.EscLatch) return kEsc;
  bool esc = false;
  uint8_t last = 0;
  if (!p.console.KeyWaiting()) {
    last = p.console.ReadKeyCode();
    if (last == 0) p.console.ReadKeyCode();
    esc = last == kEsc;
  }
  while (p.console.KeyWaiting()) {
    last = p.console.ReadKeyCode();
    // A special key's second code is no key of its own (Alt+] is 0, 27).
    if (last == 0) {
      last = p.console.ReadKeyCode();
      continue;
    }
    esc = esc || last == kEsc;
  }
  // A stop request that came while waiting reads as Esc, as everywhere.
  if (esc || p.clock.StopRequested()) {
    p.keyboard.EscLatch = true;
    return kEsc;
  }
  return last;
}

void PauseTenths(ConsoleState& p, int tenths) {
  for (int i = 0; i < tenths; ++i) {
    if (CheckEsc(p)) return;
    p.console.Pause(100);
  }
}

uint8_t AskKey(ConsoleState& p, bool echo) {
  uint8_t code = 0;
  if (echo) {
    code = WaitKey(p);
  } else {
    code = p.console.ReadKeyCode();
    if (code == 0) {
      p.console.ReadKeyCode();
      return 0;
    }
  }
  if (code == 255 && p.console.Device().InputFailed()) return kEsc;
  if (code == kEsc || code == 0) return code;
  const auto upper = UpperChar(code);
  if (echo) p.console.Write(std::string(1, static_cast<char>(upper)));
  return upper;
}

void ResetKeyboard(ConsoleState& p) {
  while (p.console.KeyWaiting()) {
    p.console.ReadKeyCode();
    p.console.Pause(1);
  }
  p.keyboard.TypeAhead.clear();
  p.keyboard.EscLatch = false;
}

}  // namespace pellin
