// The simulated PLC: its memory and the interpreter of the host-link commands.
//
// The memory is what a KV-series controller offers the service tool:
//   relays  numbered channel*100 + bit, channel 0..99, bit 00..15 (so 1915 is
//           a relay, 1916 and 10000 are not);
//   timers  T0..T255, each a contact bit, a current value and a preset;
//   DM      data-memory words DM0..DM9999, 16 bits unsigned.
//
// Commands are text lines (the CR is stripped by the caller, see
// plc_session.h). Replies are returned without their CR LF.
//   CR            -> CC      opens the link; the only command accepted while
//                            it is closed (anything else then -> E1)
//   CQ            -> CF      closes it
//   ST n / RS n   -> OK      sets / resets relay n
//   RD n          -> 0 or 1  reads relay n
//   WR DMn v      -> OK      writes v (decimal 0..65535) to DMn
//   RD DMn        -> 00123   five digits, leading zeros
//   RD Tn         -> c,vvvvv,ppppp  contact, current value, preset
// A command that is not one of these, or is badly formed, gets E1. A
// well-formed command naming a device number the PLC hasn't got, or a value
// above 65535, gets E0. The form is checked before the ranges, so
// "WR DM10000 x" is E1 and "WR DM10000 7" is E0.
//
// What the interpreter lets through: the command letters and the device
// prefixes (DM, T) in either case, since a host typing by hand may use lower
// case and nothing can be misread that way; device numbers and values with
// leading zeros (DM0005 is DM5). What it does not: anything but exactly one
// space between fields, and spaces before or after the command. Hosts send
// one space; a tool that sent two would be caught here rather than on the
// store.
//
// The device model (the plate store the PLC drives) hooks in through
// DeviceModel: it hears of each command the PLC carried out and of each scan,
// reads and writes the memory, and asks for wake-ups at later moments. Time
// is a plain microsecond count handed in by the caller; the PLC has no clock
// of its own, so it runs the same under a real and a virtual clock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellin::sim {

inline constexpr int kRelayChannels = 100;
inline constexpr int kRelaysPerChannel = 16;
inline constexpr int kTimerCount = 256;
inline constexpr int kDmCount = 10000;

// The PLC reads its commands without regard to case; so do the fault
// patterns that match them.
constexpr char CommandUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// True for channel*100 + bit with channel 0..99 and bit 0..15.
constexpr bool IsRelayNumber(int64_t number) {
  // Unsigned 32-bit once in range: the remainder is then a multiplication,
  // not a division.
  return number >= 0 && number < kRelayChannels * 100 &&
         static_cast<uint32_t>(number) % 100 < kRelaysPerChannel;
}

struct Timer {
  bool contact = false;
  uint16_t current = 0;
  uint16_t preset = 0;
  bool operator==(const Timer&) const = default;
};

// Every accessor throws std::out_of_range for a device the PLC hasn't got: a
// model that addresses one has a bug, and should hear of it at once. They
// are inline, their throws out of line: the store sets some fifty relays
// whenever anything changes.
class PlcMemory {
 public:
  bool Relay(int number) const {
    CheckRelay(number);
    const auto n = static_cast<uint32_t>(number);
    return (channels_[n / 100] >> (n % 100)) & 1u;
  }
  void SetRelay(int number, bool on) {
    CheckRelay(number);
    const auto n = static_cast<uint32_t>(number);
    const auto mask = static_cast<uint16_t>(1u << (n % 100));
    uint16_t& channel = channels_[n / 100];
    channel = static_cast<uint16_t>(on ? (channel | mask) : (channel & ~mask));
  }
  // The 16 relays of a channel as one word, bit b being relay channel*100+b.
  uint16_t Channel(int channel) const {
    CheckRange(channel, kRelayChannels, "relay channel");
    return channels_[static_cast<size_t>(channel)];
  }
  void SetChannel(int channel, uint16_t bits) {
    CheckRange(channel, kRelayChannels, "relay channel");
    channels_[static_cast<size_t>(channel)] = bits;
  }

  uint16_t Dm(int number) const {
    CheckRange(number, kDmCount, "DM");
    return dm_[static_cast<size_t>(number)];
  }
  void SetDm(int number, uint16_t value) {
    CheckRange(number, kDmCount, "DM");
    dm_[static_cast<size_t>(number)] = value;
  }

  const Timer& GetTimer(int number) const {
    CheckRange(number, kTimerCount, "timer");
    return timers_[static_cast<size_t>(number)];
  }
  void SetTimer(int number, const Timer& timer) {
    CheckRange(number, kTimerCount, "timer");
    timers_[static_cast<size_t>(number)] = timer;
  }

  bool operator==(const PlcMemory&) const = default;

 private:
  [[noreturn, gnu::cold]] static void NoSuch(const char* what, int number);
  static void CheckRange(int number, int limit, const char* what) {
    if (number < 0 || number >= limit) [[unlikely]]
      NoSuch(what, number);
  }
  static void CheckRelay(int number) {
    if (!IsRelayNumber(number)) [[unlikely]]
      NoSuch("relay", number);
  }

  std::array<uint16_t, kRelayChannels> channels_{};
  std::array<Timer, kTimerCount> timers_{};
  std::vector<uint16_t> dm_ = std::vector<uint16_t>(kDmCount);
};

// A command the PLC carried out, as the device model hears of it.
struct Command {
  enum class Op {
    kOpen,
    kClose,
    kSetRelay,
    kResetRelay,
    kReadRelay,
    kWriteDm,
    kReadDm,
    kReadTimer
  };
  Op op = Op::kOpen;
  int number = 0;      // the relay, DM or timer number; 0 for kOpen and kClose
  uint16_t value = 0;  // what kWriteDm wrote
  bool operator==(const Command&) const = default;
};

class Plc;

// The machine behind the PLC. Both calls come at plc.NowUs(); a model
// overrides the ones it needs.
class DeviceModel {
 public:
  virtual ~DeviceModel() = default;
  // After each command the PLC carried out, its reply already decided. A
  // refused command (E0, E1) changed nothing and is not passed on.
  virtual void OnCommand(Plc& /*plc*/, const Command& /*command*/) {}
  // On each scan. The PLC scans whenever its time moves forward: at each
  // command, at each wake-up asked for with Plc::At, and whenever the driver
  // advances it. It does not scan on its own between those moments, so a
  // model that must change something later asks for a wake-up then.
  virtual void OnScan(Plc& /*plc*/) {}
};

class Plc {
 public:
  Plc() = default;
  Plc(const Plc&) = delete;
  Plc& operator=(const Plc&) = delete;

  PlcMemory& Memory() { return memory_; }
  const PlcMemory& Memory() const { return memory_; }
  bool LinkOpen() const { return link_open_; }

  // The model is not owned; nullptr detaches it.
  void SetDevice(DeviceModel* device) { device_ = device; }

  // Moves time to now_us (see AdvanceTo), carries out one command line and
  // returns its reply.
  std::string Execute(std::string_view line, int64_t now_us);

  int64_t NowUs() const { return now_us_; }
  // Moves time forward to now_us. Each wake-up due by then runs at its own
  // moment, in time order (those due at the same moment in the order they
  // were asked for), and each such moment is a scan; then the PLC scans at
  // now_us. Time never goes back: an earlier now_us changes nothing.
  void AdvanceTo(int64_t now_us) {
    // Inline: most calls find the time where it is, or no wake-up due.
    if (now_us <= now_us_) return;
    if (!wake_ups_.empty() && wake_ups_.front().at_us <= now_us) RunWakeUps(now_us);
    if (now_us > now_us_) {
      now_us_ = now_us;
      Scan();
    }
  }
  // Runs fn at the scan at at_us; a moment already past means the next scan.
  void At(int64_t at_us, std::function<void(Plc&)> fn);
  void After(int64_t delay_us, std::function<void(Plc&)> fn) {
    At(now_us_ + delay_us, std::move(fn));
  }
  // The moment of the earliest wake-up asked for, if any.
  std::optional<int64_t> NextWakeUs() const;

 private:
  std::string Interpret(std::string_view line, std::optional<Command>& done);
  // Runs the wake-ups due by now_us, each moment a scan, leaving the time
  // at the last of them.
  void RunWakeUps(int64_t now_us);
  void Scan() {
    if (device_ != nullptr) device_->OnScan(*this);
  }

  PlcMemory memory_;
  bool link_open_ = false;
  DeviceModel* device_ = nullptr;
  int64_t now_us_ = 0;
  // A binary heap on (moment, order asked): the earliest first, and of
  // those at one moment the one asked for first. The heap holds only where
  // each function is kept, so ordering it moves no functions about; the
  // places of those that ran are used again.
  struct WakeUp {
    int64_t at_us;
    uint64_t order;
    size_t slot;
  };
  static bool Later(const WakeUp& a, const WakeUp& b) {
    return a.at_us != b.at_us ? a.at_us > b.at_us : a.order > b.order;
  }
  std::vector<WakeUp> wake_ups_;
  uint64_t wake_ups_asked_ = 0;
  std::vector<std::function<void(Plc&)>> wake_up_fns_;
  std::vector<size_t> free_slots_;
};

}  // namespace pellin::sim
