// The in-process line to the simulated PLC, under the virtual clock.
//
// The tool writes its command; the simulator's session takes the bytes at
// that virtual moment and says when each reply byte is due on the line; each
// byte is delivered into the port's input at its due moment. So the tool
// sees the same timing as over a real 9600 baud line, and a scenario test is
// the same on every run.
#pragma once

#include <algorithm>
#include <deque>
#include <memory>
#include <string>

#include "platform/serial_device.h"
#include "platform/virtual_clock.h"
#include "sim/plc.h"
#include "sim/plc_session.h"

namespace pellin::testing {

class SimSerial final : public SerialDevice {
 public:
  SimSerial(VirtualClock& clock, sim::PlcSession& session) : clock_(clock), session_(session) {}
  ~SimSerial() override { *alive_ = false; }

  int Open(const LineSettings&) override {
    open_ = true;
    return 0;
  }
  // As a real port does, a wait ends when the bytes hinted at are in.
  bool InputReady() override {
    Pump();
    return open_ && !inbox_.empty() && inbox_.size() >= await_;
  }
  void AwaitBytes(size_t count) override { await_ = std::max<size_t>(count, 1); }
  size_t BytesWaiting() override {
    Pump();
    return open_ ? inbox_.size() : 0;
  }
  int ReadByte(uint8_t& byte) override {
    Pump();
    if (!open_ || inbox_.empty()) return 0;
    byte = inbox_.front();
    inbox_.pop_front();
    return 1;
  }
  size_t Write(std::string_view bytes) override {
    if (!open_) return 0;
    session_.Receive(bytes, NowUs());
    Schedule();
    return bytes.size();
  }
  void Purge() override { inbox_.clear(); }
  void Close() override { open_ = false; }
  bool Vanished() const override { return session_.Vanished(NowUs()); }

 private:
  int64_t NowUs() const { return clock_.MonotonicMs() * 1000; }

  // Takes in every byte due by now. Bytes that arrive while the port is
  // closed are lost, as on a real line.
  void Pump() {
    for (uint8_t byte : session_.TakeDue(NowUs())) {
      if (open_) inbox_.push_back(byte);
    }
  }

  // Wakes at the session's next moment (rounded up to the clock's
  // millisecond), so bytes land in the inbox even while nobody reads.
  void Schedule() {
    const std::optional<int64_t> next = session_.NextWakeUs();
    if (!next) return;
    const int64_t at_ms = (*next + 999) / 1000;
    if (scheduled_ms_ >= 0 && scheduled_ms_ <= at_ms && scheduled_ms_ >= clock_.MonotonicMs())
      return;
    scheduled_ms_ = at_ms;
    clock_.At(at_ms, [this, alive = alive_] {
      if (!*alive) return;
      scheduled_ms_ = -1;
      Pump();
      Schedule();
    });
  }

  VirtualClock& clock_;
  sim::PlcSession& session_;
  bool open_ = false;
  std::deque<uint8_t> inbox_;
  size_t await_ = 1;
  int64_t scheduled_ms_ = -1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pellin::testing
