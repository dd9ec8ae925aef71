// The program-wide state of the device link layer.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "console/console_state.h"
#include "link/line_trace.h"
#include "platform/serial_device.h"

namespace pellin {

inline constexpr uint16_t kFirstComPort = 1;
inline constexpr uint16_t kLastComPort = 128;

// The open serial ports by COM number, 1 to 128. An empty entry is a port
// that is not open.
struct PortTable {
  std::array<std::unique_ptr<SerialDevice>, kLastComPort + 1> entries;
  SerialFactory factory;  // makes the device behind a port number

  static bool Valid(uint16_t port) { return port >= kFirstComPort && port <= kLastComPort; }
  SerialDevice* Device(uint16_t port) const { return Valid(port) ? entries[port].get() : nullptr; }
};

// Something the link saw happen on the line. Each but kReply is counted in
// LineRecord; a trace may listen for them all.
struct LineEvent {
  enum class Kind {
    kNoReply,         // no complete reply in the command's window
    kMisshapen,       // a reply of the wrong shape for its command
    kStaleRefused,    // bytes waiting before a command: not sent
    kBytesDiscarded,  // bytes thrown away while the line settled
    kSecondReply,     // more came right after the reply of a doubtful command
    kPortLost,        // the port went away under a test
    kPortReopened,    // and came back
    kUnreadable,      // a checked read that got no reply of its shape
    kReply,           // a reply taken as its command's (bytes: the reply)
  };
  Kind kind = Kind::kNoReply;
  uint16_t port = 0;
  std::string command;  // the command concerned, where there is one
  std::string bytes;    // the bytes concerned (a reply, what was discarded)
};

// What the link knows of the line beyond one transaction. Replies carry no
// tag, so after a command that got no proper reply the link cannot tell a
// late reply from the next one: the line is unsure until it has been quiet
// for a guard time and one command has had exactly one reply again.
struct LineRecord {
  std::array<bool, kLastComPort + 1> unsure{};
  // When the line was last heard or given up on, by port: a line that has
  // said nothing since counts as quiet from then.
  std::array<int64_t, kLastComPort + 1> quietSinceMs{};
  // How long this line's PLC takes to answer, by port: the time from a
  // command written to its reply in, the longest seen lately (0 before
  // any). The reply window grows with it (see KV_LibN::ReplyWindowMs).
  std::array<int64_t, kLastComPort + 1> latencyMs{};
  // Until when a request ("CR") that went without its grant may still be
  // answered, by port: every request is answered "CC", so a proof of step
  // waits until then before it trusts a grant to be its own.
  std::array<int64_t, kLastComPort + 1> grantOwedUntilMs{};
  // Proofs in a row that heard nothing at all in their whole window, by
  // port. After two, until the line is heard again, a proof waits only a
  // reply window, so that a dead line (a pulled adapter, no PLC) costs
  // little more than it ever did; one alone may be a reply held up behind
  // a very late one.
  std::array<uint8_t, kLastComPort + 1> silentProofs{};
  uint64_t noReplies = 0;
  uint64_t misshapenReplies = 0;
  uint64_t staleRefused = 0;
  uint64_t secondReplies = 0;
  uint64_t bytesDiscarded = 0;
  uint64_t portsLost = 0;
  uint64_t portsReopened = 0;
  // The last command's reply as the PLC sent it (CR LF off), whatever its
  // shape: an error reply, a text cut short, "String in buffer " for stale
  // input. The screens that show what the PLC answered show this; the typed
  // reads hand back only a reply of their shape. Empty when nothing came,
  // on Esc, and when the reply may have been another command's.
  std::string lastReplyText;
  // Proofs that the line is in step (CR answered by CC alone), and those
  // that failed.
  uint64_t proofs = 0;
  uint64_t proofsFailed = 0;
  // Checked reads given up: no reply of their shape in all their tries.
  uint64_t unreadable = 0;
  // Inside a unit of commands that go out whole (see KV_LibN::CommandUnit).
  bool inUnit = false;
  // The length of the reply awaited, CR LF included, while a transaction
  // knows it; 0 when it may be any. A reply begun is waited for by its rest.
  size_t replyBytes = 0;
  std::function<void(const LineEvent&)> onEvent;  // may be empty
};

struct LinkState : ConsoleState {
  using ConsoleState::ConsoleState;

  PortTable ports;
  // What went over the line, when the program was asked to trace it.
  LineTrace trace;
  LineRecord line;
  // The random generator of the tests. It starts at 0 on every run and is
  // only ever advanced by drawing, so a run's sequence of slots differs from
  // the last only by the clock-dependent number of draws that stir it.
  uint32_t RandomState = 0;
  // A replay of a trace gives the number of draws the traced run stirred
  // with (the argument is the clock's own count); unset, the clock decides.
  std::function<int(int)> stirDraws;
};

}  // namespace pellin
