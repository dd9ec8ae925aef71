// Faults the simulator can be told to have, to show how a host copes with a
// line or a device that misbehaves.
//
// Each fault is one text, as given to --fault (the forms are in FaultUsage).
// The line faults act on whole exchanges: a command matched by a pattern (a
// glob over the command text, '*' any run and '?' any one character, upper
// and lower case alike; "#K" after it picks only the K-th command it
// matches) loses its reply, gets it late, held back until it is let go,
// garbled or wrapped in terminal escapes. Others count commands (the line
// drops in the middle of a reply, the port vanishes) or accesses (Ready
// never returns), counted from 1 as the simulator starts. Garbage is drawn
// from the seed, so a run with faults is as repeatable as one without.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sim/plc_session.h"
#include "sim/random.h"

namespace pellin::sim {

class PlateStore;

struct Fault {
  enum class Kind { kNoReply, kLate, kHold, kGarbage, kEscape, kNoReady, kDrop, kVanish };
  Kind kind = Kind::kNoReply;
  std::string pattern;  // the glob, for the per-command kinds
  int occurrence = 0;   // only the K-th match; 0 for every match
  // late: milliseconds; drop: the command number; noready: the access
  // number; vanish: the command number.
  int64_t number = 0;
  int64_t dead_ms = 0;  // drop: how long the line stays dead after the cut
  std::string text;     // as given
};

inline constexpr int64_t kDefaultLateMs = 100;
inline constexpr int64_t kDefaultDropDeadMs = 1000;

std::optional<Fault> ParseFault(std::string_view text, std::string& error);
std::string FaultUsage();

// Case-insensitive glob: '*' any run, '?' any one character.
bool GlobMatches(std::string_view pattern, std::string_view text);

// The line faults of a list of faults_given, for a PlcSession.
class LineFaults final : public LineFault {
 public:
  LineFaults(std::vector<Fault> faults_given, uint64_t seed);

  void BeforeCommand(Exchange& exchange) override;
  void ShapeReply(Exchange& exchange, std::string& bytes) override;

  int64_t CommandsSeen() const { return commands_; }

  // Lets the held replies go: returns their bytes, in the order the replies
  // were made, for the driver to send at once. With none held, the next
  // reply that would be held goes out as usual instead, so a release that
  // comes before the command has reached the PLC (the host gave up early,
  // or the simulator had to wait for the processor) is not lost.
  std::string Release();
  bool Holding() const { return !held_.empty(); }

 private:
  // The cost of a command does not grow with the run: faults are grouped by
  // pattern, each pattern matched once per distinct command text (the
  // answers kept), and a fault for the K-th match or the N-th command is
  // retired once it is past.
  struct Group {
    std::string pattern;
    int64_t matches = 0;
    std::vector<size_t> every;          // faults on every match
    std::vector<size_t> by_occurrence;  // faults on one match, in match order
    size_t next = 0;                    // the first of those not yet past
  };
  void Act(size_t index, Exchange& exchange);
  std::vector<Fault> faults_;
  std::vector<Group> groups_;
  std::vector<size_t> by_command_;  // drop and vanish, in command order
  size_t next_by_command_ = 0;
  std::unordered_map<std::string, std::vector<size_t>> matching_groups_;
  std::vector<size_t> hits_;  // the faults this exchange met, in the order given
  Random rng_;
  int64_t commands_ = 0;
  std::string held_;
  bool release_owed_ = false;
};

// What the escape fault puts in front of a reply: a window-title change, a
// screen clear with the cursor sent home, a bell and a C1 control.
inline constexpr std::string_view kEscapeBytes =
    "\x1b]0;pellin-plc-sim was here\x07\x1b[2J\x1b[H\x07\x9b"
    "31m";

// Hands the device faults (noready) to the store.
void ApplyDeviceFaults(const std::vector<Fault>& faults_given, PlateStore& store);

}  // namespace pellin::sim
