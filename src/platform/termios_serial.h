// A serial port on a tty, through termios.
//
// COM port n names the device in the environment variable PELLIN_COM<n>
// (PELLIN_COM3=/dev/ttyUSB0), else /dev/ttyS<n-1>. The port is held
// exclusively (flock, which binds root too, and TIOCEXCL): a second tool on
// the same line would see half of every reply. A device that goes away (a
// USB adapter pulled) turns into a silent port: reads find nothing, writes
// go nowhere, and nothing spins; reopening picks it up when it is back.
#pragma once

#include <termios.h>

#include <array>
#include <span>
#include <string>

#include "platform/serial_device.h"

namespace pellin {

class TermiosSerial final : public SerialDevice {
 public:
  explicit TermiosSerial(std::string path) : path_(std::move(path)) {}
  ~TermiosSerial() override { Close(); }

  int Open(const LineSettings& settings) override;
  size_t BytesWaiting() override;
  int ReadByte(uint8_t& byte) override;
  size_t Write(std::string_view bytes) override;
  void Purge() override;
  void Close() override;
  WaitObject WaitOn() const override { return vanished_ ? kNoWaitObject : fd_; }
  bool InputReady() override;
  void AwaitBytes(size_t count) override;
  void WholeLineLooks(bool on) override { whole_lines_ = on; }

  const std::string& Path() const { return path_; }
  bool Vanished() const override { return vanished_; }

 private:
  void CheckVanished(int error);
  // Reads what has come into the empty buffer; false when nothing had.
  bool Fill();
  // Readies the line for a wait of await_ bytes: canonical mode for a
  // reply, raw with VMIN otherwise, when it is not so already.
  void ApplyAwait();
  void SetMode(bool canonical, size_t vmin);

  std::string path_;
  int fd_ = -1;
  bool vanished_ = false;
  // Bytes read from the line and not yet handed out. BytesWaiting counts
  // these, reading first when there are none.
  std::array<uint8_t, 256> rx_{};
  size_t rx_len_ = 0, rx_pos_ = 0;
  // The last read found nothing, and no wait has begun since.
  bool looked_empty_ = false;
  // Bytes a wait waits for (await_), and the line's VMIN as last set
  // (vmin_), which the kernel also uses to decide when poll() reports the
  // line readable; the settings from Open, to change it without asking.
  size_t await_ = 1, vmin_ = 0;
  struct termios tio_ {};
  // Whether the line is in canonical mode now, with its settings for that,
  // and whether the line's speed lets a wait use it.
  bool canonical_ = false;
  bool canonical_allowed_ = false;
  // Looks may read a canonical line as it stands (WholeLineLooks).
  bool whole_lines_ = false;
  struct termios canonical_tio_ {};
};

// Lines up to this speed cannot fill the kernel's 4,095-byte canonical line
// buffer within the longest reply window (a second).
constexpr uint32_t kLongestCanonicalBaud = 38400;

// The raw settings turned into canonical mode with every special character
// disabled but the line ends, LF and ETX.
struct termios CanonicalWait(struct termios raw);

// The termios settings for a line: raw, the given speed, data bits, parity
// and stop bits, no flow control.
struct termios ApplyLineSettings(struct termios tio, const LineSettings& settings);

// The device path of COM port n (1..128).
std::string SerialPathFor(uint16_t port);
// A factory for ports on ttys.
SerialFactory TermiosSerialFactory();

// Async-signal-safe: clears TIOCEXCL on every port still open, for the ways
// out that never reach Close (a fatal signal, std::terminate).
void ReleaseExclusivePorts() noexcept;
// Whether fd is a terminal among the given ones, or /dev/tty.
bool IsOneOfTerminals(int fd, std::span<const int> terminals);

}  // namespace pellin
