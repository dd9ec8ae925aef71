// A serial device for link tests: it records every line written to it and
// answers through a script, delivering each reply byte at its own virtual
// moment, as a 9600 baud line would.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/serial_device.h"
#include "platform/virtual_clock.h"

namespace pellin::testing {

class ScriptedSerial final : public SerialDevice {
 public:
  // Given a written line (CR included), the bytes to send back; an empty
  // answer keeps the line silent.
  using Responder = std::function<std::string(const std::string& written)>;

  ScriptedSerial(VirtualClock& clock, Responder responder, double ms_per_byte = 1.1458)
      : clock_(clock), responder_(std::move(responder)), ms_per_byte_(ms_per_byte) {}

  int Open(const LineSettings& settings) override {
    settings_ = settings;
    open_ = true;
    return 0;
  }
  size_t BytesWaiting() override { return open_ ? inbox_.size() : 0; }
  int ReadByte(uint8_t& byte) override {
    if (clock_.MonotonicMs() != last_look_ms_) {
      last_look_ms_ = clock_.MonotonicMs();
      ++look_moments_;
    }
    if (inbox_.empty()) return 0;
    byte = static_cast<uint8_t>(inbox_.front());
    inbox_.pop_front();
    return 1;
  }
  size_t Write(std::string_view bytes) override {
    writes_.emplace_back(bytes);
    write_times_.push_back(clock_.MonotonicMs());
    Deliver(responder_(std::string(bytes)), 5 + ms_per_byte_ * static_cast<double>(bytes.size()));
    return bytes.size();
  }
  void Purge() override { inbox_.clear(); }
  void Close() override { open_ = false; }

  // Sends bytes from the device side, the first after delay_ms.
  void Deliver(const std::string& bytes, double delay_ms) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      const auto at = clock_.MonotonicMs() +
                      static_cast<int64_t>(delay_ms + ms_per_byte_ * static_cast<double>(i + 1));
      clock_.At(at, [this, c = bytes[i]] { inbox_.push_back(c); });
    }
  }

  const std::vector<std::string>& Writes() const { return writes_; }
  const std::vector<int64_t>& WriteTimes() const { return write_times_; }
  const LineSettings& Settings() const { return settings_; }
  // The moments at which the line was read: how often the program woke
  // to look at it.
  int64_t LookMoments() const { return look_moments_; }

 private:
  VirtualClock& clock_;
  Responder responder_;
  double ms_per_byte_;
  bool open_ = false;
  LineSettings settings_;
  std::deque<char> inbox_;
  std::vector<std::string> writes_;
  std::vector<int64_t> write_times_;
  int64_t last_look_ms_ = -1;
  int64_t look_moments_ = 0;
};

}  // namespace pellin::testing
