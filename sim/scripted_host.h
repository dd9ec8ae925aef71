// A host on the simulated line, in simulated time: what tests and the
// benchmark use to drive the store through the command set as a service
// tool would, without a clock of their own.
//
// Ask writes one command with its CR at the host's moment and waits, in
// simulated time, for the reply line or until the poll window has passed,
// as a tool's transaction does. Bytes that arrive between transactions (a
// late reply) are kept as stale and dropped before the next command, the
// way a tool purges its input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sim/plc_session.h"

namespace pellin::sim {

class ScriptedHost {
 public:
  static constexpr int64_t kPollWindowUs = 52'000;

  explicit ScriptedHost(PlcSession& session, int64_t start_us = 0)
      : session_(session), now_us_(start_us) {}

  int64_t NowUs() const { return now_us_; }
  // Lets time pass: the store goes on while the host sleeps.
  void Sleep(int64_t us);

  // The reply without its CR LF; "" when none came in the window (then
  // whatever did come is in Partial()).
  std::string Ask(std::string_view command, int64_t window_us = kPollWindowUs);
  const std::string& Partial() const { return partial_; }
  const std::string& Stale() const { return stale_; }

  bool Relay(int relay);  // "1" and nothing else is on
  int Dm(int dm);         // the number, or -1 for no number
  void Set(int relay) { Ask("ST " + std::to_string(relay)); }
  void Reset(int relay) { Ask("RS " + std::to_string(relay)); }
  void Write(int dm, int value) { Ask("WR DM" + std::to_string(dm) + " " + std::to_string(value)); }

  // Polls Ready every poll_us (with the reply's own time on top) until it
  // reads "1"; false if it has not within limit_us.
  bool WaitReady(int64_t poll_us = 100'000, int64_t limit_us = 600'000'000);
  // One plate access as a tool makes it: wait for Ready, write DM0 and DM5,
  // set the procedure relay, wait for Ready again. False if Ready did not
  // return within the limit.
  bool Access(int target, int level, int relay, int64_t limit_us = 600'000'000);

 private:
  PlcSession& session_;
  int64_t now_us_;
  std::string partial_;
  std::string stale_;
};

}  // namespace pellin::sim
