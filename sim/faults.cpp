#include "sim/faults.h"

#include <algorithm>
#include <charconv>

#include "sim/plate_store.h"
#include "sim/plc.h"

namespace pellin::sim {

namespace {

bool ParseCount(std::string_view text, int64_t& value) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value <= 1'000'000'000;
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "GLOB" or "GLOB#K".
bool ParsePattern(std::string_view text, Fault& fault, std::string& error) {
  if (const size_t hash = text.rfind('#'); hash != text.npos && AllDigits(text.substr(hash + 1))) {
    int64_t k = 0;
    if (!ParseCount(text.substr(hash + 1), k) || k < 1) {
      error = "the match number after '#' must be 1 or more in '" + fault.text + "'";
      return false;
    }
    fault.occurrence = static_cast<int>(k);
    text = text.substr(0, hash);
  }
  if (text.empty()) {
    error = "fault '" + fault.text + "' needs a command pattern, such as 'RD 1915' or 'RD DM*'";
    return false;
  }
  fault.pattern = std::string(text);
  return true;
}

}  // namespace

bool GlobMatches(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() &&
        (pattern[p] == '?' || CommandUpper(pattern[p]) == CommandUpper(text[t]))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::optional<Fault> ParseFault(std::string_view text, std::string& error) {
  Fault fault;
  fault.text = std::string(text);
  const size_t equals = text.find('=');
  const std::string_view name = text.substr(0, equals);
  const bool has_value = equals != text.npos;
  const std::string_view value = has_value ? text.substr(equals + 1) : std::string_view();

  auto number = [&](std::string_view digits, int64_t& out, const char* what) {
    if (!ParseCount(digits, out) || out < 1) {
      error = std::string(what) + " in fault '" + fault.text + "' must be a whole number from 1";
      return false;
    }
    return true;
  };

  if (name == "noreply" || name == "hold" || name == "garbage" || name == "escape") {
    fault.kind = name == "noreply"   ? Fault::Kind::kNoReply
                 : name == "hold"    ? Fault::Kind::kHold
                 : name == "garbage" ? Fault::Kind::kGarbage
                                     : Fault::Kind::kEscape;
    if (!ParsePattern(value, fault, error)) return std::nullopt;
    return fault;
  }
  if (name == "late") {
    fault.kind = Fault::Kind::kLate;
    fault.number = kDefaultLateMs;
    std::string_view pattern = value;
    if (const size_t colon = value.rfind(':'); colon != value.npos) {
      if (!number(value.substr(colon + 1), fault.number, "the delay")) return std::nullopt;
      pattern = value.substr(0, colon);
    }
    if (!ParsePattern(pattern, fault, error)) return std::nullopt;
    return fault;
  }
  if (name == "drop") {
    fault.kind = Fault::Kind::kDrop;
    fault.dead_ms = kDefaultDropDeadMs;
    std::string_view count = value;
    if (const size_t colon = value.find(':'); colon != value.npos) {
      count = value.substr(0, colon);
      const std::string_view dead = value.substr(colon + 1);
      if (dead != "0" && !number(dead, fault.dead_ms, "the dead time")) return std::nullopt;
      if (dead == "0") fault.dead_ms = 0;
    }
    if (!number(count, fault.number, "the command number")) return std::nullopt;
    return fault;
  }
  if (name == "vanish") {
    fault.kind = Fault::Kind::kVanish;
    if (!number(value, fault.number, "the command number")) return std::nullopt;
    return fault;
  }
  if (name == "noready") {
    fault.kind = Fault::Kind::kNoReady;
    fault.number = 1;
    if (has_value && !number(value, fault.number, "the access number")) return std::nullopt;
    return fault;
  }
  error = "unknown fault '" + fault.text +
          "' (known: noreply, late, hold, garbage, escape, noready, drop, vanish)";
  return std::nullopt;
}

std::string FaultUsage() {
  return R"(  noreply=PATTERN    commands matching PATTERN are lost: not carried
                     out, never answered
  late=PATTERN[:MS]  their replies start MS ms late (default 100, past
                     the host's poll window of about 52 ms)
  hold=PATTERN       their replies are held until the simulator gets
                     SIGUSR2, then sent at once, in order (a SIGUSR2
                     with none held lets the next one go when it comes)
  garbage=PATTERN    their replies are random bytes (no CR or LF), CR LF
  escape=PATTERN     their replies come after terminal escapes: a window
                     title change, a screen clear, a bell, a C1 control
  noready[=N]        from the N-th access procedure on (default 1), Ready
                     never returns until System Reset (ST 1900)
  drop=N[:MS]        the reply to the N-th command stops in the middle
                     and the line is dead for MS ms after it (default
                     1000): bytes written meanwhile are lost
  vanish=N           the port disappears once the N-th command is answered
PATTERN is a command without its CR, '*' standing for any run of characters
and '?' for any one, upper and lower case alike ('RD 1915', 'RD DM*',
'ST 19??'); 'PATTERN#K' picks only the K-th command it matches. Commands
are counted from 1 from the start, whatever they are.
)";
}

LineFaults::LineFaults(std::vector<Fault> faults_given, uint64_t seed) : rng_(seed, "faults") {
  for (Fault& fault : faults_given) {
    if (fault.kind != Fault::Kind::kNoReady) faults_.push_back(std::move(fault));
  }
  for (size_t i = 0; i < faults_.size(); ++i) {
    const Fault& fault = faults_[i];
    if (fault.kind == Fault::Kind::kDrop || fault.kind == Fault::Kind::kVanish) {
      by_command_.push_back(i);
      continue;
    }
    auto group = std::find_if(groups_.begin(), groups_.end(),
                              [&](const Group& g) { return g.pattern == fault.pattern; });
    if (group == groups_.end()) {
      groups_.push_back(Group{fault.pattern, 0, {}, {}, 0});
      group = groups_.end() - 1;
    }
    (fault.occurrence == 0 ? group->every : group->by_occurrence).push_back(i);
  }
  for (Group& group : groups_) {
    std::stable_sort(
        group.by_occurrence.begin(), group.by_occurrence.end(),
        [this](size_t a, size_t b) { return faults_[a].occurrence < faults_[b].occurrence; });
  }
  std::stable_sort(by_command_.begin(), by_command_.end(),
                   [this](size_t a, size_t b) { return faults_[a].number < faults_[b].number; });
}

void LineFaults::BeforeCommand(Exchange& exchange) {
  ++commands_;
  hits_.clear();
  // Which patterns match this command text, worked out once per text: a
  // run sends the same few dozen texts over and over.
  const std::string command(exchange.command);
  auto found = matching_groups_.find(command);
  if (found == matching_groups_.end()) {
    if (matching_groups_.size() > 4096) matching_groups_.clear();
    std::vector<size_t> matching;
    for (size_t g = 0; g < groups_.size(); ++g) {
      if (GlobMatches(groups_[g].pattern, exchange.command)) matching.push_back(g);
    }
    found = matching_groups_.emplace(command, std::move(matching)).first;
  }
  for (const size_t g : found->second) {
    Group& group = groups_[g];
    ++group.matches;
    hits_.insert(hits_.end(), group.every.begin(), group.every.end());
    // Faults for matches already past are retired as the cursor passes them.
    while (group.next < group.by_occurrence.size() &&
           faults_[group.by_occurrence[group.next]].occurrence <= group.matches) {
      if (faults_[group.by_occurrence[group.next]].occurrence == group.matches) {
        hits_.push_back(group.by_occurrence[group.next]);
      }
      ++group.next;
    }
  }
  while (next_by_command_ < by_command_.size() &&
         faults_[by_command_[next_by_command_]].number <= commands_) {
    if (faults_[by_command_[next_by_command_]].number == commands_) {
      hits_.push_back(by_command_[next_by_command_]);
    }
    ++next_by_command_;
  }
  // In the order the faults were given, as they always acted.
  std::sort(hits_.begin(), hits_.end());
  for (const size_t index : hits_) Act(index, exchange);
}

void LineFaults::Act(size_t index, Exchange& exchange) {
  const Fault& fault = faults_[index];
  auto add_note = [&exchange](const std::string& note) {
    if (!exchange.note.empty()) exchange.note += "; ";
    exchange.note += note;
  };
  switch (fault.kind) {
    case Fault::Kind::kNoReply:
      exchange.swallow = true;
      add_note("lost (" + fault.text + ")");
      break;
    case Fault::Kind::kLate:
      exchange.delay_us += fault.number * 1000;
      add_note("late by " + std::to_string(fault.number) + " ms (" + fault.text + ")");
      break;
    case Fault::Kind::kHold:
      add_note(release_owed_ ? "let go at once, released before it came (" + fault.text + ")"
                             : "held until SIGUSR2 (" + fault.text + ")");
      break;
    case Fault::Kind::kGarbage:
      add_note("garbage (" + fault.text + ")");
      break;
    case Fault::Kind::kEscape:
      add_note("escape bytes (" + fault.text + ")");
      break;
    case Fault::Kind::kDrop:
      exchange.dead_after_us = fault.dead_ms * 1000;
      add_note("cut in the middle, line dead for " + std::to_string(fault.dead_ms) + " ms (" +
               fault.text + ")");
      break;
    case Fault::Kind::kVanish:
      exchange.vanish_after = true;
      add_note("the port vanishes (" + fault.text + ")");
      break;
    case Fault::Kind::kNoReady:
      break;
  }
}

void LineFaults::ShapeReply(Exchange& /*exchange*/, std::string& bytes) {
  bool hold = false;
  for (const size_t index : hits_) {
    switch (faults_[index].kind) {
      case Fault::Kind::kHold:
        hold = true;
        break;
      case Fault::Kind::kGarbage: {
        std::string garbage;
        const int64_t length = rng_.Between(3, 12);
        while (static_cast<int64_t>(garbage.size()) < length) {
          const auto byte = static_cast<char>(rng_.Below(256));
          if (byte != '\r' && byte != '\n') garbage += byte;
        }
        bytes = garbage + "\r\n";
        break;
      }
      case Fault::Kind::kEscape:
        bytes = std::string(kEscapeBytes) + bytes;
        break;
      case Fault::Kind::kDrop:
        bytes.resize(bytes.size() / 2);
        break;
      default:
        break;
    }
  }
  // Last, so that what the other faults made of the reply is what is held.
  if (!hold) return;
  if (release_owed_) {
    release_owed_ = false;
    return;
  }
  held_ += bytes;
  bytes.clear();
}

std::string LineFaults::Release() {
  if (held_.empty()) {
    release_owed_ = true;
    return {};
  }
  std::string released;
  released.swap(held_);
  return released;
}

void ApplyDeviceFaults(const std::vector<Fault>& faults_given, PlateStore& store) {
  for (const Fault& fault : faults_given) {
    if (fault.kind == Fault::Kind::kNoReady) store.HangFromAccess(static_cast<int>(fault.number));
  }
}

}  // namespace pellin::sim
