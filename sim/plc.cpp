#include "sim/plc.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace pellin::sim {

namespace {

constexpr const char* kCommandError = "E1";
constexpr const char* kRangeError = "E0";

// Numbers are only compared with limits, so anything past this is as good
// as infinite and must not overflow.
constexpr int64_t kNumberCeiling = 1'000'000'000;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (CommandUpper(text[i]) != prefix[i]) return false;
  }
  return true;
}

// One or more decimal digits and nothing else.
std::optional<int64_t> ParseNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = std::min(value * 10 + (c - '0'), kNumberCeiling);
  }
  return value;
}

// Fields separated by exactly one space; an empty field (two spaces, a space
// at either end, an empty line) makes the whole line malformed. No command
// has more than kMaxFields fields, so a line with more is malformed too.
constexpr size_t kMaxFields = 3;
struct Fields {
  std::string_view field[kMaxFields];
  size_t count = 0;
};

bool SplitFields(std::string_view line, Fields& fields) {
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

// "DMn", "Tn" or a bare relay number.
std::optional<DeviceRef> ParseDevice(std::string_view field) {
  DeviceRef ref;
  if (StartsWithNoCase(field, "DM")) {
    ref.kind = DeviceRef::Kind::kDm;
    field.remove_prefix(2);
  } else if (StartsWithNoCase(field, "T")) {
    ref.kind = DeviceRef::Kind::kTimer;
    field.remove_prefix(1);
  }
  std::optional<int64_t> number = ParseNumber(field);
  if (!number) return std::nullopt;
  ref.number = *number;
  return ref;
}

std::string FiveDigits(unsigned value) {
  // The words are 16 bits, so five digits always hold them.
  std::string text(5, '0');
  for (size_t i = 5; i-- > 0 && value != 0; value /= 10) text[i] = static_cast<char>('0' + value % 10);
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
  Fields split;
  if (!SplitFields(line, split)) return kCommandError;
  const Fields* fields = &split;
  // The command's two letters, in either case.
  const std::string_view first = fields->field[0];
  const auto is = [first](const char* name) {
    return first.size() == 2 && CommandUpper(first[0]) == name[0] &&
           CommandUpper(first[1]) == name[1];
  };
  const size_t args = fields->count - 1;

  if (is("CR") && args == 0) {
    link_open_ = true;
    done = Command{Command::Op::kOpen};
    return "CC";
  }
  if (!link_open_) return kCommandError;
  if (is("CQ") && args == 0) {
    link_open_ = false;
    done = Command{Command::Op::kClose};
    return "CF";
  }

  if ((is("ST") || is("RS")) && args == 1) {
    std::optional<DeviceRef> ref = ParseDevice(fields->field[1]);
    if (!ref || ref->kind != DeviceRef::Kind::kRelay) return kCommandError;
    if (!ref->InRange()) return kRangeError;
    const int number = static_cast<int>(ref->number);
    const bool set = is("ST");
    memory_.SetRelay(number, set);
    done = Command{set ? Command::Op::kSetRelay : Command::Op::kResetRelay, number};
    return "OK";
  }

  if (is("RD") && args == 1) {
    std::optional<DeviceRef> ref = ParseDevice(fields->field[1]);
    if (!ref) return kCommandError;
    if (!ref->InRange()) return kRangeError;
    const int number = static_cast<int>(ref->number);
    switch (ref->kind) {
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
  }

  if (is("WR") && args == 2) {
    std::optional<DeviceRef> ref = ParseDevice(fields->field[1]);
    std::optional<int64_t> value = ParseNumber(fields->field[2]);
    if (!ref || ref->kind != DeviceRef::Kind::kDm || !value) return kCommandError;
    if (!ref->InRange() || *value > 0xFFFF) return kRangeError;
    const int number = static_cast<int>(ref->number);
    const auto word = static_cast<uint16_t>(*value);
    memory_.SetDm(number, word);
    done = Command{Command::Op::kWriteDm, number, word};
    return "OK";
  }

  return kCommandError;
}

void Plc::AdvanceTo(int64_t now_us) {
  if (now_us <= now_us_) return;
  // One moment at a time: a wake-up may ask for another that falls due
  // before now_us, even at the very moment it runs.
  while (!wake_ups_.empty() && wake_ups_.begin()->first <= now_us) {
    now_us_ = wake_ups_.begin()->first;
    while (!wake_ups_.empty() && wake_ups_.begin()->first <= now_us_) {
      auto fn = std::move(wake_ups_.begin()->second);
      wake_ups_.erase(wake_ups_.begin());
      fn(*this);
    }
    Scan();
  }
  if (now_us > now_us_) {
    now_us_ = now_us;
    Scan();
  }
}

void Plc::At(int64_t at_us, std::function<void(Plc&)> fn) {
  // A moment already past runs at the next scan; keying it at now keeps the
  // order of everything else.
  wake_ups_.emplace(std::max(at_us, now_us_), std::move(fn));
}

std::optional<int64_t> Plc::NextWakeUs() const {
  if (wake_ups_.empty()) return std::nullopt;
  return wake_ups_.begin()->first;
}

void Plc::Scan() {
  if (device_ != nullptr) device_->OnScan(*this);
}

}  // namespace pellin::sim
