#include "sim/plc.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace pellin::sim {

namespace {

constexpr const char* kCommandError = "E1";
constexpr const char* kRangeError = "E0";

// Numbers are only compared with limits, so anything past this is as good
// as infinite and must not overflow.
constexpr int64_t kNumberCeiling = 1'000'000'000;

// One or more decimal digits and nothing else.
inline bool ParseNumber(std::string_view text, int64_t& value) {
  if (text.empty()) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = std::min(value * 10 + (c - '0'), kNumberCeiling);
  }
  return true;
}

// Fields separated by exactly one space; an empty field (two spaces, a space
// at either end, an empty line) makes the whole line malformed. No command
// has more than kMaxFields fields, so a line with more is malformed too.
constexpr size_t kMaxFields = 3;
struct Fields {
  std::string_view field[kMaxFields];
  size_t count = 0;
};

inline bool SplitFields(std::string_view line, Fields& fields) {
  size_t start = 0;
  for (;;) {
    size_t space = start;
    while (space < line.size() && line[space] != ' ') ++space;
    if (space == start || fields.count == kMaxFields) return false;
    fields.field[fields.count++] = line.substr(start, space - start);
    if (space == line.size()) return true;
    start = space + 1;
  }
}

// A command's name, its two letters in upper case as one number; 0 for a
// field that is not two characters long.
constexpr unsigned NameCode(char a, char b) {
  return static_cast<unsigned>(static_cast<unsigned char>(CommandUpper(a))) << 8 |
         static_cast<unsigned char>(CommandUpper(b));
}
constexpr unsigned NameCode(std::string_view name) {
  return name.size() == 2 ? NameCode(name[0], name[1]) : 0;
}

struct DeviceRef {
  enum class Kind { kRelay, kDm, kTimer };
  Kind kind = Kind::kRelay;
  int64_t number = 0;

  bool InRange() const {
    switch (kind) {
      case Kind::kRelay:
        return IsRelayNumber(number);
      case Kind::kDm:
        return number < kDmCount;
      case Kind::kTimer:
        return number < kTimerCount;
    }
    return false;
  }
};

// "DMn", "Tn" or a bare relay number, the prefixes in either case.
inline bool ParseDevice(std::string_view field, DeviceRef& ref) {
  ref.kind = DeviceRef::Kind::kRelay;
  if (field.size() >= 2 && CommandUpper(field[0]) == 'D' && CommandUpper(field[1]) == 'M') {
    ref.kind = DeviceRef::Kind::kDm;
    field.remove_prefix(2);
  } else if (!field.empty() && CommandUpper(field[0]) == 'T') {
    ref.kind = DeviceRef::Kind::kTimer;
    field.remove_prefix(1);
  }
  return ParseNumber(field, ref.number);
}

std::string FiveDigits(unsigned value) {
  // The words are 16 bits, so five digits always hold them.
  std::string text(5, '0');
  for (size_t i = 5; i-- > 0 && value != 0; value /= 10)
    text[i] = static_cast<char>('0' + value % 10);
  return text;
}

}  // namespace

void PlcMemory::NoSuch(const char* what, int number) {
  throw std::out_of_range(std::string("no such ") + what + ": " + std::to_string(number));
}

std::string Plc::Execute(std::string_view line, int64_t now_us) {
  AdvanceTo(now_us);
  std::optional<Command> done;
  std::string reply = Interpret(line, done);
  if (done && device_ != nullptr) device_->OnCommand(*this, *done);
  return reply;
}

std::string Plc::Interpret(std::string_view line, std::optional<Command>& done) {
  Fields fields;
  if (!SplitFields(line, fields)) return kCommandError;
  const unsigned name = NameCode(fields.field[0]);
  const size_t args = fields.count - 1;

  if (name == NameCode('C', 'R') && args == 0) {
    link_open_ = true;
    done = Command{Command::Op::kOpen};
    return "CC";
  }
  if (!link_open_) return kCommandError;

  switch (name) {
    case NameCode('C', 'Q'):
      if (args != 0) break;
      link_open_ = false;
      done = Command{Command::Op::kClose};
      return "CF";

    case NameCode('S', 'T'):
    case NameCode('R', 'S'): {
      if (args != 1) break;
      DeviceRef ref;
      if (!ParseDevice(fields.field[1], ref) || ref.kind != DeviceRef::Kind::kRelay)
        return kCommandError;
      if (!ref.InRange()) return kRangeError;
      const int number = static_cast<int>(ref.number);
      const bool set = name == NameCode('S', 'T');
      memory_.SetRelay(number, set);
      done = Command{set ? Command::Op::kSetRelay : Command::Op::kResetRelay, number};
      return "OK";
    }

    case NameCode('R', 'D'): {
      if (args != 1) break;
      DeviceRef ref;
      if (!ParseDevice(fields.field[1], ref)) return kCommandError;
      if (!ref.InRange()) return kRangeError;
      const int number = static_cast<int>(ref.number);
      switch (ref.kind) {
        case DeviceRef::Kind::kRelay:
          done = Command{Command::Op::kReadRelay, number};
          return memory_.Relay(number) ? "1" : "0";
        case DeviceRef::Kind::kDm:
          done = Command{Command::Op::kReadDm, number};
          return FiveDigits(memory_.Dm(number));
        case DeviceRef::Kind::kTimer: {
          const Timer& timer = memory_.GetTimer(number);
          done = Command{Command::Op::kReadTimer, number};
          return std::string(timer.contact ? "1," : "0,") + FiveDigits(timer.current) + "," +
                 FiveDigits(timer.preset);
        }
      }
      break;
    }

    case NameCode('W', 'R'): {
      if (args != 2) break;
      DeviceRef ref;
      int64_t value = 0;
      if (!ParseDevice(fields.field[1], ref) || ref.kind != DeviceRef::Kind::kDm ||
          !ParseNumber(fields.field[2], value))
        return kCommandError;
      if (!ref.InRange() || value > 0xFFFF) return kRangeError;
      const int number = static_cast<int>(ref.number);
      const auto word = static_cast<uint16_t>(value);
      memory_.SetDm(number, word);
      done = Command{Command::Op::kWriteDm, number, word};
      return "OK";
    }

    default:
      break;
  }
  return kCommandError;
}

void Plc::RunWakeUps(int64_t now_us) {
  // One moment at a time: a wake-up may ask for another that falls due
  // before now_us, even at the very moment it runs.
  while (!wake_ups_.empty() && wake_ups_.front().at_us <= now_us) {
    now_us_ = wake_ups_.front().at_us;
    while (!wake_ups_.empty() && wake_ups_.front().at_us <= now_us_) {
      std::pop_heap(wake_ups_.begin(), wake_ups_.end(), Later);
      const size_t slot = wake_ups_.back().slot;
      wake_ups_.pop_back();
      // Taken out before it runs: it may ask for more wake-ups.
      auto fn = std::move(wake_up_fns_[slot]);
      wake_up_fns_[slot] = nullptr;
      free_slots_.push_back(slot);
      fn(*this);
    }
    Scan();
  }
}

void Plc::At(int64_t at_us, std::function<void(Plc&)> fn) {
  // A moment already past runs at the next scan; keying it at now keeps the
  // order of everything else.
  size_t slot = wake_up_fns_.size();
  if (free_slots_.empty()) {
    wake_up_fns_.push_back(std::move(fn));
  } else {
    slot = free_slots_.back();
    free_slots_.pop_back();
    wake_up_fns_[slot] = std::move(fn);
  }
  wake_ups_.push_back({std::max(at_us, now_us_), wake_ups_asked_++, slot});
  std::push_heap(wake_ups_.begin(), wake_ups_.end(), Later);
}

std::optional<int64_t> Plc::NextWakeUs() const {
  if (wake_ups_.empty()) return std::nullopt;
  return wake_ups_.front().at_us;
}

}  // namespace pellin::sim
