// Something the program can wait on: the keyboard or a serial port.
#pragma once

#include <cstdint>

namespace pellin {

// What the system's wait blocks on for a source: a file descriptor on
// Linux, a HANDLE on Windows. Only the platform's own clock looks inside.
using WaitObject = std::intptr_t;
inline constexpr WaitObject kNoWaitObject = -1;

class InputSource {
 public:
  virtual ~InputSource() = default;
  // True when input is waiting now. May take in bytes that have arrived.
  virtual bool InputReady() = 0;
  // What becomes ready when input arrives; kNoWaitObject if nothing does.
  virtual WaitObject WaitOn() const { return kNoWaitObject; }
  // How soon the source must be asked again even without new bytes (a lone
  // Esc becomes a key only when its follow-up bytes fail to come); -1: never.
  virtual int64_t RecheckWithinMs() const { return -1; }
  // Told by a wait that blocked on WaitOn() what it found there when it
  // ended: ready or not. A source that was not ready then has nothing new
  // unless it arrived since, so it may spare itself the next look.
  virtual void WaitSaw(bool /*ready*/) {}
};

}  // namespace pellin
