#include "link/serial_port.h"

#include <algorithm>

#include "console/keyboard.h"
#include "link/line_trace.h"
#include "platform/operating_system.h"

namespace pellin {

int OpenPort(LinkState& p, uint16_t port, uint32_t baud, char parity, uint8_t dataBits,
             uint16_t stopBits) {
  if (!PortTable::Valid(port) || !p.ports.factory) return InvalidPortError();
  ClosePort(p, port);
  std::unique_ptr<SerialDevice> device = p.ports.factory(port);
  if (!device) return NoSuchDeviceError();
  const int result = device->Open({baud, parity, dataBits, stopBits});
  if (result == 0) p.ports.entries[port] = std::move(device);
  TracePortOpened(p, port, result);
  return result;
}

void PurgePort(LinkState& p, uint16_t port) {
  SerialDevice* device = p.ports.Device(port);
  if (device == nullptr) return;
  // What is thrown away is said in the trace: a late reply purged without
  // a word would leave the trace short of a line the PLC sent.
  std::string bytes;
  uint8_t byte = 0;
  while (device->ReadByte(byte) == 1) bytes.push_back(static_cast<char>(byte));
  p.line.bytesDiscarded += bytes.size();
  std::string_view rest = bytes;
  for (size_t end; (end = rest.find("\r\n")) != std::string_view::npos;) {
    TraceLateReply(p, port, rest.substr(0, end));
    rest.remove_prefix(end + 2);
  }
  if (!rest.empty()) TraceDiscarded(p, port, rest.size(), rest);
  device->Purge();
}

bool BytesWaiting(LinkState& p, uint16_t port) {
  SerialDevice* device = p.ports.Device(port);
  return device != nullptr && device->BytesWaiting() > 0;
}

bool EscHalts(LinkState& p) {
  const bool esc = CheckEsc(p);  // takes a waiting key either way
  return esc && !p.line.inUnit;
}

int ReadByte(LinkState& p, uint16_t port, uint8_t& byte) {
  SerialDevice* device = p.ports.Device(port);
  if (device == nullptr || EscHalts(p)) return -1;
  // A read, not a count of what is waiting: only a read is sure to take in
  // what has come (see TermiosSerial::Fill).
  return device->ReadByte(byte);
}

void WaitPortOrKey(LinkState& p, uint16_t port, int64_t ms) {
  // Where the link would sleep a millisecond and look again, it waits on the
  // port and the keyboard instead: the same pacing, but a byte or a key is
  // seen the moment it arrives, and an idle wait costs no CPU.
  // Inside a unit of commands a key changes nothing until the unit is
  // done, and a key left waiting behind a latched Esc would end every wait
  // at once: only the port counts then.
  SerialDevice* device = p.ports.Device(port);
  if (device != nullptr && p.line.inUnit) {
    p.clock.WaitForInput(ms, {device});
  } else if (device != nullptr) {
    p.clock.WaitForInput(ms, {device, &p.console.Device()});
  } else {
    p.clock.WaitForInput(ms, {&p.console.Device()});
  }
}

namespace {

// A line that stops mid-way is cut after this long without a byte.
constexpr int64_t kInterByteLimitMs = 100;
// The rest of a line that has begun is waited for by the time its
// characters take on the line (9600 baud, 11 bits a character), or, when
// its length is not known, in steps of this many characters: a reply of
// any length wakes the program once per step, not once per byte.
constexpr size_t kRestChars = 8;

int64_t RestMs(const LinkState& p, size_t taken) {
  return LineMs(p.line.replyBytes > taken ? p.line.replyBytes - taken : kRestChars);
}

}  // namespace

int64_t LineMs(size_t characters) {
  return static_cast<int64_t>((characters * 11 * 1000 + 9599) / 9600);
}

void WaitForRest(LinkState& p, int64_t ms) {
  if (ms <= 0) return;
  if (p.line.inUnit) {
    p.clock.Sleep(ms);
  } else {
    p.clock.WaitForInput(ms, {&p.console.Device()});
  }
}

size_t UsualReplyLength(std::string_view command) {
  if (command.starts_with("RD DM")) return 7;  // "00000"
  if (command.starts_with("RD T")) return 15;  // "0,00000,00000"
  if (command.starts_with("RD ")) return 3;    // "0"
  if (command == "CR" || command == "CQ" || command.starts_with("WR ") ||
      command.starts_with("ST ") || command.starts_with("RS ")) {
    return 4;  // "CC", "CF", "OK"
  }
  return 1;
}

int auxStrIn(LinkState& p, uint16_t port, std::string& text, size_t maxLength, int terminator1,
             int terminator2) {
  SerialDevice* device = p.ports.Device(port);
  if (device == nullptr || EscHalts(p)) return -1;
  uint8_t byte = 0;
  // The look itself is a read: what has come is taken even when nothing
  // has said it is there (a deadline's last look must not miss a reply).
  if (device->ReadByte(byte) != 1) return 0;

  std::string line(1, static_cast<char>(byte));
  bool terminated = byte == terminator1 || byte == terminator2;
  // What has come is taken as a run; the keyboard and the clock are asked
  // only when the run ends short of a line end and the rest is waited for
  // (a reply usually comes whole, and then they are not asked at all), or
  // every so many bytes of a line that will not end: Esc still stops it.
  constexpr size_t kEscEvery = 64;
  bool fresh = true;
  int64_t last_byte_at = 0;
  while (!terminated) {
    if (device->ReadByte(byte) == 1) {
      line.push_back(static_cast<char>(byte));
      fresh = true;
      terminated = byte == terminator1 || byte == terminator2;
      if (!terminated && line.size() % kEscEvery == 0 && EscHalts(p)) break;
      continue;
    }
    if (EscHalts(p)) break;
    const int64_t now = p.clock.MonotonicMs();
    if (fresh) last_byte_at = now;  // the run just taken came by now
    fresh = false;
    const int64_t quiet = now - last_byte_at;
    if (quiet > kInterByteLimitMs) break;
    // Nothing more yet: the rest is on its way at the line's pace. Sleeping
    // for a few characters' time and then taking what has come costs a
    // wake-up for every few bytes instead of one for each.
    WaitForRest(p, std::min(RestMs(p, line.size()), kInterByteLimitMs + 1 - quiet));
  }
  const bool ends_well =
      !line.empty() && (static_cast<uint8_t>(line.back()) == terminator1 ||
                        (terminator2 >= 0 && static_cast<uint8_t>(line.back()) == terminator2));
  const int taken = static_cast<int>(line.size());
  if (ends_well) {
    if (line.size() > maxLength) line.resize(maxLength);
    text = std::move(line);
  } else {
    text = "auxStrIn Error";
  }
  // The line is in: the hint of its length has done its work.
  device->AwaitBytes(1);
  p.line.replyBytes = 0;
  return taken;
}

size_t auxStrOut(LinkState& p, uint16_t port, std::string_view text) {
  if (EscHalts(p)) return 0;
  const size_t written = SendLine(p, port, text);
  p.clock.Sleep(kAfterLineMs);
  return written;
}

size_t SendLine(LinkState& p, uint16_t port, std::string_view text) {
  if (EscHalts(p)) return 0;
  std::string line(text);
  line.push_back(static_cast<char>(kCr));
  if (line.size() > 255) line.resize(255);
  SerialDevice* device = p.ports.Device(port);
  TraceCommand(p, port, std::string_view(line).substr(0, line.size() - (line.back() == kCr)),
               device != nullptr ? "" : "port not open");
  const size_t written = device != nullptr ? device->Write(line) : 0;
  if (device != nullptr) {
    const size_t expected = UsualReplyLength(text);
    device->AwaitBytes(expected);
    p.line.replyBytes = expected > 1 ? expected : 0;
  }
  return written;
}

void ClosePort(LinkState& p, uint16_t port) {
  if (!PortTable::Valid(port) || !p.ports.entries[port]) return;
  p.ports.entries[port]->Close();
  p.ports.entries[port].reset();
  TracePortClosed(p, port);
}

int EditWord(ConsoleState& p, uint16_t& value) {
  bcrt::Console& console = p.console;
  const int x = console.CursorColumn();
  const int y = console.CursorRow();
  std::string field = value != 0 ? std::to_string(value) : "";
  size_t shown = field.size();
  if (!field.empty()) {
    console.Write(field);
    console.MoveCursor(x, y);
  }
  auto blank = [&] {
    console.MoveCursor(x, y);
    console.Write(std::string(shown, ' '));
    console.MoveCursor(x, y);
    shown = 0;
  };
  bool editing = false;
  for (;;) {
    uint8_t key = console.ReadKeyCode();
    if (key == 0) key = console.ReadKeyCode();
    // A terminal that hung up answers like Esc: there is nobody to type.
    if (key == kEsc || (key == 255 && console.Device().InputFailed())) return -1;
    const bool digit = key >= '0' && key <= '9';
    if (key == 13) {
      if (field.empty()) continue;
      if (editing) {
        // More digits than a 16-bit value holds give its largest value, so
        // that a range check after the field refuses it rather than seeing a
        // wrapped-around small number.
        unsigned long number = 0;
        for (char c : field)
          number = std::min(number * 10 + static_cast<unsigned long>(c - '0'), 65535ul);
        value = static_cast<uint16_t>(number);
      }
      return 0;
    }
    if (!editing) {
      if (!(digit || key == 8 || key == '.' || key == 83)) continue;
      editing = true;
      blank();
      field.clear();
      if (digit) {
        field.push_back(static_cast<char>(key));
        console.Write(field);
        shown = field.size();
      }
      continue;
    }
    if (digit) {
      field.push_back(static_cast<char>(key));
      console.Write(std::string(1, static_cast<char>(key)));
      shown = field.size();
    } else if (key == 8) {
      if (!field.empty()) {
        field.pop_back();
        console.Write("\b \b");
        shown = field.size();
      }
    } else if (key == '.' || key == 83) {
      blank();
      field.clear();
    } else {
      console.Write("\a");
    }
  }
}

}  // namespace pellin
