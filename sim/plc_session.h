// The PLC's end of the serial line: bytes in, paced bytes out.
//
// The session turns the host's bytes into command lines for the Plc and its
// replies into bytes, each with the moment it reaches the host. It has no
// clock: whoever drives it says what time it is, so the same object serves a
// pseudo-terminal in real time and an in-process serial device under a
// virtual clock, and gives the same answers at the same moments in both.
//
// Framing: a command ends with CR (13). An LF right after the CR is dropped,
// so hosts that end lines with CR LF work too; an LF anywhere else is part of
// the command (and so makes it malformed). Replies end with CR LF. A line
// longer than kMaxLineLength is answered E1 when its CR comes.
//
// Timing. A character on the line takes one character time (see
// wire_timing.h) from its start bit to the end of its stop bit, and the other
// end has it when the stop bit ends, as a UART delivers it. So:
//  - The moment a byte is handed to Receive is the moment the host wrote it:
//    its start bit goes out then, or as soon as the character before it has
//    been sent, so the host's characters arrive one after another at the
//    line's pace however fast the host wrote them.
//  - The PLC has the command when its CR has arrived. It carries it out one
//    scan delay later, at the end of the scan it arrived in, and the start
//    bit of the reply's first character goes out at that moment.
//  - A reply byte is due, and is handed out by TakeByte/TakeDue, when it has
//    arrived at the host: at the end of its own stop bit.
// Counted from the arrival of a command's first character, then, the first
// reply byte of "RD 1915\r" (8 characters, written at once) is due after
// 8 character times plus the scan delay: 7 more characters in, the scan, and
// the reply's first character out. Each next byte is due one character time
// later, on absolute deadlines from the start of the reply; a reply that
// would start while an earlier one is still going waits for it and
// continues on the same grid.
//
// Faults. A LineFault, when one is set, is asked about every command as it
// reaches the PLC and about every reply before it goes out: it may lose the
// command, delay or rewrite the reply, take the line down for a while, or
// make the port go away for good. NextByteDueUs is then an early guess: a
// reply may come later than it says, or not at all.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/plc.h"
#include "sim/wire_timing.h"

namespace pellin::sim {

// One command or reply, as it went over the line.
struct WireRecord {
  enum class Direction { kToPlc, kFromPlc };
  Direction direction = Direction::kToPlc;
  std::string text;  // without the CR, or the CR LF
  // The start of its first character on the line and the end of its last:
  // for a command the end is the moment its CR was complete.
  int64_t start_us = 0;
  int64_t end_us = 0;
  bool operator==(const WireRecord&) const = default;
};

// The last records made, oldest first. Once as many as the limit are kept,
// a new record takes the place of the oldest, so a long run reuses the same
// storage rather than allocating and freeing record after record.
class WireRecords {
 public:
  explicit WireRecords(size_t limit) : limit_(limit) {}

  size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  const WireRecord& operator[](size_t i) const {
    i += first_;
    return records_[i < records_.size() ? i : i - records_.size()];
  }
  const WireRecord& front() const { return (*this)[0]; }
  const WireRecord& back() const { return (*this)[size() - 1]; }

  class const_iterator {
   public:
    using value_type = WireRecord;
    using difference_type = std::ptrdiff_t;
    using reference = const WireRecord&;
    using pointer = const WireRecord*;
    using iterator_category = std::forward_iterator_tag;
    const_iterator() = default;
    const_iterator(const WireRecords* records, size_t i) : records_(records), i_(i) {}
    reference operator*() const { return (*records_)[i_]; }
    pointer operator->() const { return &(*records_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++i_;
      return was;
    }
    bool operator==(const const_iterator& other) const { return i_ == other.i_; }

   private:
    const WireRecords* records_ = nullptr;
    size_t i_ = 0;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  // Keeps the record, forgetting the oldest when the limit is reached.
  void Add(WireRecord&& record) { Next() = std::move(record); }
  // The place of a new record, to be filled in at once: the oldest's once
  // the limit is reached (with no limit, a scratch record nobody keeps).
  WireRecord& Next() {
    if (records_.size() < limit_) return Grow();
    if (limit_ == 0) return scratch_;
    WireRecord& oldest = records_[first_];
    if (++first_ == records_.size()) first_ = 0;
    return oldest;
  }
  void clear() {
    records_.clear();
    first_ = 0;
  }

 private:
  // A new record at the end, while fewer than the limit are kept.
  [[gnu::noinline]] WireRecord& Grow() {
    // Grown no further than the limit, however the vector would grow.
    if (records_.size() == records_.capacity()) {
      records_.reserve(std::min(limit_, std::max<size_t>(16, 2 * records_.capacity())));
    }
    return records_.emplace_back();
  }

  size_t limit_;
  std::vector<WireRecord> records_;
  size_t first_ = 0;  // the oldest, once the limit is reached
  WireRecord scratch_;
};

// One command on its way through a LineFault.
struct Exchange {
  std::string_view command;   // as it reached the PLC, without the CR
  bool swallow = false;       // lost: never carried out, never answered
  int64_t delay_us = 0;       // the reply starts this much later
  int64_t dead_after_us = 0;  // the line is dead this long once the reply is out
  bool vanish_after = false;  // the port goes away once the reply is out
  std::string note;           // what was done, for the log
};

class LineFault {
 public:
  virtual ~LineFault() = default;
  // Before the PLC carries the command out.
  virtual void BeforeCommand(Exchange& exchange) = 0;
  // The reply's bytes (with their CR LF) before they go out; may change them.
  virtual void ShapeReply(Exchange& /*exchange*/, std::string& /*bytes*/) {}
};

class PlcSession {
 public:
  static constexpr size_t kMaxLineLength = 256;

  // The log keeps the last log_limit records, so a simulator left running
  // for a week does not grow without end.
  explicit PlcSession(Plc& plc, LineTiming timing = {}, size_t log_limit = 100'000);

  const LineTiming& Timing() const { return timing_; }

  // Not owned; nullptr for a clean line.
  void SetFault(LineFault* fault) { fault_ = fault; }
  // Hears of every record as it is made (commands before the PLC carries
  // them out, so that what the device does next follows them), with what a
  // fault did to it ("" for nothing).
  using Recorder = std::function<void(const WireRecord&, const std::string& note)>;
  void SetRecorder(Recorder recorder) { recorder_ = std::move(recorder); }

  // The port goes away at now_us (or when a fault said): from then on
  // nothing comes in or goes out.
  void Vanish(int64_t now_us);
  std::optional<int64_t> VanishUs() const { return vanish_us_; }
  bool Vanished(int64_t now_us) const { return vanish_us_ && now_us >= *vanish_us_; }

  // A byte from the host, written at now_us. Times handed to the session
  // must not go backwards.
  void Receive(uint8_t byte, int64_t now_us);
  void Receive(std::string_view bytes, int64_t now_us);

  // When the next reply byte is due at the host, if one is waiting or a
  // command is on its way to the PLC. Known before the PLC has carried the
  // command out: the byte itself is had from TakeByte at that moment.
  std::optional<int64_t> NextByteDueUs() const {
    if (out_head_ < out_.size()) return out_[out_head_].due_us;
    if (pending_head_ < pending_.size()) return tx_.EndIfPlaced(pending_[pending_head_].execute_us);
    return std::nullopt;
  }
  // When the byte that ends a reply line (the LF of a CR LF) arrives, once
  // it is known: the reply is on its way and no command is waiting to be
  // carried out before it ends. after_cr says the bytes already taken end
  // with a CR. Lets a host that waits for a whole line take it at once, at
  // the moment its last byte arrives, rather than byte by byte.
  std::optional<int64_t> LineEndDueUs(bool after_cr) const;
  // When the session next has something to do: a reply byte, a command to
  // carry out, or a wake-up the device model asked for. The driver wakes the
  // session (AdvanceTo or Take...) then.
  std::optional<int64_t> NextWakeUs() const;

  // Carries out every command whose scan has ended by now_us and moves the
  // PLC's time to now_us. Reply bytes stay queued until taken.
  void AdvanceTo(int64_t now_us) {
    if (pending_head_ < pending_.size() && pending_[pending_head_].execute_us <= now_us)
      ExecuteDue(now_us);
    plc_.AdvanceTo(now_us);
  }
  // Advances to now_us, then hands out the next reply byte if it is due.
  std::optional<uint8_t> TakeByte(int64_t now_us);
  // Advances to now_us, then hands out every reply byte due by then.
  std::string TakeDue(int64_t now_us);
  // The same, added to the end of `into`.
  void TakeDue(int64_t now_us, std::string& into);

  // Each command the PLC has carried out, followed by its reply, in the
  // order carried out. A command appears once its scan has ended, so one
  // still on its way is not there yet.
  const WireRecords& Log() const { return log_; }
  void ClearLog() { log_.clear(); }

 private:
  // Characters placed back to back on a line, each on an absolute grid from
  // the start of the run they belong to. The grid is k * bits * 1e6 / baud
  // rounded down (WireTimeUs); it is stepped along with the quotient and the
  // remainder of one character time, which gives the same moments without a
  // division for every character.
  class LinePacer {
   public:
    explicit LinePacer(const LineTiming& timing)
        : char_us_(WireTimeUs(1, timing)),
          char_rem_(timing.bits_per_char * 1'000'000 % timing.baud),
          baud_(timing.baud) {}
    // Places one character whose start bit may go out at earliest_us;
    // returns the moment its stop bit ends.
    int64_t Place(int64_t earliest_us) {
      if (earliest_us > free_us_) {
        // The line has been idle: a new run starts on its own grid.
        run_start_us_ = earliest_us;
        offset_us_ = 0;
        rem_ = 0;
      }
      last_start_us_ = run_start_us_ + offset_us_;
      offset_us_ += char_us_;
      rem_ += char_rem_;
      if (rem_ >= baud_) {
        rem_ -= baud_;
        ++offset_us_;
      }
      free_us_ = run_start_us_ + offset_us_;
      return free_us_;
    }
    // Places `count` more characters right behind the last one placed (as
    // Place would, for characters written at the moment it was given);
    // each(i, start, end) hears of the i-th one's moments.
    template <typename Each>
    void PlaceMore(size_t count, Each&& each) {
      if (count == 0) return;
      int64_t offset = offset_us_, rem = rem_, start = 0;
      for (size_t i = 0; i < count; ++i) {
        start = run_start_us_ + offset;
        offset += char_us_;
        rem += char_rem_;
        if (rem >= baud_) {
          rem -= baud_;
          ++offset;
        }
        each(i, start, run_start_us_ + offset);
      }
      last_start_us_ = start;
      offset_us_ = offset;
      rem_ = rem;
      free_us_ = run_start_us_ + offset;
    }
    // What Place would return, without placing it.
    int64_t EndIfPlaced(int64_t earliest_us) const {
      if (earliest_us > free_us_) return earliest_us + char_us_;
      return free_us_ + char_us_ + (rem_ + char_rem_ >= baud_ ? 1 : 0);
    }
    // The moments the last placed character starts and ends.
    int64_t LastStartUs() const { return last_start_us_; }
    int64_t FreeUs() const { return free_us_; }

   private:
    int64_t char_us_;
    int64_t char_rem_;
    int64_t baud_;
    int64_t run_start_us_ = 0;
    int64_t offset_us_ = 0;  // WireTimeUs of the characters placed in the run
    int64_t rem_ = 0;        // what that division left over
    int64_t last_start_us_ = 0;
    int64_t free_us_ = std::numeric_limits<int64_t>::min();
  };

  // A command line on its way to the PLC: its text is text_[begin..+length).
  struct PendingCommand {
    size_t begin = 0;
    size_t length = 0;
    bool too_long = false;
    int64_t start_us = 0;
    int64_t end_us = 0;
    int64_t execute_us = 0;
  };

  struct OutByte {
    uint8_t byte;
    int64_t due_us;  // arrived at the host
  };

  // Makes a record of the text with its moments, and tells the recorder.
  void Record(WireRecord::Direction direction, std::string_view text, int64_t start_us,
              int64_t end_us, const std::string& note);
  void ExecuteDue(int64_t now_us);
  // Drops the bytes of out_ that have been taken.
  void DropTaken() {
    if (out_head_ == out_.size()) {
      out_.clear();
      out_head_ = 0;
    } else if (out_head_ >= kCompactAfter) {
      DropTakenFromLongRun();
    }
  }
  void DropTakenFromLongRun();
  // How many commands or reply bytes, carried out or taken, are let stand
  // in front of those still waiting before they are dropped.
  static constexpr size_t kCompactAfter = 4096;
  bool LineDown(int64_t at_us) const;

  Plc& plc_;
  LineTiming timing_;

  LinePacer rx_;
  // The text of the commands on their way, then that of the line being
  // received, from line_begin_ on: one buffer, reused, rather than a string
  // made and moved for every command.
  std::string text_;
  size_t line_begin_ = 0;
  bool line_too_long_ = false;
  int64_t line_start_us_ = 0;
  bool last_was_cr_ = false;
  // The commands on their way, pending_[pending_head_..], kept the way out_
  // keeps its bytes.
  std::vector<PendingCommand> pending_;
  size_t pending_head_ = 0;

  LinePacer tx_;
  // The reply bytes not yet taken are out_[out_head_..]: taken from the
  // front, the vector is emptied whenever all are taken, so it is not
  // reallocated reply after reply.
  std::vector<OutByte> out_;
  size_t out_head_ = 0;

  WireRecords log_;

  LineFault* fault_ = nullptr;
  Recorder recorder_;
  struct Window {
    int64_t from_us, until_us;
  };
  std::vector<Window> dead_;
  std::optional<int64_t> vanish_us_;
};

}  // namespace pellin::sim
