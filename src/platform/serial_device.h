// A serial line as the link layer sees it: open with line settings, bytes
// waiting, read one byte without waiting, write, purge, close.
//
// Two implementations: a tty through termios (a real port, or the simulator
// on a pseudo-terminal), and an in-process line to the simulator for tests.
// The tool never learns which one it talks to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/input_source.h"

namespace pellin {

struct LineSettings {
  uint32_t baud = 9600;
  char parity = 'E';  // compared upper-cased: E even, O odd, anything else none
  uint8_t dataBits = 8;
  uint16_t stopBits = 1;  // 2 gives two stop bits, anything else one
};

// Open's refusal of the terminal the program itself runs in: commands
// would appear on the screen and keys be read as replies. No errno value is
// negative.
inline constexpr int kPortIsOwnTerminal = -1;

class SerialDevice : public InputSource {
 public:
  ~SerialDevice() override = default;
  // 0, or the system's error code (an errno value), or kPortIsOwnTerminal.
  virtual int Open(const LineSettings& settings) = 0;
  virtual size_t BytesWaiting() = 0;
  // 1 with a byte, 0 when none is waiting. Never waits.
  virtual int ReadByte(uint8_t& byte) = 0;
  // The number of bytes written.
  virtual size_t Write(std::string_view bytes) = 0;
  virtual void Purge() = 0;
  virtual void Close() = 0;
  // True once the line has gone away for good (a USB adapter pulled, the
  // other end hung up): only closing and opening again can bring it back.
  virtual bool Vanished() const { return false; }
  // A hint for the waits on this device: until further notice they need not
  // end before `count` bytes are in (the length of the reply expected), so
  // that the program wakes once for a reply, not once for each of its
  // bytes. 1 for any byte. A wait's own time limit still ends it.
  virtual void AwaitBytes(size_t /*count*/) {}
  // While on, a look may take whole lines only: a line that waits for its
  // replies in canonical mode is then read as it stands, not switched to
  // raw mode and back for every reply (two system calls a command). A line
  // cut short stays unseen by such a look; whatever comes after it runs
  // into the same line. So only a caller that checks each reply for its
  // exact shape turns it on, and turns it off before a look whose finding
  // nothing counts (the last look of a reply window). Off after Open.
  virtual void WholeLineLooks(bool /*on*/) {}

  bool InputReady() override { return BytesWaiting() > 0; }
};

// Makes the device behind a COM port number (1..128).
using SerialFactory = std::function<std::unique_ptr<SerialDevice>(uint16_t port)>;

}  // namespace pellin
