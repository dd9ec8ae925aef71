// Something the program can wait on: the keyboard or a serial port.
#pragma once

#include <cstdint>

namespace pellin {

class InputSource {
 public:
  virtual ~InputSource() = default;
  // True when input is waiting now. May take in bytes that have arrived.
  virtual bool InputReady() = 0;
  // A file descriptor that becomes readable when input arrives; -1 if none.
  virtual int WaitFd() const { return -1; }
  // How soon the source must be asked again even without new bytes (a lone
  // Esc becomes a key only when its follow-up bytes fail to come); -1: never.
  virtual int64_t RecheckWithinMs() const { return -1; }
};

}  // namespace pellin
