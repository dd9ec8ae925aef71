#include "link/kv_link.h"

#include <climits>

#include "console/keyboard.h"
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

std::string Transact(LinkState& p, uint16_t port, std::string_view command) {
  if (CheckEsc(p)) return "";
  std::string stale;
  if (const int count = auxStrIn(p, port, stale, 255, kEtx, kLf); count >= 1) {
    // The reply to an earlier command that gave up on it, most likely.
    TraceLineRead(p, port, stale, count, true);
    return std::string(kStaleInputReply);
  }

  const std::string wire = RewriteNegative(command);
  SerialDevice* device = p.ports.Device(port);
  TraceCommand(p, port, wire, device != nullptr ? "" : "port not open");
  if (device != nullptr) device->Write(wire + static_cast<char>(kCr));
  const int64_t sent_at = p.clock.MonotonicMs();

  p.clock.Sleep(1);
  std::string reply;
  int empty_polls = 0;
  do {
    std::string text;
    if (const int count = auxStrIn(p, port, text, 255, kEtx, kLf); count >= 1) {
      TraceLineRead(p, port, text, count);
      reply = text.size() >= 2 ? text.substr(0, text.size() - 2) : "";
    } else {
      ++empty_polls;
      WaitPortOrKey(p, port, 1);
    }
  } while (reply.empty() && empty_polls <= 50);
  // The latch itself, not CheckEsc: that would take a waiting key into the
  // type-ahead, and the trace must not change what the program does.
  if (reply.empty() && !p.keyboard.EscLatch) {
    TraceNoReply(p, port, wire, p.clock.MonotonicMs() - sent_at);
  }
  if (reply.empty() || CheckEsc(p)) return "";
  return reply;
}

std::string SetRelay(LinkState& p, uint16_t port, int32_t relay) {
  return Transact(p, port, "ST " + std::to_string(relay));
}

std::string ResetRelay(LinkState& p, uint16_t port, int32_t relay) {
  return Transact(p, port, "RS " + std::to_string(relay));
}

std::string ReadRelay(LinkState& p, uint16_t port, int32_t relay) {
  return Transact(p, port, "RD " + std::to_string(relay));
}

std::string ReadTimer(LinkState& p, uint16_t port, int32_t timer) {
  std::string state = Transact(p, port, "RD T" + std::to_string(timer));
  if (state.size() > 1) state.erase(1, 12);
  return state;
}

std::string WriteDM(LinkState& p, uint16_t port, uint16_t dm, uint16_t value) {
  return Transact(p, port, "WR DM" + std::to_string(dm) + " " + std::to_string(value));
}

std::string ReadDM(LinkState& p, uint16_t port, uint16_t dm) {
  return Transact(p, port, "RD DM" + std::to_string(dm));
}

int32_t ReadDMValue(LinkState& p, uint16_t port, uint16_t dm) {
  return LeadingNumber(ReadDM(p, port, dm));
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
