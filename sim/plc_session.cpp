#include "sim/plc_session.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace pellin::sim {

namespace {
const std::string kNoNote;
}  // namespace

PlcSession::PlcSession(Plc& plc, LineTiming timing, size_t log_limit)
    : plc_(plc), timing_(timing), rx_(timing_), tx_(timing_), log_(log_limit) {}

void PlcSession::Receive(std::string_view bytes, int64_t now_us) {
  // A write to a dead or vanished line is lost before the PLC's UART; its
  // bytes are all written at now_us, so one look decides for all of them.
  if (Vanished(now_us) || LineDown(now_us)) return;
  size_t i = 0;
  while (i < bytes.size()) {
    const char c = bytes[i];
    if (c == '\r') {
      const int64_t end = rx_.Place(now_us);
      if (text_.size() == line_begin_ && !line_too_long_) line_start_us_ = rx_.LastStartUs();
      last_was_cr_ = true;
      pending_.push_back({line_begin_, text_.size() - line_begin_, line_too_long_, line_start_us_,
                          end, end + timing_.scan_delay_us});
      line_begin_ = text_.size();
      line_too_long_ = false;
      ++i;
      continue;
    }
    if (c == '\n' && last_was_cr_) {
      // The LF of a CR LF.
      rx_.Place(now_us);
      last_was_cr_ = false;
      ++i;
      continue;
    }
    // The characters up to the next CR, or up to the next LF after a CR,
    // only join the line: they are placed on the line's grid one after
    // another, and the line takes them at once.
    size_t stop = i + 1;
    while (stop < bytes.size() && (static_cast<unsigned char>(bytes[stop]) > '\r' ||
                                   (bytes[stop] != '\r' && bytes[stop] != '\n')))
      ++stop;
    rx_.Place(now_us);
    if (text_.size() == line_begin_ && !line_too_long_) line_start_us_ = rx_.LastStartUs();
    rx_.PlaceMore(stop - i - 1, [](size_t, int64_t, int64_t) {});
    last_was_cr_ = false;
    const size_t room = kMaxLineLength - std::min(text_.size() - line_begin_, kMaxLineLength);
    if (stop - i > room) line_too_long_ = true;
    text_.append(bytes, i, std::min(stop - i, room));
    i = stop;
  }
}

void PlcSession::Receive(uint8_t byte, int64_t now_us) {
  const char c = static_cast<char>(byte);
  Receive(std::string_view(&c, 1), now_us);
}

void PlcSession::ExecuteDue(int64_t now_us) {
  while (pending_head_ < pending_.size() && pending_[pending_head_].execute_us <= now_us) {
    const PendingCommand command = pending_[pending_head_++];
    // The text is copied out before anything else can happen: whatever runs
    // from here on (the device, a fault, a recorder) may write to the line.
    char line_text[kMaxLineLength];
    std::memcpy(line_text, text_.data() + command.begin, command.length);
    const std::string_view line(line_text, command.length);
    if (pending_head_ == pending_.size()) {
      // None left on its way: what is being received moves to the front.
      text_.erase(0, line_begin_);
      line_begin_ = 0;
      pending_.clear();
      pending_head_ = 0;
    } else if (pending_head_ >= kCompactAfter) {
      // A host that never lets a command finish before the next one arrives:
      // what has been carried out is dropped all the same.
      const size_t done = pending_[pending_head_].begin;
      text_.erase(0, done);
      line_begin_ -= done;
      pending_.erase(pending_.begin(),
                     pending_.begin() + static_cast<std::ptrdiff_t>(pending_head_));
      for (PendingCommand& p : pending_) p.begin -= done;
      pending_head_ = 0;
    }
    // Whatever the device does up to this moment comes before the command.
    plc_.AdvanceTo(command.execute_us);
    // A dead stretch of the line that is over is never asked about again
    // (times only go forward): kept, it would cost every byte of a long run.
    std::erase_if(dead_, [&](const Window& w) { return w.until_us <= command.execute_us; });
    Exchange exchange;
    exchange.command = line;
    if (fault_ != nullptr) fault_->BeforeCommand(exchange);
    Record(WireRecord::Direction::kToPlc, line, command.start_us, command.end_us,
           exchange.swallow ? exchange.note : kNoNote);
    if (exchange.swallow) {
      if (exchange.dead_after_us > 0) {
        dead_.push_back({command.execute_us, command.execute_us + exchange.dead_after_us});
      }
      if (exchange.vanish_after) Vanish(command.execute_us);
      continue;
    }
    std::string bytes =
        command.too_long ? std::string("E1") : plc_.Execute(line, command.execute_us);
    bytes += "\r\n";
    if (fault_ != nullptr) fault_->ShapeReply(exchange, bytes);

    const int64_t earliest = command.execute_us + exchange.delay_us;
    int64_t reply_start = -1;
    // What went out, made only when a byte did not (a dead line, a port
    // gone): otherwise it is the bytes themselves.
    std::string lost_some_sent;
    bool lost_some = false;
    if (dead_.empty() && !vanish_us_) {
      // Nothing on the line can stop a byte: the reply goes out whole.
      if (!bytes.empty()) {
        out_.push_back({static_cast<uint8_t>(bytes[0]), tx_.Place(earliest)});
        reply_start = tx_.LastStartUs();
        tx_.PlaceMore(bytes.size() - 1, [&](size_t i, int64_t, int64_t due) {
          out_.push_back({static_cast<uint8_t>(bytes[i + 1]), due});
        });
      }
    } else {
      for (size_t i = 0; i < bytes.size(); ++i) {
        const int64_t due = tx_.Place(earliest);
        if (LineDown(tx_.LastStartUs()) || (vanish_us_ && due > *vanish_us_)) {
          if (!lost_some) lost_some_sent.assign(bytes, 0, i);
          lost_some = true;
          continue;
        }
        if (reply_start < 0) reply_start = tx_.LastStartUs();
        out_.push_back({static_cast<uint8_t>(bytes[i]), due});
        if (lost_some) lost_some_sent += bytes[i];
      }
    }
    std::string_view sent = lost_some ? lost_some_sent : bytes;
    const int64_t reply_end = tx_.FreeUs();
    if (exchange.dead_after_us > 0)
      dead_.push_back({reply_end, reply_end + exchange.dead_after_us});
    if (exchange.vanish_after) Vanish(reply_end);
    if (sent.ends_with("\r\n")) sent.remove_suffix(2);
    Record(WireRecord::Direction::kFromPlc, sent, reply_start < 0 ? earliest : reply_start,
           reply_end, exchange.note);
  }
}

bool PlcSession::LineDown(int64_t at_us) const {
  for (const Window& window : dead_) {
    if (at_us >= window.from_us && at_us < window.until_us) return true;
  }
  return false;
}

void PlcSession::Vanish(int64_t now_us) {
  if (!vanish_us_ || now_us < *vanish_us_) vanish_us_ = now_us;
  out_.erase(std::remove_if(out_.begin() + static_cast<std::ptrdiff_t>(out_head_), out_.end(),
                            [this](const OutByte& b) { return b.due_us > *vanish_us_; }),
             out_.end());
  DropTaken();
}

std::optional<int64_t> PlcSession::LineEndDueUs(bool after_cr) const {
  if (pending_head_ < pending_.size()) return std::nullopt;
  for (size_t i = out_head_; i < out_.size(); ++i) {
    if (out_[i].byte == '\n' && after_cr) return out_[i].due_us;
    after_cr = out_[i].byte == '\r';
  }
  return std::nullopt;
}

std::optional<int64_t> PlcSession::NextWakeUs() const {
  std::optional<int64_t> wake = NextByteDueUs();
  auto consider = [&wake](std::optional<int64_t> at) {
    if (at && (!wake || *at < *wake)) wake = at;
  };
  if (pending_head_ < pending_.size()) consider(pending_[pending_head_].execute_us);
  consider(plc_.NextWakeUs());
  // The moment the port goes, so a driver hears of it; once passed, no more.
  if (vanish_us_ && *vanish_us_ > plc_.NowUs()) consider(vanish_us_);
  return wake;
}

std::optional<uint8_t> PlcSession::TakeByte(int64_t now_us) {
  AdvanceTo(now_us);
  if (out_head_ == out_.size() || out_[out_head_].due_us > now_us) return std::nullopt;
  const uint8_t byte = out_[out_head_++].byte;
  DropTaken();
  return byte;
}

std::string PlcSession::TakeDue(int64_t now_us) {
  std::string due;
  TakeDue(now_us, due);
  return due;
}

void PlcSession::TakeDue(int64_t now_us, std::string& into) {
  AdvanceTo(now_us);
  while (out_head_ < out_.size() && out_[out_head_].due_us <= now_us) {
    into += static_cast<char>(out_[out_head_++].byte);
  }
  DropTaken();
}

void PlcSession::DropTakenFromLongRun() {
  // Replies that follow each other without a gap: the bytes taken are
  // dropped all the same.
  out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(out_head_));
  out_head_ = 0;
}

void PlcSession::Record(WireRecord::Direction direction, std::string_view text, int64_t start_us,
                        int64_t end_us, const std::string& note) {
  if (recorder_) {
    // The recorder hears of the record before it is kept, and may do what
    // it likes meanwhile.
    WireRecord record{direction, std::string(text), start_us, end_us};
    recorder_(record, note);
    log_.Add(std::move(record));
    return;
  }
  // Written straight into its place in the log: no copy on the way.
  WireRecord& record = log_.Next();
  record.direction = direction;
  record.text.clear();
  record.text.append(text);
  record.start_us = start_us;
  record.end_us = end_us;
}

}  // namespace pellin::sim
