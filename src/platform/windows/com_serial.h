// A serial port on Windows, through the COM API.
//
// COM port n is \\.\COMn, or the device named in the environment variable
// PELLIN_COM<n>. The port is opened without sharing, so a second program on
// the same line is refused ("access denied"). Reads never wait (the read
// time-outs return at once with what is there); the program's waits poll
// the port's queue at short intervals while a reply is due, and rarely
// otherwise. A port that goes away (a USB adapter pulled) turns silent:
// reads find nothing, writes go nowhere, nothing spins, and reopening picks
// it up when it is back.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>

#include "platform/serial_device.h"

namespace pellin {

class ComSerial final : public SerialDevice {
 public:
  explicit ComSerial(std::string path) : path_(std::move(path)) {}
  ~ComSerial() override { Close(); }

  int Open(const LineSettings& settings) override;
  size_t BytesWaiting() override;
  int ReadByte(uint8_t& byte) override;
  size_t Write(std::string_view bytes) override;
  void Purge() override;
  void Close() override;
  bool Vanished() const override { return vanished_; }
  int64_t RecheckWithinMs() const override;
  bool InputReady() override;
  void AwaitBytes(size_t count) override;

  const std::string& Path() const { return path_; }

 private:
  void Lost();

  std::string path_;
  HANDLE port_ = INVALID_HANDLE_VALUE;
  bool vanished_ = false;
  std::array<uint8_t, 256> rx_{};
  size_t rx_len_ = 0, rx_pos_ = 0;
  // When the last command went out: a reply is due for a while after it.
  uint64_t last_write_ms_ = 0;
  // Bytes a wait waits for: fewer wake the program for nothing.
  size_t await_ = 1;
};

// The DCB fields for a line: the given speed, data bits, parity and stop
// bits, binary, no flow control, DTR and RTS on.
DCB LineDcb(DCB dcb, const LineSettings& settings);

// The device name of COM port n (1..128).
std::string ComPathFor(uint16_t port);

}  // namespace pellin
