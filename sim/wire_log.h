// The --log file: every command and reply with its moment, and what the
// store did in between, one line each, as a technician reads them:
//
//        3.204167 > ST 1908
//        3.209167 < OK
//        3.209167 * Pick at position 1, level 1
//        5.861234 < 1                              [late by 100 ms (late=RD 1915)]
//
// Times are seconds since the simulator started: for a command the moment
// its CR arrived, for a reply the moment its first character went out, for
// the store's own lines the moment it happened. Bytes that are not printable
// ASCII are written as \xNN (\r and \n as such), so a reply full of escape
// sequences cannot act on the terminal that shows the log.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "sim/plc_session.h"

namespace pellin::sim {

std::string FormatLogLine(int64_t at_us, char mark, std::string_view text,
                          std::string_view note = {});
std::string FormatRecord(const WireRecord& record, std::string_view note = {});

class WireLog {
 public:
  // nullptr, with the reason in error, if the file cannot be written.
  static std::unique_ptr<WireLog> Open(const std::string& path, std::string& error);
  ~WireLog();
  WireLog(const WireLog&) = delete;
  WireLog& operator=(const WireLog&) = delete;

  void Record(const WireRecord& record, std::string_view note);
  void Event(int64_t at_us, std::string_view text);

 private:
  explicit WireLog(std::FILE* file) : file_(file) {}
  void Write(const std::string& line);
  std::FILE* file_;
};

}  // namespace pellin::sim
