/*
 * Turns the simulator's wire records and its own events into one escaped text line each, and
 * appends them to the log file. FormatLogLine builds every line, FormatRecord picks a record's
 * time and mark by its direction, and WireLog owns the file that Open truncates and writes each
 * finished line through Write.
 */
#include "sim/wire_log.h"

#include <cerrno>
#include <cstring>

namespace pellin::sim {

namespace {

// A backslash is doubled so that one in the text is never read as the start of an escape: byte
// 0x1B gives \x1B, a backslash gives \\.
std::string Shown(std::string_view text) {
  std::string shown;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\r') {
      shown += "\\r";
    } else if (byte == '\n') {
      shown += "\\n";
    } else if (byte == '\\') {
      shown += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      shown += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      shown += hex;
    }
  }
  return shown;
}

}  // namespace

std::string FormatLogLine(int64_t at_us, char mark, std::string_view text, std::string_view note) {
  char stamp[32];
  // Seconds padded to nine columns, then six microsecond digits: 3204167 us gives '
  // 3.204167 > '.
  std::snprintf(stamp, sizeof stamp, "%9lld.%06lld %c ", static_cast<long long>(at_us / 1'000'000),
                static_cast<long long>(at_us % 1'000'000), mark);
  std::string line = stamp + Shown(text);
  if (!note.empty()) line += "  [" + Shown(note) + "]";
  return line + "\n";
}

std::string FormatRecord(const WireRecord& record, std::string_view note) {
  const bool command = record.direction == WireRecord::Direction::kToPlc;
  return FormatLogLine(command ? record.end_us : record.start_us, command ? '>' : '<', record.text,
                       note);
}

std::unique_ptr<WireLog> WireLog::Open(const std::string& path, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    error = "cannot write the log " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<WireLog>(new WireLog(file));
}

// Open hands over only a file it opened, so file_ is never null here.
WireLog::~WireLog() { std::fclose(file_); }

void WireLog::Record(const WireRecord& record, std::string_view note) {
  Write(FormatRecord(record, note));
}

void WireLog::Event(int64_t at_us, std::string_view text) {
  Write(FormatLogLine(at_us, '*', text));
}

void WireLog::Write(const std::string& line) {
  // Flushed line by line: the log is read while the simulator runs, and a
  // kill must not lose the lines before it.
  std::fputs(line.c_str(), file_);
  std::fflush(file_);
}

}  // namespace pellin::sim
