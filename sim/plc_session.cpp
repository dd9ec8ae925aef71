#include "sim/plc_session.h"

#include <utility>

namespace pellin::sim {

int64_t PlcSession::LinePacer::Place(int64_t earliest_us, const LineTiming& timing) {
  if (earliest_us > free_us_) {
    // The line has been idle: a new run starts on its own grid.
    run_start_us_ = earliest_us;
    run_length_ = 0;
  }
  last_start_us_ = run_start_us_ + WireTimeUs(run_length_, timing);
  ++run_length_;
  free_us_ = run_start_us_ + WireTimeUs(run_length_, timing);
  return free_us_;
}

int64_t PlcSession::LinePacer::EndIfPlaced(int64_t earliest_us, const LineTiming& timing) const {
  if (earliest_us > free_us_) return earliest_us + WireTimeUs(1, timing);
  return run_start_us_ + WireTimeUs(run_length_ + 1, timing);
}

PlcSession::PlcSession(Plc& plc, LineTiming timing, size_t log_limit)
    : plc_(plc), timing_(timing), log_limit_(log_limit) {}

void PlcSession::Receive(std::string_view bytes, int64_t now_us) {
  for (char c : bytes) Receive(static_cast<uint8_t>(c), now_us);
}

void PlcSession::Receive(uint8_t byte, int64_t now_us) {
  const int64_t end = rx_.Place(now_us, timing_);
  const int64_t start = rx_.LastStartUs();
  const bool after_cr = last_was_cr_;
  last_was_cr_ = byte == '\r';

  if (byte == '\n' && after_cr) return;
  if (line_.empty() && !line_too_long_) line_start_us_ = start;
  if (byte == '\r') {
    PendingCommand command{std::move(line_), line_too_long_, line_start_us_, end,
                           end + timing_.scan_delay_us};
    pending_.push_back(std::move(command));
    line_.clear();
    line_too_long_ = false;
    return;
  }
  if (line_.size() < kMaxLineLength) {
    line_ += static_cast<char>(byte);
  } else {
    line_too_long_ = true;
  }
}

void PlcSession::ExecuteDue(int64_t now_us) {
  while (!pending_.empty() && pending_.front().execute_us <= now_us) {
    PendingCommand command = std::move(pending_.front());
    pending_.pop_front();
    std::string reply;
    if (command.too_long) {
      plc_.AdvanceTo(command.execute_us);
      reply = "E1";
    } else {
      reply = plc_.Execute(command.line, command.execute_us);
    }
    int64_t reply_start = 0;
    const std::string bytes = reply + "\r\n";
    for (size_t i = 0; i < bytes.size(); ++i) {
      const int64_t due = tx_.Place(command.execute_us, timing_);
      if (i == 0) reply_start = tx_.LastStartUs();
      out_.push_back({static_cast<uint8_t>(bytes[i]), due});
    }
    Record(
        {WireRecord::Direction::kToPlc, std::move(command.line), command.start_us, command.end_us});
    Record({WireRecord::Direction::kFromPlc, std::move(reply), reply_start, tx_.FreeUs()});
  }
}

std::optional<int64_t> PlcSession::NextByteDueUs() const {
  if (!out_.empty()) return out_.front().due_us;
  if (!pending_.empty()) return tx_.EndIfPlaced(pending_.front().execute_us, timing_);
  return std::nullopt;
}

std::optional<int64_t> PlcSession::NextWakeUs() const {
  std::optional<int64_t> wake = NextByteDueUs();
  auto consider = [&wake](std::optional<int64_t> at) {
    if (at && (!wake || *at < *wake)) wake = at;
  };
  if (!pending_.empty()) consider(pending_.front().execute_us);
  consider(plc_.NextWakeUs());
  return wake;
}

void PlcSession::AdvanceTo(int64_t now_us) {
  ExecuteDue(now_us);
  plc_.AdvanceTo(now_us);
}

std::optional<uint8_t> PlcSession::TakeByte(int64_t now_us) {
  AdvanceTo(now_us);
  if (out_.empty() || out_.front().due_us > now_us) return std::nullopt;
  const uint8_t byte = out_.front().byte;
  out_.pop_front();
  return byte;
}

std::string PlcSession::TakeDue(int64_t now_us) {
  AdvanceTo(now_us);
  std::string due;
  while (!out_.empty() && out_.front().due_us <= now_us) {
    due += static_cast<char>(out_.front().byte);
    out_.pop_front();
  }
  return due;
}

void PlcSession::Record(WireRecord record) {
  log_.push_back(std::move(record));
  while (log_.size() > log_limit_) log_.pop_front();
}

}  // namespace pellin::sim
