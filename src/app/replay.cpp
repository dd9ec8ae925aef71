#include "app/replay.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "app/program.h"
#include "app/trace_recording.h"
#include "console/keyboard.h"
#include "console/screen_ops.h"
#include "link/kv_link.h"
#include "link/line_trace.h"
#include "platform/memory_console.h"
#include "platform/operating_system.h"
#include "platform/serial_device.h"
#include "platform/virtual_clock.h"
#include "shell/main_menu.h"

namespace pellin {
namespace {

// ---------------------------------------------------------------------------
// Reading the trace.

struct TraceLine {
  int64_t ms = 0;
  LocalTime wall;
  uint16_t port = 0;
  char mark = '*';
  std::string text;  // as the trace writes it: escaped
  std::string note;
  size_t file = 0;
  uint64_t number = 0;
};

bool Digits(std::string_view s, size_t at, size_t count, int& value) {
  if (at + count > s.size()) return false;
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

// One line as FormatTraceLine writes it; false for anything else.
bool ParseTraceLine(std::string_view s, TraceLine& out) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  int64_t ms = 0;
  const size_t first = i;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) ms = ms * 10 + (s[i] - '0');
  if (i == first || i - first > 18 || i >= s.size() || s[i] != ' ') return false;
  ++i;
  // "YYYY-MM-DD HH:MM:SS.mmm "
  LocalTime wall;
  if (!Digits(s, i, 4, wall.year) || s[i + 4] != '-' || !Digits(s, i + 5, 2, wall.month) ||
      s[i + 7] != '-' || !Digits(s, i + 8, 2, wall.day) || s[i + 10] != ' ' ||
      !Digits(s, i + 11, 2, wall.hour) || s[i + 13] != ':' || !Digits(s, i + 14, 2, wall.minute) ||
      s[i + 16] != ':' || !Digits(s, i + 17, 2, wall.second) || s[i + 19] != '.' ||
      !Digits(s, i + 20, 3, wall.millisecond) || i + 23 >= s.size() || s[i + 23] != ' ') {
    return false;
  }
  i += 24;
  const size_t space = s.find(' ', i);
  if (space == std::string_view::npos) return false;
  const std::string_view port = s.substr(i, space - i);
  uint16_t number = 0;
  if (port != "-") {
    int value = 0;
    if (!port.starts_with("COM") || port.size() < 4 || port.size() > 6 ||
        !Digits(port, 3, port.size() - 3, value) || value < 1 || value > 128) {
      return false;
    }
    number = static_cast<uint16_t>(value);
  }
  i = space + 1;
  if (i + 1 >= s.size() || s[i + 1] != ' ') return false;
  out.mark = s[i];
  std::string_view rest = s.substr(i + 2);
  out.note.clear();
  if (rest.ends_with(']')) {
    if (const size_t at = rest.rfind("  ["); at != std::string_view::npos) {
      out.note = std::string(rest.substr(at + 3, rest.size() - at - 4));
      rest = rest.substr(0, at);
    }
  }
  out.text = std::string(rest);
  out.ms = ms;
  out.wall = wall;
  out.port = number;
  return true;
}

// The bytes behind the trace's escapes (\r \n \\ \xNN).
std::string Unescaped(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      bytes.push_back(text[i]);
      continue;
    }
    const char next = text[++i];
    if (next == 'r') {
      bytes.push_back('\r');
    } else if (next == 'n') {
      bytes.push_back('\n');
    } else if (next == 'x' && i + 2 < text.size()) {
      unsigned value = 0;
      bool ok = true;
      for (size_t k = i + 1; k <= i + 2; ++k) {
        const char c = text[k];
        const int v = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                             : -1;
        ok = ok && v >= 0;
        value = value * 16 + static_cast<unsigned>(std::max(v, 0));
      }
      if (ok) {
        bytes.push_back(static_cast<char>(value));
        i += 2;
      } else {
        bytes += "\\x";
      }
    } else {
      bytes.push_back(next);
    }
  }
  return bytes;
}

// The trace's files, read as one stream of lines.
class TraceReader {
 public:
  explicit TraceReader(std::vector<std::filesystem::path> files) : files_(std::move(files)) {}

  // The next line that parses; false at the end of the last file.
  bool Next(TraceLine& line) {
    for (;;) {
      if (!in_.is_open()) {
        if (next_ >= files_.size()) return false;
        file_ = next_++;
        number_ = 0;
        in_.clear();
        in_.rdbuf()->pubsetbuf(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        in_.open(files_[file_], std::ios::binary);
        if (!in_.is_open()) continue;
      }
      if (!std::getline(in_, text_)) {
        in_.close();
        continue;
      }
      ++number_;
      if (ParseTraceLine(text_, line)) {
        line.file = file_;
        line.number = number_;
        return true;
      }
    }
  }
  std::string Where(const TraceLine& line) const {
    return files_[line.file].filename().string() + " line " + std::to_string(line.number);
  }

 private:
  std::vector<std::filesystem::path> files_;
  std::ifstream in_;
  std::vector<char> buffer_ = std::vector<char>(1 << 16);
  std::string text_;
  size_t next_ = 0, file_ = 0;
  uint64_t number_ = 0;
};

// ---------------------------------------------------------------------------
// What a line is.

enum class Kind {
  // Lines the program writes of what it did or saw: compared one for one.
  kCommand,
  kReply,
  kLate,
  kNoReply,
  kDiscarded,
  kPortOpened,
  kPortFailed,
  kPortClosed,
  kPortLost,
  kPortReopened,
  kAccessCode,
  kRunEnded,
  kStir,
  kKey,  // a key the program took: handed over, then compared
  kMaskedKey,
  // The world's doing: handed to the program, never compared.
  kStop,
  // Neither.
  kStart,
  kHeader,
  kOther,
};

constexpr std::string_view kStirred = "random stirred by ";
// How much sooner than its traced time a key found on a look is there.
constexpr int64_t kLookLeadMs = 3;

Kind Classify(const TraceLine& l) {
  if (l.mark == '>') return Kind::kCommand;
  if (l.mark == '<') return l.note.starts_with("late") ? Kind::kLate : Kind::kReply;
  if (l.mark != '*') return Kind::kOther;
  const std::string_view t = l.text;
  if (t.starts_with("no reply to ")) return Kind::kNoReply;
  if (t.starts_with("discarded ")) return Kind::kDiscarded;
  if (t.starts_with("port opened")) return Kind::kPortOpened;
  if (t.starts_with("port could not be opened")) return Kind::kPortFailed;
  if (t == "port closed") return Kind::kPortClosed;
  if (t == "port lost") return Kind::kPortLost;
  if (t == "port reopened") return Kind::kPortReopened;
  if (t.starts_with("access code ")) return Kind::kAccessCode;
  if (t == kRunEnded) return Kind::kRunEnded;
  if (t.starts_with(kStirred)) return Kind::kStir;
  if (t.starts_with(kMaskedKey)) return Kind::kMaskedKey;
  if (t.starts_with("key vk ")) return Kind::kKey;
  if (t.starts_with("stop signal ") || t.starts_with("stop: ") || t == "stop requested") {
    return Kind::kStop;
  }
  if (t.starts_with("trace started by ")) return Kind::kStart;
  if (t.starts_with("replay ")) return Kind::kHeader;
  return Kind::kOther;  // lines this replay does not know are left aside
}

bool Compared(Kind k) { return k <= Kind::kMaskedKey; }

// What the program does by itself, not on an input: the replay's inputs
// stop there until the program has done it.
bool PureOutput(Kind k) {
  return k == Kind::kCommand || k == Kind::kNoReply || k == Kind::kPortOpened ||
         k == Kind::kPortFailed || k == Kind::kPortClosed || k == Kind::kPortReopened ||
         k == Kind::kAccessCode || k == Kind::kRunEnded || k == Kind::kStir;
}

// A line as compared: without what may differ by a millisecond or by the
// machine (the time waited for a reply, the device behind the port).
std::string Shown(const TraceLine& l, Kind k) {
  std::string t = l.text;
  if (k == Kind::kNoReply) {
    if (const size_t w = t.rfind(" within "); w != std::string::npos) t.resize(w);
  } else if (k == Kind::kPortOpened) {
    t = "port opened";
  } else if (k == Kind::kPortFailed) {
    const size_t c = t.rfind(": ");
    t = "port could not be opened" + (c != std::string::npos ? t.substr(c) : std::string());
  } else if (k == Kind::kKey || k == Kind::kMaskedKey) {
    // How it was found and what waited behind it are the replay's to
    // arrange; the key is what counts.
    if (const std::optional<KeyLine> key = ParseKeyLine(t)) {
      KeyLine bare = *key;
      bare.ahead = 0;
      bare.waited = false;
      t = KeyLineText(bare);
    }
  }
  std::string shown =
      (l.port != 0 ? "COM" + std::to_string(l.port) : std::string("-")) + " " + l.mark + " " + t;
  if (!l.note.empty()) shown += "  [" + l.note + "]";
  return shown;
}

int ErrnoOf(std::string_view reason) { return SystemErrorFromText(reason, NoSuchDeviceError()); }

// ---------------------------------------------------------------------------
// The replay.

struct Divergence {
  std::string message;
};
struct PastTheEnd {
  std::string line;
};

class Replayer;

// The memory console, with the keys the program found on waiting for input
// handed over when it waits.
class ReplayConsole final : public ConsoleDevice {
 public:
  ReplayConsole(MemoryConsole& inner, Replayer& replayer) : inner_(inner), replayer_(replayer) {}
  int Width() const override { return inner_.Width(); }
  int Height() const override { return inner_.Height(); }
  uint8_t StartAttribute() const override { return inner_.StartAttribute(); }
  void WriteCells(int x, int y, std::span<const Cell> cells) override {
    inner_.WriteCells(x, y, cells);
  }
  void ScrollUp(int left, int top, int right, int bottom, Cell fill) override {
    inner_.ScrollUp(left, top, right, bottom, fill);
  }
  void Fill(int x, int y, int count, Cell fill) override { inner_.Fill(x, y, count, fill); }
  void SetCursor(int x, int y) override { inner_.SetCursor(x, y); }
  int CursorX() const override { return inner_.CursorX(); }
  int CursorY() const override { return inner_.CursorY(); }
  size_t EventCount() override { return inner_.EventCount(); }
  InputEvent PeekEvent(size_t index) override { return inner_.PeekEvent(index); }
  void DropEvents(size_t count) override { inner_.DropEvents(count); }
  void Tone(int hertz, int milliseconds) override { inner_.Tone(hertz, milliseconds); }
  void SetTitle(std::string_view title) override { inner_.SetTitle(title); }
  bool InputReady() override;

 private:
  MemoryConsole& inner_;
  Replayer& replayer_;
};

// The line to the store, as the trace tells it: what the program writes is
// compared through its trace; what it reads is handed in by the replayer.
class ReplaySerial final : public SerialDevice {
 public:
  ReplaySerial(Replayer& replayer, uint16_t port) : replayer_(replayer), port_(port) {}
  ~ReplaySerial() override;
  int Open(const LineSettings&) override;
  size_t BytesWaiting() override { return open_ ? inbox_.size() : 0; }
  int ReadByte(uint8_t& byte) override {
    if (!open_ || inbox_.empty()) return 0;
    byte = static_cast<uint8_t>(inbox_.front());
    inbox_.pop_front();
    return 1;
  }
  size_t Write(std::string_view bytes) override { return open_ ? bytes.size() : 0; }
  void Purge() override { inbox_.clear(); }
  void Close() override;
  bool Vanished() const override;
  void Deliver(std::string_view bytes) {
    if (open_) inbox_.insert(inbox_.end(), bytes.begin(), bytes.end());
  }

 private:
  Replayer& replayer_;
  uint16_t port_;
  bool open_ = false;
  std::deque<char> inbox_;
};

class Replayer {
 public:
  Replayer(TraceReader& reader, VirtualClock& clock, MemoryConsole& console, int64_t startMs)
      : reader_(reader), clock_(clock), console_(console), startMs_(startMs) {}

  void Begin(std::vector<TraceLine> lines) {
    for (TraceLine& line : lines) {
      const Kind kind = Classify(line);
      window_.push_back({std::move(line), kind});
    }
    gateV_ = 0;
    gateT_ = startMs_;
    lastMs_ = startMs_;
    Schedule();
  }

  // Each line the program writes again.
  void OnLine(const std::string& formatted) {
    TraceLine line;
    if (!ParseTraceLine(formatted, line)) return;
    const Kind kind = Classify(line);
    if (!Compared(kind)) return;
    const Entry* expected = NextExpected();
    if (expected == nullptr) throw PastTheEnd{Shown(line, kind)};
    const std::string traced = Shown(expected->line, expected->kind);
    const std::string now = Shown(line, kind);
    if (traced != now) {
      throw Divergence{"first divergence at " + reader_.Where(expected->line) +
                       ": the trace has '" + traced + "', the replay '" + now + "'"};
    }
    const int64_t at = expected->line.ms - startMs_;
    if (kind == Kind::kCommand) {
      ++commands;
      // Time costs nothing here: the clock is moved on to when the
      // command went out, so that every elapsed time is as it was.
      if (clock_.MonotonicMs() < at) clock_.AdvanceTo(at);
    }
    if (kind == Kind::kReply) ++replies;
    if (kind == Kind::kKey || kind == Kind::kMaskedKey) {
      ++keys;
      if (keysUntaken_ > 0) --keysUntaken_;
    }
    gateV_ = clock_.MonotonicMs();
    gateT_ = expected->line.ms;
    lastMs_ = std::max(lastMs_, expected->line.ms);
    if (frontier_ > 0) {
      --frontier_;
    } else {
      previous_ = expected->kind;
    }
    window_.pop_front();
    Schedule();
  }

  // Where the trace goes on, shown; "" at its end.
  std::string Ahead() {
    const Entry* next = NextExpected();
    return next == nullptr
               ? ""
               : reader_.Where(next->line) + ": '" + Shown(next->line, next->kind) + "'";
  }

  // What opening the port gave in the traced run.
  int OpenResult(uint16_t port) {
    const Entry* next = NextExpected();
    if (next != nullptr && next->line.port == port && next->kind == Kind::kPortFailed) {
      const size_t colon = next->line.text.rfind(": ");
      return ErrnoOf(colon == std::string::npos ? ""
                                                : Unescaped(next->line.text.substr(colon + 2)));
    }
    vanished_[port] = false;
    return 0;
  }
  void Attach(uint16_t port, ReplaySerial* device) { devices_[port] = device; }
  void Detach(uint16_t port, ReplaySerial* device) {
    if (devices_[port] == device) devices_[port] = nullptr;
  }
  bool IsVanished(uint16_t port) const { return vanished_[port]; }
  // The draws the traced run stirred its random numbers with, when the
  // trace is there (else the clock's, and the comparison tells).
  int StirDraws(int clockDraws) {
    const Entry* next = NextExpected();
    if (next == nullptr || next->kind != Kind::kStir) return clockDraws;
    return std::atoi(next->line.text.c_str() + kStirred.size());
  }
  std::string DeviceNamed(uint16_t port) const {
    const auto named = devicesNamed_.find(port);
    return named == devicesNamed_.end() ? std::string() : named->second;
  }

  int64_t TracedMs() const { return lastMs_ - startMs_; }
  uint64_t commands = 0, replies = 0, keys = 0;

 private:
  struct Entry {
    TraceLine line;
    Kind kind;
    bool delivered = false;  // its bytes were handed over with another line's
  };
  struct Input {
    int64_t at;
    std::function<void()> action;
  };

  const Entry* NextExpected() {
    while (!window_.empty() && !Compared(window_.front().kind)) {
      window_.pop_front();
      if (frontier_ > 0) --frontier_;
    }
    return window_.empty() ? nullptr : &window_.front();
  }

  // Hands over the inputs that follow the lines matched so far, up to the
  // next thing the program must do by itself.
  void Schedule() {
    std::vector<Input> batch;
    lastAt_ = gateV_;
    for (;;) {
      if (frontier_ == window_.size() && !Load()) break;
      const Entry& entry = window_[frontier_];
      if (PureOutput(entry.kind)) break;
      const bool key = entry.kind == Kind::kKey || entry.kind == Kind::kMaskedKey;
      // A key is typed once the program has taken the one before, unless
      // it was waiting already: a key is never there earlier than it was.
      if (key && keysUntaken_ > 0 && keysAhead_ == 0) break;
      if (key) ++keysUntaken_;
      Plan(entry, batch);
      previous_ = entry.kind;
      ++frontier_;
    }
    // What is due has come: at once, in its order (the program looks
    // before it waits again). The rest when its time comes.
    const int64_t now = clock_.MonotonicMs();
    for (Input& input : batch) {
      if (input.at <= now) {
        input.action();
      } else {
        clock_.At(input.at, std::move(input.action));
      }
    }
  }

  void Exhausted() {
    if (exhausted_) return;
    exhausted_ = true;
    // A run that goes on without a word on the line after the trace's
    // end ends anyway.
    clock_.SetLimit(std::max(clock_.MonotonicMs(), lastMs_ - startMs_) + 3600 * 1000);
  }

  void Deliver(std::vector<Input>& batch, int64_t at, uint16_t port, std::string bytes) {
    lastAt_ = std::max(lastAt_, at);
    batch.push_back({lastAt_, [this, port, bytes = std::move(bytes)] {
                       if (devices_[port] != nullptr) devices_[port]->Deliver(bytes);
                     }});
  }

  void Plan(const Entry& entry, std::vector<Input>& batch) {
    const TraceLine& l = entry.line;
    const int64_t offset = l.ms - gateT_;
    // As long after the line before as it was traced.
    const int64_t traced = gateV_ + std::max<int64_t>(0, offset);
    // A millisecond before that, never before the line before.
    const int64_t justBefore = gateV_ + std::max<int64_t>(0, offset - 1);
    // Bytes thrown away came after their command had given up on them and
    // before the program looked again; they are there when it looks: at
    // once, but past the guard time after a reply (else they would have
    // been the second reply that the guard looks for).
    const int64_t early =
        previous_ == Kind::kReply
            ? std::max(lastAt_, std::min(justBefore, gateV_ + KV_LibN::kLineGuardMs + 1))
            : lastAt_;
    switch (entry.kind) {
      case Kind::kReply: {
        std::string bytes = Unescaped(l.text);
        if (!bytes.ends_with('\n') && !bytes.ends_with('\x03')) bytes += "\r\n";
        // A reply read whole only after its command's window had begun to
        // come within it (it is read on to its end): its first byte comes
        // as the window ends.
        if (previous_ == Kind::kCommand && offset > KV_LibN::kReplyWindowMs && bytes.size() > 1) {
          Deliver(batch, gateV_ + KV_LibN::kReplyWindowMs, l.port, bytes.substr(0, 1));
          bytes.erase(0, 1);
        }
        Deliver(batch, traced, l.port, std::move(bytes));
        SecondReply(batch, l);
        break;
      }
      case Kind::kLate:
        if (entry.delivered) break;
        Deliver(batch, early, l.port, Unescaped(l.text) + "\r\n");
        break;
      case Kind::kDiscarded: {
        if (entry.delivered) break;
        const size_t colon = l.text.find(": ");
        if (colon != std::string::npos) {
          Deliver(batch, early, l.port, Unescaped(l.text.substr(colon + 2)));
        } else {
          // Only the count is known: bytes that made no line, read until
          // the line had been idle for a tenth of a second.
          const auto count = static_cast<size_t>(std::atoll(l.text.c_str() + 10));
          Deliver(batch, std::max(lastAt_, gateV_ + std::max<int64_t>(0, offset - 102)), l.port,
                  std::string(std::min<size_t>(count, 4096), '?'));
        }
        break;
      }
      case Kind::kPortLost:
        // The line went some time before the program saw it go, and after
        // everything the trace tells before: gone as that is replayed, so
        // that the program's next look finds it gone, as it did.
        batch.push_back({lastAt_, [this, port = l.port] { vanished_[port] = true; }});
        break;
      case Kind::kKey:
      case Kind::kMaskedKey:
        if (std::optional<KeyLine> key = ParseKeyLine(l.text)) {
          if (key->masked) key->event = CodeKey();
          if (keysAhead_ > 0) {
            // It was waiting behind the key before it: handed over with it.
            --keysAhead_;
          } else {
            // A key found on a look was typed before that look: the run
            // under a real clock looked a little later than its virtual
            // replay does (the time the program itself took), so it is
            // there a moment before its traced time.
            keyAt_ = key->waited ? traced : gateV_ + std::max<int64_t>(0, offset - kLookLeadMs);
            keyWaited_ = key->waited;
          }
          keysAhead_ = std::max(keysAhead_, key->ahead);
          Type(batch, keyAt_, keyWaited_, key->event);
          // What the trace tells after the key came after it: bytes that an
          // Esc made the program give up on are not there before the Esc.
          lastAt_ = std::max(lastAt_, keyAt_);
        }
        break;
      case Kind::kStop:
        batch.push_back(
            {traced, [this, signal = StopReasonFromText(l.text)] { clock_.RequestStop(signal); }});
        // As after a key: what the trace tells after the stop came after
        // it. A reply still on its way when the stop came, thrown away
        // later as late, must not be there before the stop, or the replay
        // takes it for its command's reply.
        lastAt_ = std::max(lastAt_, traced);
        break;
      default:
        break;
    }
  }

  // When more came right behind a reply after a doubtful stretch, the
  // program threw the reply away with what followed it, and the trace tells
  // it so: first what the line's settling took (which came last), then the
  // reply again as late, then what came right behind it. The bytes go in
  // their wire order: the reply, what came behind it, and a moment later
  // what the settling took.
  void SecondReply(std::vector<Input>& batch, const TraceLine& reply) {
    size_t end = frontier_ + 1;
    for (;; ++end) {
      if (end == window_.size() && !Load()) break;
      if (window_[end].kind != Kind::kLate && window_[end].kind != Kind::kDiscarded) break;
    }
    size_t again = frontier_ + 1;
    while (again < end &&
           !(window_[again].kind == Kind::kLate && window_[again].line.text == reply.text)) {
      ++again;
    }
    if (again == end) return;
    auto bytesOf = [&](Entry& e) {
      e.delivered = true;
      if (e.kind == Kind::kLate) return Unescaped(e.line.text) + "\r\n";
      const size_t colon = e.line.text.find(": ");
      return colon == std::string::npos ? std::string() : Unescaped(e.line.text.substr(colon + 2));
    };
    window_[again].delivered = true;
    std::string behind, settled;
    for (size_t i = again + 1; i < end; ++i) behind += bytesOf(window_[i]);
    for (size_t i = frontier_ + 1; i < again; ++i) settled += bytesOf(window_[i]);
    Deliver(batch, lastAt_, reply.port, behind);
    if (!settled.empty()) Deliver(batch, lastAt_ + 1, reply.port, settled);
  }

  // One more line of the trace into the window; false at the run's end.
  bool Load() {
    TraceLine line;
    if (exhausted_ || !reader_.Next(line)) {
      Exhausted();
      return false;
    }
    const Kind kind = Classify(line);
    if (kind == Kind::kPortOpened) {
      // The device the traced run named for its port: what the replay's
      // files name too, whatever this machine calls its ports.
      const size_t open = line.text.find(" (");
      if (open != std::string::npos && line.text.ends_with(")"))
        devicesNamed_[line.port] =
            Unescaped(line.text.substr(open + 2, line.text.size() - open - 3));
    }
    if (kind == Kind::kStart) {  // the next run's: this one ends here
      Exhausted();
      return false;
    }
    window_.push_back({std::move(line), kind});
    return true;
  }

  // A key found on a look between waits is put in the queue when its time
  // comes (at once if it has); a key found on waiting for input is put
  // there by the next such wait at or after its time, so that no look
  // before that wait sees it.
  void Type(std::vector<Input>& batch, int64_t at, bool waited, const InputEvent& key) {
    if (waited) {
      waiting_.push_back({at, key});
      // Wakes a wait that would go on past it.
      batch.push_back({at, [] {}});
      return;
    }
    batch.push_back({at, [this, key] { Press(key); }});
  }

  void Press(const InputEvent& key) {
    console_.Push(key);
    InputEvent up = key;
    up.down = false;
    console_.Push(up);
  }

 public:
  // The program waits for input: the keys due by now come.
  void OnConsoleWait() {
    while (!waiting_.empty() && waiting_.front().first <= clock_.MonotonicMs()) {
      Press(waiting_.front().second);
      waiting_.pop_front();
    }
  }

 private:
  // The next key of the access code, chosen when its first key comes.
  InputEvent CodeKey() {
    if (codeKeys_.empty()) ChooseTheCode();
    const char c = codeKeys_.empty() ? 'X' : codeKeys_.front();
    if (!codeKeys_.empty()) codeKeys_.pop_front();
    return InputEvent{InputEvent::Kind::Key, true, static_cast<uint16_t>(c),
                      static_cast<uint8_t>(c), kModShift};
  }

  // The access code's keys are masked in the trace: they are typed as the
  // right code when the trace says it was accepted, and as a wrong one when
  // not, with the traced Backspaces between. Looks ahead to the outcome.
  void ChooseTheCode() {
    std::vector<bool> masked;  // the prompt's keys: masked or a Backspace
    std::vector<size_t> kept;
    bool accepted = false;
    for (size_t i = frontier_; i < frontier_ + 1000; ++i) {
      if (i == window_.size() && !Load()) break;
      const Entry& e = window_[i];
      if (e.kind == Kind::kAccessCode) {
        accepted = e.line.text == "access code accepted";
        break;
      }
      if (e.kind == Kind::kMaskedKey) {
        kept.push_back(masked.size());
        masked.push_back(true);
      } else if (e.kind == Kind::kKey) {
        masked.push_back(false);
        const std::optional<KeyLine> key = ParseKeyLine(e.line.text);
        if (key && key->event.vk == vk::kBackspace && !kept.empty()) kept.pop_back();
      } else if (PureOutput(e.kind) || e.kind == Kind::kStart) {
        break;
      }
    }
    constexpr std::string_view kCode = "VKRM";
    for (size_t i = 0; i < masked.size(); ++i) {
      if (!masked[i]) continue;
      char c = 'X';
      if (accepted && kept.size() == kCode.size()) {
        const auto at = std::find(kept.begin(), kept.end(), i);
        if (at != kept.end()) c = kCode[static_cast<size_t>(at - kept.begin())];
      }
      codeKeys_.push_back(c);
    }
  }

  TraceReader& reader_;
  VirtualClock& clock_;
  MemoryConsole& console_;
  const int64_t startMs_;
  std::deque<Entry> window_;
  size_t frontier_ = 0;  // window_[frontier_] is the first line not handed over
  bool exhausted_ = false;
  std::map<uint16_t, std::string> devicesNamed_;
  int64_t gateV_ = 0, gateT_ = 0, lastAt_ = 0, lastMs_ = 0;
  Kind previous_ = Kind::kStart;
  size_t keysAhead_ = 0;    // keys still to come that were waiting already
  size_t keysUntaken_ = 0;  // keys typed that the program has not taken yet
  int64_t keyAt_ = 0;       // when the last key was typed
  bool keyWaited_ = false;
  std::deque<std::pair<int64_t, InputEvent>> waiting_;  // keys for a wait
  std::deque<char> codeKeys_;
  std::array<ReplaySerial*, kLastComPort + 1> devices_{};
  std::array<bool, kLastComPort + 1> vanished_{};
};

bool ReplayConsole::InputReady() {
  replayer_.OnConsoleWait();
  return inner_.EventCount() > 0;
}

ReplaySerial::~ReplaySerial() { replayer_.Detach(port_, this); }

int ReplaySerial::Open(const LineSettings&) {
  const int result = replayer_.OpenResult(port_);
  open_ = result == 0;
  if (open_) replayer_.Attach(port_, this);
  return result;
}

void ReplaySerial::Close() {
  open_ = false;
  inbox_.clear();
  replayer_.Detach(port_, this);
}

bool ReplaySerial::Vanished() const { return open_ && replayer_.IsVanished(port_); }

// What a run needs to be replayed, from the lines at its start.
struct RunStart {
  TraceLine start;
  std::optional<uint32_t> seed;
  int width = 0, height = 0;
  std::optional<uint16_t> port;
  std::optional<std::string> operatorName;
  bool keys = false;
  std::vector<TraceLine> lines;  // read after the start line
};

std::string DurationText(int64_t ms) {
  const int64_t seconds = ms / 1000;
  char text[64];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld h %02lld min", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60));
  } else if (seconds >= 60) {
    std::snprintf(text, sizeof text, "%lld min %02lld s", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
  }
  return text;
}

bool CarriesTime(std::string_view line) {
  // 13-12-26, 10:41:02, 2026-12-13: two digits, a mark, two digits, the
  // same mark, two digits.
  auto digit = [&](size_t i) { return i < line.size() && line[i] >= '0' && line[i] <= '9'; };
  for (size_t i = 0; i + 8 <= line.size(); ++i) {
    const char mark = line[i + 2];
    if ((mark == ':' || mark == '-' || mark == '/' || mark == '.') && digit(i) && digit(i + 1) &&
        digit(i + 3) && digit(i + 4) && line[i + 5] == mark && digit(i + 6) && digit(i + 7)) {
      return true;
    }
  }
  return false;
}

// The line of a facts file that names the program that wrote it: a replay
// is made by a later build of the program than the field's run, by design.
bool NamesTheTool(std::string_view line) { return line.starts_with("tool="); }

}  // namespace

std::vector<std::filesystem::path> TraceFiles(const std::filesystem::path& trace) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (int i = 1;; ++i) {
    std::filesystem::path rotated = trace;
    rotated += "." + std::to_string(i);
    if (!std::filesystem::is_regular_file(rotated, error)) break;
    files.push_back(rotated);
  }
  std::reverse(files.begin(), files.end());
  if (std::filesystem::is_regular_file(trace, error)) files.push_back(trace);
  return files;
}

ReplayResult ReplayTrace(const std::filesystem::path& trace) {
  ReplayResult result;
  const std::vector<std::filesystem::path> files = TraceFiles(trace);
  if (files.empty()) {
    result.message = "cannot read the trace '" + trace.string() + "'";
    return result;
  }
  // The last run in the trace: the one that went wrong is the latest.
  size_t lastFile = 0;
  uint64_t lastNumber = 0;
  {
    TraceReader scan(files);
    TraceLine line;
    while (scan.Next(line)) {
      if (line.mark == '*' && line.text.starts_with("trace started by ")) {
        lastFile = line.file;
        lastNumber = line.number;
      }
    }
  }
  if (lastNumber == 0) {
    result.message =
        "the trace '" + trace.string() + "' has no run in it (no 'trace started' line)";
    return result;
  }
  TraceReader reader(files);
  RunStart run;
  while (reader.Next(run.start)) {
    if (run.start.file == lastFile && run.start.number == lastNumber) break;
  }
  // The replay's lines lie among the first of the run, before the program
  // did anything on the line.
  for (TraceLine line; run.lines.size() < 10000 && reader.Next(line);) {
    const Kind kind = Classify(line);
    if (kind == Kind::kHeader) {
      const std::string_view t = line.text;
      if (t.starts_with(kReplaySeed)) {
        int64_t seed = 0;
        for (char c : t.substr(kReplaySeed.size())) seed = seed * 10 + (c - '0');
        run.seed = static_cast<uint32_t>(seed);
      } else if (t.starts_with(kReplayScreen)) {
        std::sscanf(line.text.c_str() + kReplayScreen.size(), "%dx%d", &run.width, &run.height);
      } else if (t.starts_with(kReplayPort)) {
        run.port = static_cast<uint16_t>(std::atoi(line.text.c_str() + kReplayPort.size()));
      } else if (t.starts_with(kReplayOperator)) {
        run.operatorName = Unescaped(t.substr(kReplayOperator.size()));
      } else if (t == kReplayKeys) {
        run.keys = true;
      }
    }
    const bool compared = Compared(kind);
    run.lines.push_back(std::move(line));
    if (compared) break;
  }
  std::vector<std::string> missing;
  if (!run.seed) missing.push_back("the random generator's seed");
  if (run.width < 80 || run.height < 25) missing.push_back("the screen's size");
  if (!run.keys) missing.push_back("the keys typed");
  if (!missing.empty()) {
    std::string list;
    for (size_t i = 0; i < missing.size(); ++i) {
      list += (i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + missing[i];
    }
    result.message = "cannot replay the run that begins at " + reader.Where(run.start) +
                     ": its trace lacks " + list +
                     " (it was written by a version of the tool that did not trace them)";
    return result;
  }

  MemoryConsole console(run.width, run.height, 0x07);
  VirtualClock clock(run.start.wall);
  Replayer replayer(reader, clock, console, run.start.ms);
  // The keys it takes are traced as they were, to be laid beside them.
  ReplayConsole replayConsole(console, replayer);
  KeyRecordingConsole keys(replayConsole);
  Program program(keys, clock);
  keys.program = &program;
  program.ports.factory = [&replayer](uint16_t port) {
    return std::make_unique<ReplaySerial>(replayer, port);
  };
  program.trace.observer = [&replayer](const std::string& line) { replayer.OnLine(line); };
  program.trace.describePort = [&replayer](uint16_t port) { return replayer.DeviceNamed(port); };
  program.RandomState = *run.seed;
  program.stirDraws = [&replayer](int clockDraws) { return replayer.StirDraws(clockDraws); };

  auto counts = [&] {
    result.commands = replayer.commands;
    result.replies = replayer.replies;
    result.keys = replayer.keys;
    result.tracedMs = replayer.TracedMs();
    result.screen = console.Screen();
  };
  try {
    replayer.Begin(std::move(run.lines));
    ResetKeyboard(program);
    SaveScreenSize(program);
    RunServiceTool(program, MakeToolTable(program), {run.port, run.operatorName});
    TraceNote(program, 0, kRunEnded);
    counts();
    result.kind = ReplayResult::Kind::kSame;
    result.message = "same run";
  } catch (const Divergence& divergence) {
    counts();
    result.kind = ReplayResult::Kind::kDivergence;
    result.message = divergence.message;
  } catch (const PastTheEnd& past) {
    counts();
    result.kind = ReplayResult::Kind::kSameToEnd;
    result.message =
        "same run up to the trace's end, where the traced run was cut off (the "
        "replay goes on with '" +
        past.line + "')";
  } catch (const VirtualClockStall& stall) {
    counts();
    const std::string ahead = replayer.Ahead();
    if (ahead.empty()) {
      result.kind = ReplayResult::Kind::kSameToEnd;
      result.message = "same run up to the trace's end";
    } else {
      result.kind = ReplayResult::Kind::kDivergence;
      result.message = "first divergence at " + ahead.substr(0, ahead.find(": ")) +
                       ": the program waits (" + stall.what() + "), the trace goes on with " +
                       ahead.substr(ahead.find(": ") + 2);
    }
  }
  if (result.kind == ReplayResult::Kind::kSame && !replayer.Ahead().empty()) {
    result.kind = ReplayResult::Kind::kDivergence;
    result.message = "first divergence at " + replayer.Ahead() + ": the program has ended";
  }
  return result;
}

CompareResult CompareDataFiles(const std::filesystem::path& replayDir,
                               const std::filesystem::path& fieldDir,
                               const std::vector<std::filesystem::path>& skip) {
  CompareResult result;
  std::vector<std::filesystem::path> written;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(replayDir, error)) {
    if (entry.is_regular_file()) written.push_back(entry.path());
  }
  std::sort(written.begin(), written.end());
  for (const std::filesystem::path& replayed : written) {
    const std::filesystem::path field = fieldDir / replayed.filename();
    if (!std::filesystem::is_regular_file(field, error)) continue;
    bool skipped = false;
    for (const auto& s : skip) skipped = skipped || std::filesystem::equivalent(s, field, error);
    if (skipped) continue;
    ++result.files;
    std::ifstream a(field, std::ios::binary), b(replayed, std::ios::binary);
    std::string x, y;
    uint64_t number = 0;
    for (;;) {
      const bool gotX = static_cast<bool>(std::getline(a, x));
      const bool gotY = static_cast<bool>(std::getline(b, y));
      ++number;
      if (!gotX && !gotY) break;
      if (gotX && gotY &&
          (x == y || (CarriesTime(x) && CarriesTime(y)) || (NamesTheTool(x) && NamesTheTool(y))))
        continue;
      auto shown = [](bool got, std::string text) {
        if (!got) return std::string("(the file ends)");
        if (text.ends_with('\r')) text.pop_back();
        return "'" + EscapedBytes(text) + "'";
      };
      result.same = false;
      result.message = "data file " + replayed.filename().string() + " differs at line " +
                       std::to_string(number) + ": the field's " + shown(gotX, x) +
                       ", the replay's " + shown(gotY, y);
      return result;
    }
  }
  result.message = result.files == 0 ? "no data file of the field to compare"
                                     : std::to_string(result.files) + " data file" +
                                           (result.files == 1 ? "" : "s") + " the same";
  return result;
}

int RunReplay(const CommandLine& line) {
  const std::filesystem::path trace = std::filesystem::absolute(line.replayPath);
  const std::filesystem::path fieldDir = trace.parent_path();
  std::error_code error;
  const std::filesystem::path dataDir =
      line.dataDir.empty() ? std::filesystem::current_path() : std::filesystem::path(line.dataDir);
  if (std::filesystem::equivalent(dataDir, fieldDir, error)) {
    std::fprintf(stderr,
                 "%s: --replay would write its data files beside the field's own; give another "
                 "--data-dir (an empty one)\n",
                 kToolName);
    return 2;
  }
  // The program writes its data files where it works, as it did.
  std::filesystem::current_path(dataDir, error);
  if (error) {
    std::fprintf(stderr, "%s: cannot enter the data directory '%s': %s\n", kToolName,
                 ArgumentText(dataDir.string()).c_str(), error.message().c_str());
    return 2;
  }
  const auto wallStart = std::chrono::steady_clock::now();
  const ReplayResult result = ReplayTrace(trace);
  const double wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  if (result.kind == ReplayResult::Kind::kRefused) {
    std::fprintf(stderr, "%s: %s\n", kToolName, result.message.c_str());
    return 2;
  }
  char figures[256];
  std::snprintf(
      figures, sizeof figures,
      "%llu commands, %llu replies, %llu keys; %s of traced time in %.2f s (%.0f times "
      "as fast)",
      static_cast<unsigned long long>(result.commands),
      static_cast<unsigned long long>(result.replies), static_cast<unsigned long long>(result.keys),
      DurationText(result.tracedMs).c_str(), wallSeconds,
      wallSeconds > 0 ? static_cast<double>(result.tracedMs) / 1000.0 / wallSeconds : 0.0);
  if (result.kind == ReplayResult::Kind::kDivergence) {
    std::printf("%s (after %s)\n", result.message.c_str(), figures);
    return 1;
  }
  const CompareResult compared =
      CompareDataFiles(std::filesystem::current_path(), fieldDir, TraceFiles(trace));
  if (!compared.same) {
    std::printf("same run on the line (%s), but %s\n", figures, compared.message.c_str());
    return 1;
  }
  std::printf("%s: %s; %s\n", result.message.c_str(), figures, compared.message.c_str());
  return 0;
}

}  // namespace pellin
