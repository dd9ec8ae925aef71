#include "link/kv_link.h"

#include <algorithm>
#include <charconv>
#include <climits>

#include "console/keyboard.h"
#include "console/screen_ops.h"
#include "link/line_trace.h"
#include "link/serial_port.h"

namespace KV_LibN {

using namespace pellin;

int OpenLink(LinkState& p, uint16_t port) {
  ResetKeyboard(p);
  return OpenPort(p, port, 9600, 'E', 8, 1);
}

std::string CommRequest(LinkState& p, uint16_t port) {
  std::string reply = Transact(p, port, "CR");
  for (int retries = 0; reply != "CC" && retries < 2; ++retries) {
    PauseTenths(p, 1);
    reply = Transact(p, port, "CR");
  }
  return reply;
}

std::string CommQuit(LinkState& p, uint16_t port) { return Transact(p, port, "CQ"); }

int32_t LeadingNumber(std::string_view text) {
  size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) return 0;
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = std::min<int64_t>(value * 10 + (text[i] - '0'), INT32_MAX);
  }
  return static_cast<int32_t>(value);
}

std::string RewriteNegative(std::string_view command) {
  const size_t minus = command.find('-');
  if (minus == std::string_view::npos) return std::string(command);
  const auto low16 = static_cast<uint32_t>(LeadingNumber(command.substr(minus + 1))) & 0xFFFFu;
  return std::string(command.substr(0, minus)) + std::to_string((65536u - low16) % 65536u);
}

std::string Shown(const LinkState& p, const std::string& /*typedReply*/, size_t columns) {
  return ShownReply(p.line.lastReplyText, columns);
}

namespace {

void Note(LinkState& p, LineEvent::Kind kind, uint16_t port, std::string_view command,
          std::string bytes) {
  if (p.line.onEvent) p.line.onEvent({kind, port, std::string(command), std::move(bytes)});
}

// Counts (and, unless the trace has told of them already, traces) bytes
// read and thrown away.
void Discarded(LinkState& p, uint16_t port, std::string_view command, std::string bytes,
               bool trace = true) {
  if (bytes.empty()) return;
  p.line.bytesDiscarded += bytes.size();
  if (trace) {
    // Whole lines are late replies, and the trace says so, to be laid
    // beside the PLC's side of the line; what makes no line is bytes.
    std::string_view rest = bytes;
    for (size_t end; (end = rest.find("\r\n")) != std::string_view::npos;) {
      TraceLateReply(p, port, rest.substr(0, end));
      rest.remove_prefix(end + 2);
    }
    if (!rest.empty()) TraceDiscarded(p, port, rest.size(), rest);
  }
  Note(p, LineEvent::Kind::kBytesDiscarded, port, command, std::move(bytes));
}

// Takes every byte waiting, past the Esc latch: bytes thrown away are not
// the operator's business.
void TakeWaiting(SerialDevice& device, std::string& into) {
  uint8_t byte = 0;
  while (device.ReadByte(byte) == 1) into.push_back(static_cast<char>(byte));
}

}  // namespace

// Waits until no byte has come for kLineGuardMs, throwing away what comes.
// False when Esc came first, or when the line would not fall quiet within
// kSettleLimitMs (something keeps talking: better to send nothing than to
// take its chatter for a reply).
// Bytes already taken off the line (taken) go first, so that the trace
// tells what came in the order it came.
bool SettleLine(LinkState& p, uint16_t port, std::string_view command, std::string taken) {
  SerialDevice* device = p.ports.Device(port);
  if (device == nullptr) return true;
  const int64_t start = p.clock.MonotonicMs();
  // Bytes already waiting may have come a moment ago; with none, the line
  // has been quiet since it was last heard.
  int64_t quiet_since =
      device->BytesWaiting() > 0 || !taken.empty() ? start : p.line.quietSinceMs[port];
  std::string discarded = std::move(taken);
  bool settled = false;
  for (;;) {
    // A line that has gone away has nothing more to say.
    if (device->Vanished()) {
      settled = true;
      break;
    }
    const size_t before = discarded.size();
    TakeWaiting(*device, discarded);
    const int64_t now = p.clock.MonotonicMs();
    if (discarded.size() != before) quiet_since = now;
    if (now - quiet_since >= kLineGuardMs) {
      settled = true;
      break;
    }
    if (now - start >= kSettleLimitMs || EscHalts(p)) break;
    WaitPortOrKey(p, port, quiet_since + kLineGuardMs - now);
  }
  p.line.quietSinceMs[port] = p.clock.MonotonicMs();
  if (!discarded.empty()) p.line.silentProofs[port] = 0;
  Discarded(p, port, command, std::move(discarded));
  return settled;
}

namespace {

// The bytes of a reply of that shape with its CR LF; 1 when it may be any.
size_t ReplyLength(ReplyShape shape) {
  switch (shape) {
    case ReplyShape::kRelay:
      return 3;
    case ReplyShape::kWord:
      return 7;
    case ReplyShape::kOk:
      return 4;
    case ReplyShape::kTimer:
      return 15;
    case ReplyShape::kAny:
      break;
  }
  return 1;
}

bool HasShape(std::string_view reply, ReplyShape shape) {
  auto digits = [](std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  switch (shape) {
    case ReplyShape::kAny:
      return true;
    case ReplyShape::kRelay:
      return reply == "0" || reply == "1";
    case ReplyShape::kWord:
      return reply.size() == 5 && digits(reply);
    case ReplyShape::kOk:
      return reply == "OK";
    case ReplyShape::kTimer:
      return reply.size() == 13 && (reply[0] == '0' || reply[0] == '1') && reply[1] == ',' &&
             digits(reply.substr(2, 5)) && reply[7] == ',' && digits(reply.substr(8, 5));
  }
  return false;
}

// A reply that came in its window tells how long this PLC takes: the
// estimate follows a slower reply at once and a faster one slowly, so one
// quick reply does not shrink the window that a slow scan needs.
void ObserveLatency(LinkState& p, uint16_t port, int64_t ms) {
  int64_t& latency = p.line.latencyMs[port];
  if (ms >= latency) {
    latency = std::min(ms, kLongestReplyWindowMs);
  } else {
    latency -= (latency - ms + 7) / 8;
  }
}

// Whole-line looks on a port's device while this lives (see
// SerialDevice::WholeLineLooks), from Hold on. A device that has left the
// port table meanwhile is not touched again.
class WholeLines {
 public:
  WholeLines(const LinkState& p, uint16_t port) : p_(p), port_(port) {}
  ~WholeLines() { Release(); }
  WholeLines(const WholeLines&) = delete;
  WholeLines& operator=(const WholeLines&) = delete;
  void Hold(SerialDevice* device) {
    if (device == nullptr || device == device_) return;
    Release();
    device_ = device;
    device_->WholeLineLooks(true);
  }
  // Turns them off; false when they were not on.
  bool Release() {
    if (device_ == nullptr) return false;
    if (p_.ports.Device(port_) == device_) device_->WholeLineLooks(false);
    device_ = nullptr;
    return true;
  }

 private:
  const LinkState& p_;
  uint16_t port_;
  SerialDevice* device_ = nullptr;
};

// Waits for "CC" after a "CR" just written, throwing away every other line
// that comes first (late replies of earlier commands). What the wait found.
enum class Proof { kInStep, kOther, kSilent, kEsc };

Proof AwaitGrant(LinkState& p, uint16_t port, SerialDevice& device, int64_t sent_at) {
  // A line that has said nothing to two proofs gets the usual window:
  // nothing is coming.
  const int64_t deadline =
      sent_at + (p.line.silentProofs[port] >= 2 ? ReplyWindowMs(p, port) : kLongestReplyWindowMs);
  std::string other;
  bool granted = false;
  device.AwaitBytes(4);
  p.line.replyBytes = 4;
  for (;;) {
    std::string text;
    if (const int got = auxStrIn(p, port, text, 255, kEtx, kLf); got >= 1) {
      if (text == "CC\r\n") {
        TraceLineRead(p, port, text, got);
        granted = true;
        break;
      }
      TraceLineRead(p, port, text, got, true);
      other += text;
      continue;
    }
    if (EscHalts(p)) break;
    const int64_t left = deadline - p.clock.MonotonicMs();
    if (left <= 0) break;
    WaitPortOrKey(p, port, left);
  }
  device.AwaitBytes(1);
  p.line.replyBytes = 0;
  const int64_t took = p.clock.MonotonicMs() - sent_at;
  const bool heard = granted || !other.empty();
  Discarded(p, port, "CR", std::move(other), false);
  if (!granted) return EscHalts(p) ? Proof::kEsc : heard ? Proof::kOther : Proof::kSilent;
  // Its grant counts only when nothing follows it within the guard time:
  // a grant with more behind it may be an earlier request's.
  const int64_t end = p.clock.MonotonicMs() + kLineGuardMs;
  std::string more;
  while (more.empty() && p.clock.MonotonicMs() < end && !EscHalts(p)) {
    TakeWaiting(device, more);
    if (more.empty()) WaitPortOrKey(p, port, end - p.clock.MonotonicMs());
  }
  if (!more.empty()) {
    ++p.line.secondReplies;
    Note(p, LineEvent::Kind::kSecondReply, port, "CR", "CC");
    // What follows is read to its end before it is told, so the trace
    // shows it as the lines it made, in the order they came.
    SettleLine(p, port, "CR", std::move(more));
    return Proof::kOther;
  }
  ObserveLatency(p, port, took);
  return Proof::kInStep;
}

}  // namespace

int64_t ReplyWindowMs(const LinkState& p, uint16_t port) {
  if (!PortTable::Valid(port)) return kReplyWindowMs;
  const int64_t latency = p.line.latencyMs[port];
  return std::clamp(latency + latency / 2, kReplyWindowMs, kLongestReplyWindowMs);
}

bool ProveInStep(LinkState& p, uint16_t port) {
  if (!PortTable::Valid(port)) return false;
  SerialDevice* device = p.ports.Device(port);
  // A port that is not open sends nothing, and nothing can be out of step.
  if (device == nullptr) return true;
  for (int attempt = 0; attempt < kProofAttempts; ++attempt) {
    // An earlier request may still be answered: its grant would pass for
    // this one's. Whatever comes until its time is up is thrown away.
    std::string owed;
    while (!EscHalts(p) && p.clock.MonotonicMs() < p.line.grantOwedUntilMs[port]) {
      TakeWaiting(*device, owed);
      WaitPortOrKey(p, port, p.line.grantOwedUntilMs[port] - p.clock.MonotonicMs());
    }
    TakeWaiting(*device, owed);
    if (!owed.empty()) {
      p.line.quietSinceMs[port] = p.clock.MonotonicMs();
      p.line.silentProofs[port] = 0;
    }
    Discarded(p, port, "CR", std::move(owed));
    // A line that will not fall quiet proves nothing. (A port that has gone
    // away is asked like any other: whether it has is for the waits of the
    // long tests to notice, where a trace shows it.)
    if (EscHalts(p) || !SettleLine(p, port, "CR")) break;
    TraceCommand(p, port, "CR", "proof of step");
    device->Write(std::string("CR") + static_cast<char>(kCr));
    const Proof proof = AwaitGrant(p, port, *device, p.clock.MonotonicMs());
    p.line.quietSinceMs[port] = p.clock.MonotonicMs();
    if (proof == Proof::kSilent) {
      p.line.silentProofs[port] = static_cast<uint8_t>(std::min(p.line.silentProofs[port] + 1, 2));
    } else {
      p.line.silentProofs[port] = 0;
    }
    if (proof == Proof::kInStep) {
      ++p.line.proofs;
      p.line.unsure[port] = false;
      return true;
    }
    // A line that said nothing in a whole second will say nothing sooner
    // when asked again: the command waits for the next doubt to try.
    if (proof != Proof::kOther) break;
  }
  ++p.line.proofsFailed;
  p.line.unsure[port] = true;
  return false;
}

std::string Transact(LinkState& p, uint16_t port, std::string_view command) {
  return Transact(p, port, command, ReplyShape::kAny);
}

std::string Transact(LinkState& p, uint16_t port, std::string_view command, ReplyShape shape) {
  std::string& shown = p.line.lastReplyText;
  shown.clear();
  if (EscHalts(p)) return "";
  if (!PortTable::Valid(port)) return "";
  bool& unsure = p.line.unsure[port];
  // A line in doubt is proved in step before anything is trusted again.
  if (unsure && !ProveInStep(p, port)) return "";
  SerialDevice* device = p.ports.Device(port);
  // A reply of a known shape is checked for it exactly, so the looks for
  // it may take whole lines only (see SerialDevice::WholeLineLooks): the
  // line then keeps the mode it waits in from one command to the next.
  // Bytes that make no line and come in the moment after a reply run into
  // the next one and spoil its shape; the look for stale input takes whole
  // lines only in that moment, not after a pause, when such bytes have had
  // time to come and are refused as stale. Every way out turns it off.
  const bool typed = shape != ReplyShape::kAny;
  WholeLines whole(p, port);
  if (typed && p.clock.MonotonicMs() - p.line.quietSinceMs[port] <= kWholeLineGapMs) {
    whole.Hold(device);
  }
  std::string stale;
  if (const int count = auxStrIn(p, port, stale, 255, kEtx, kLf); count >= 1) {
    // Something came that nobody asked for: a reply too late for its own
    // command. It is not this command's, and the next reply may not be
    // either, so the line proves itself in step before the next command.
    TraceLineRead(p, port, stale, count, true);
    ++p.line.staleRefused;
    unsure = true;
    Note(p, LineEvent::Kind::kStaleRefused, port, command, stale);
    Discarded(p, port, command, std::move(stale), false);
    shown = kStaleInputReply;
    return shape == ReplyShape::kAny ? std::string(kStaleInputReply) : "";
  }

  if (typed) whole.Hold(device);
  // What goes on the line, its CR included; the command is what stands
  // before the CR.
  std::string line = RewriteNegative(command);
  line.push_back(static_cast<char>(kCr));
  const std::string_view wire = std::string_view(line).substr(0, line.size() - 1);
  TraceCommand(p, port, wire, device != nullptr ? "" : "port not open");
  if (device != nullptr) device->Write(line);
  const int64_t sent_at = p.clock.MonotonicMs();

  std::string reply;
  bool framed = false;
  // The reply window. Its wait ends when the reply is in (or a key comes),
  // not every millisecond nor at every byte: a transaction wakes the
  // program about once for its reply. What has arrived by the deadline is
  // read before the reply is called missing: each wait is followed by a
  // look, the last one included.
  const int64_t window = ReplyWindowMs(p, port);
  const int64_t window_end = sent_at + window;
  int64_t looks = 0;
  const size_t expected = shape == ReplyShape::kAny ? UsualReplyLength(wire) : ReplyLength(shape);
  if (device != nullptr) device->AwaitBytes(expected);
  p.line.replyBytes = expected > 1 ? expected : 0;
  // Nothing can have come the moment the command went out: the window
  // begins with its wait, not with a look.
  bool waited = false;
  for (;;) {
    std::string text;
    const int got = waited ? auxStrIn(p, port, text, 255, kEtx, kLf) : 0;
    if (got >= 1) {
      p.line.silentProofs[port] = 0;
      TraceLineRead(p, port, text, got);
      framed = text.size() >= 2 && text.ends_with("\r\n");
      // The reply is the line without its last two bytes (its CR LF, when
      // it is framed).
      text.resize(text.size() >= 2 ? text.size() - 2 : 0);
      reply = std::move(text);
      if (!reply.empty()) break;
    }
    // Esc: the reply is not wanted; the line is proved before the next.
    // (The look also takes a waiting key, which would end every wait.)
    if (EscHalts(p)) break;
    const int64_t left = window_end - p.clock.MonotonicMs();
    // However the waits end, the window holds at most as many looks as it
    // has milliseconds. The last look is raw: what has come by then is read
    // as it stands, a reply cut short included.
    if (left <= 0 || ++looks > window) {
      if (waited && whole.Release()) continue;
      break;
    }
    // A reply begun but not ended is waited for by auxStrIn itself; the
    // hint stays for a wait that a key ended before any byte came.
    WaitPortOrKey(p, port, left);
    waited = true;
  }
  if (device != nullptr) device->AwaitBytes(1);
  p.line.replyBytes = 0;
  if (!p.keyboard.EscLatch || p.line.inUnit)
    shown = device == nullptr || device->Vanished() ? std::string(kPortNotOpenText) : reply;

  // One reading serves the line's quiet time and the reply's latency.
  const int64_t done_at = p.clock.MonotonicMs();
  p.line.quietSinceMs[port] = done_at;
  if (!framed) {
    // No reply, or one cut short: what is still on its way must not be
    // taken for the next command's reply. (The latch itself, not CheckEsc:
    // that would take a waiting key into the type-ahead, and the trace must
    // not change what the program does.)
    if (reply.empty() && !p.keyboard.EscLatch) {
      TraceNoReply(p, port, wire, done_at - sent_at);
    }
    ++p.line.noReplies;
    unsure = true;
    if (wire == "CR") p.line.grantOwedUntilMs[port] = sent_at + kLongestReplyWindowMs;
    Note(p, LineEvent::Kind::kNoReply, port, command, reply);
    return shape == ReplyShape::kAny && !EscHalts(p) ? reply : "";
  }
  if (!HasShape(reply, shape)) {
    ++p.line.misshapenReplies;
    unsure = true;
    if (wire == "CR") p.line.grantOwedUntilMs[port] = sent_at + kLongestReplyWindowMs;
    Note(p, LineEvent::Kind::kMisshapen, port, command, reply);
    return "";
  }
  ObserveLatency(p, port, done_at - sent_at);
  unsure = false;
  if (EscHalts(p)) return "";
  if (p.line.onEvent) Note(p, LineEvent::Kind::kReply, port, command, reply);
  return reply;
}

std::string UnreadableText(std::string_view reg, std::string_view meaning) {
  return "Could not read " + std::string(reg) + " (" + std::string(meaning) + ")";
}

namespace {

// One checked read: the command asked up to kCheckedReadAttempts times for
// a reply of its shape. A try that fails leaves the line in doubt, so the
// next proves it in step first.
std::string CheckedRead(LinkState& p, uint16_t port, const std::string& command, ReplyShape shape) {
  for (int attempt = 0; attempt < kCheckedReadAttempts && !EscHalts(p); ++attempt) {
    std::string reply = Transact(p, port, command, shape);
    if (!reply.empty()) return reply;
    if (p.ports.Device(port) == nullptr) break;
  }
  ++p.line.unreadable;
  Note(p, LineEvent::Kind::kUnreadable, port, command, {});
  return {};
}

}  // namespace

std::optional<uint16_t> CheckedReadDM(LinkState& p, uint16_t port, uint16_t dm) {
  const std::string reply = CheckedRead(p, port, "RD DM" + std::to_string(dm), ReplyShape::kWord);
  if (reply.empty()) return std::nullopt;
  return static_cast<uint16_t>(std::min(LeadingNumber(reply), 65535));
}

std::optional<bool> CheckedReadRelay(LinkState& p, uint16_t port, int32_t relay) {
  const std::string reply = CheckedRead(p, port, "RD " + std::to_string(relay), ReplyShape::kRelay);
  if (reply.empty()) return std::nullopt;
  return reply == "1";
}

std::string SetRelay(LinkState& p, uint16_t port, int32_t relay) {
  return Transact(p, port, "ST " + std::to_string(relay), ReplyShape::kOk);
}

std::string ResetRelay(LinkState& p, uint16_t port, int32_t relay) {
  return Transact(p, port, "RS " + std::to_string(relay), ReplyShape::kOk);
}

namespace {

// A command of a head and a number ("RD 1100", "RD DM91"), formatted on
// the stack: a screen that reads relay after relay makes one for each.
class NumberedCommand {
 public:
  NumberedCommand(std::string_view head, int32_t number) {
    size_ = std::min(head.size(), sizeof text_);
    std::copy_n(head.data(), size_, text_);
    const auto [end, error] = std::to_chars(text_ + size_, text_ + sizeof text_, number);
    if (error == std::errc()) size_ = static_cast<size_t>(end - text_);
  }
  std::string_view View() const { return {text_, size_}; }

 private:
  char text_[24];
  size_t size_ = 0;
};

}  // namespace

std::string ReadRelay(LinkState& p, uint16_t port, int32_t relay) {
  return Transact(p, port, NumberedCommand("RD ", relay).View(), ReplyShape::kRelay);
}

std::string ReadTimer(LinkState& p, uint16_t port, int32_t timer) {
  std::string state = Transact(p, port, "RD T" + std::to_string(timer), ReplyShape::kTimer);
  if (state.size() > 1) state.erase(1, 12);
  return state;
}

std::string WriteDM(LinkState& p, uint16_t port, uint16_t dm, uint16_t value) {
  return Transact(p, port, "WR DM" + std::to_string(dm) + " " + std::to_string(value),
                  ReplyShape::kOk);
}

std::string ReadDM(LinkState& p, uint16_t port, uint16_t dm) {
  return Transact(p, port, NumberedCommand("RD DM", dm).View(), ReplyShape::kWord);
}

int32_t ReadDMValue(LinkState& p, uint16_t port, uint16_t dm) {
  return LeadingNumber(ReadDM(p, port, dm));
}

std::optional<uint16_t> ReadDMWord(LinkState& p, uint16_t port, uint16_t dm) {
  const std::string reply = ReadDM(p, port, dm);
  if (reply.empty()) return std::nullopt;
  return static_cast<uint16_t>(std::min(LeadingNumber(reply), 65535));
}

char WaitRelay(LinkState& p, uint16_t port, int32_t relay) {
  const int32_t number = relay > 0 ? relay : -relay;
  const char* wanted = relay > 0 ? "1" : "0";
  for (;;) {
    PauseTenths(p, 2);
    if (ReadRelay(p, port, number) == wanted) break;
    if (PollKey(p) == kEsc) break;
  }
  return p.keyboard.TypeAhead.empty() ? '\0' : p.keyboard.TypeAhead.front();
}

int WaitTimer(LinkState& p, uint16_t port, int32_t timer) {
  int polls = 0;
  bool esc = false;
  std::string state;
  do {
    PauseTenths(p, 1);
    state = ReadTimer(p, port, timer);
    ++polls;
    if (PollKey(p) == kEsc) esc = true;
  } while (!(state.starts_with('1') || esc));
  return polls;
}

}  // namespace KV_LibN
