#include "link/line_trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "link/link_state.h"
#include "platform/clock.h"

namespace pellin {

LineTrace::~LineTrace() { Close(); }

LineTrace& LineTrace::operator=(LineTrace&& other) noexcept {
  if (this == &other) return *this;
  Close();
  fd_ = std::exchange(other.fd_, -1);
  path_ = std::move(other.path_);
  fileBytes_ = other.fileBytes_;
  keptFiles_ = other.keptFiles_;
  size_ = other.size_;
  stopNoted_ = other.stopNoted_;
  lastPort_ = other.lastPort_;
  describePort = std::move(other.describePort);
  observer = std::move(other.observer);
  keysMasked = other.keysMasked;
  return *this;
}

std::string LineTrace::Open(const std::string& path, uint64_t fileBytes, int keptFiles) {
  Close();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return std::strerror(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return std::strerror(error);
  }
  if (!S_ISREG(info.st_mode)) {
    // A terminal or a pipe cannot be rotated, and a device is no place for
    // a week of lines.
    ::close(fd);
    return "not a regular file";
  }
  fd_ = fd;
  path_ = path;
  fileBytes_ = fileBytes;
  keptFiles_ = keptFiles;
  size_ = static_cast<uint64_t>(info.st_size);
  stopNoted_ = false;
  return "";
}

void LineTrace::Close() {
  if (fd_ < 0) return;
  ::fdatasync(fd_);
  ::close(fd_);
  fd_ = -1;
}

void LineTrace::Write(int64_t monotonicMs, const LocalTime& wall, uint16_t port, char mark,
                      std::string_view text, std::string_view note) {
  if (!IsOpen()) return;
  if (port != 0) lastPort_ = port;
  Append(FormatTraceLine(monotonicMs, wall, port, mark, text, note));
}

void LineTrace::NoteStop(int64_t monotonicMs, const LocalTime& wall, uint16_t port, int signal) {
  if (!IsOpen() || stopNoted_) return;
  stopNoted_ = true;
  if (port != 0) lastPort_ = port;
  std::string text = "stop requested";
  if (signal > 0) {
    const char* name = sigabbrev_np(signal);
    text = "stop signal " + (name != nullptr ? "SIG" + std::string(name) : std::to_string(signal));
  }
  Append(FormatTraceLine(monotonicMs, wall, lastPort_, '*', text));
}

void LineTrace::Append(const std::string& line) {
  if (observer) observer(line);
  if (fd_ < 0) return;
  if (size_ > 0 && size_ + line.size() > fileBytes_) Rotate();
  // One write of the whole line: on a file opened O_APPEND it lands whole
  // at the end, whatever kills the program after it.
  const ssize_t written = ::write(fd_, line.data(), line.size());
  if (written > 0) size_ += static_cast<uint64_t>(written);
}

void LineTrace::Rotate() {
  // The old files move up one place, the oldest falls off; then a fresh
  // file. A rename is atomic, so a kill in between leaves every line in
  // one file or another.
  ::fdatasync(fd_);
  for (int i = keptFiles_; i >= 1; --i) {
    const std::string from = i == 1 ? path_ : path_ + "." + std::to_string(i - 1);
    const std::string to = path_ + "." + std::to_string(i);
    ::rename(from.c_str(), to.c_str());
  }
  if (keptFiles_ < 1) ::unlink(path_.c_str());
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;  // the full file stays open: better too long than lost
  ::close(fd_);
  fd_ = fd;
  size_ = 0;
}

std::string EscapedBytes(std::string_view bytes) {
  // As the simulator's log writes them, so that the two compare as text.
  std::string shown;
  for (char c : bytes) {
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

std::string FormatTraceLine(int64_t monotonicMs, const LocalTime& wall, uint16_t port, char mark,
                            std::string_view text, std::string_view note) {
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%10lld %04d-%02d-%02d %02d:%02d:%02d.%03d ",
                static_cast<long long>(monotonicMs), wall.year, wall.month, wall.day, wall.hour,
                wall.minute, wall.second, wall.millisecond);
  std::string line = stamp;
  line += port != 0 ? "COM" + std::to_string(port) : std::string("-");
  line += ' ';
  line += mark;
  line += ' ';
  line += EscapedBytes(text);
  if (!note.empty()) line += "  [" + EscapedBytes(note) + "]";
  line += '\n';
  return line;
}

namespace {

void Put(LinkState& p, uint16_t port, char mark, std::string_view text,
         std::string_view note = {}) {
  if (!p.trace.IsOpen()) return;
  const int64_t ms = p.clock.MonotonicMs();
  const LocalTime wall = p.clock.Now();
  // A stop that came since the last line is told before this one.
  if (p.clock.StopRequested()) p.trace.NoteStop(ms, wall, port, p.clock.StopReason());
  p.trace.Write(ms, wall, port, mark, text, note);
}

std::string_view WithoutLineEnd(std::string_view line) {
  return line.ends_with("\r\n") ? line.substr(0, line.size() - 2) : line;
}

}  // namespace

void TraceStarted(LinkState& p, std::string_view program) {
  Put(p, 0, '*',
      "trace started by " + std::string(program) + ", process " + std::to_string(::getpid()));
}

void TraceCommand(LinkState& p, uint16_t port, std::string_view command, std::string_view note) {
  Put(p, port, '>', command, note);
}

void TraceReply(LinkState& p, uint16_t port, std::string_view line, std::string_view note) {
  Put(p, port, '<', WithoutLineEnd(line), note);
}

void TraceLateReply(LinkState& p, uint16_t port, std::string_view line) {
  Put(p, port, '<', WithoutLineEnd(line), "late: came after its window; discarded");
}

void TraceLineRead(LinkState& p, uint16_t port, std::string_view text, int count, bool late) {
  // A line ends with one of the reader's terminators (LF, ETX); anything
  // else is its error text, standing for bytes that never made a line.
  const bool whole = !text.empty() && (text.back() == '\n' || text.back() == '\x03');
  if (!whole) {
    TraceDiscarded(p, port, static_cast<size_t>(count));
  } else if (late) {
    TraceLateReply(p, port, text);
  } else {
    TraceReply(p, port, text);
  }
}

void TraceNoReply(LinkState& p, uint16_t port, std::string_view command, int64_t waitedMs) {
  Put(p, port, '*',
      "no reply to " + EscapedBytes(command) + " within " + std::to_string(waitedMs) + " ms");
}

void TraceDiscarded(LinkState& p, uint16_t port, size_t count, std::string_view bytes) {
  std::string text = "discarded " + std::to_string(count) + (count == 1 ? " byte" : " bytes");
  // The line's writer escapes them, as every text.
  if (!bytes.empty()) text += ": " + std::string(bytes);
  Put(p, port, '*', text);
}

void TracePortOpened(LinkState& p, uint16_t port, int result) {
  if (!p.trace.IsOpen()) return;
  std::string device = p.trace.describePort ? p.trace.describePort(port) : std::string();
  if (!device.empty()) device = " (" + device + ")";
  if (result == 0) {
    Put(p, port, '*', "port opened" + device);
  } else {
    Put(p, port, '*', "port could not be opened" + device + ": " + std::strerror(result));
  }
}

void TracePortClosed(LinkState& p, uint16_t port) { Put(p, port, '*', "port closed"); }

void TracePortLost(LinkState& p, uint16_t port) { Put(p, port, '*', "port lost"); }

void TracePortReopened(LinkState& p, uint16_t port) { Put(p, port, '*', "port reopened"); }

void TraceNote(LinkState& p, uint16_t port, std::string_view text) { Put(p, port, '*', text); }

void TraceStopSignal(LinkState& p) {
  if (!p.trace.IsOpen() || !p.clock.StopRequested()) return;
  p.trace.NoteStop(p.clock.MonotonicMs(), p.clock.Now(), 0, p.clock.StopReason());
}

}  // namespace pellin
