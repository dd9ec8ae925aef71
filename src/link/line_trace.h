// The trace of the line (--trace FILE): every command and reply, and what
// happened to the line, one line each, for the engineer who reads it after
// something went wrong at a customer's site:
//
//    8123456 2026-12-13 05:41:02.123 COM1 > RD 1915
//    8123463 2026-12-13 05:41:02.130 COM1 < 1
//    8123600 2026-12-13 05:41:02.267 COM1 * no reply to CQ within 58 ms
//    8124170 2026-12-13 05:41:02.837 COM1 < CF  [late: came after its window; discarded]
//
// The fields: the monotonic clock in milliseconds (elapsed times between
// lines stay right across a change of the wall clock), the local date and
// time, the COM port ("-" for a line that belongs to none), a mark, and the
// text with an optional note. The marks and the text are those of the
// simulator's --log: '>' a command as written (without its CR), '<' a reply
// as received (without its CR LF), '*' anything else; bytes that are not
// printable ASCII are written \xNN (\r and \n as such, a backslash doubled),
// so the trace is plain text and the two logs of one run can be laid side by
// side (scripts/line-side-by-side).
//
// A week-long test must not lose its trace or fill the disk. Each line goes
// to the file in one write(2) on a descriptor opened O_APPEND, so a kill at
// any moment leaves only whole lines, and a second run appends after the
// first. When a line would take the file past its size limit, the file is
// renamed FILE.1 (FILE.1 to FILE.2 and so on, the oldest dropped) and a new
// FILE begins. The new file is made before anything is renamed: when it
// cannot be made, the kept files stay as they are and the full file grows
// on (better too long than lost), the rotation tried again a megabyte
// later. A write that fails (a full disk) is said once on the status line.
//
// The link calls one function per kind of event, where the event happens;
// with no trace open each is one test of a descriptor.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/durable_file.h"

namespace pellin {

struct LinkState;
struct LocalTime;

class LineTrace {
 public:
  // 64 MiB a file and 15 old files: at most 1 GiB. A random-access test
  // traces about 114 MB a day (800 MB a week), so the last week of such a
  // test is kept whole, and the disk of a laptop is never filled.
  static constexpr uint64_t kDefaultFileBytes = 64u << 20;
  static constexpr int kDefaultKeptFiles = 15;

  LineTrace() = default;
  ~LineTrace();
  LineTrace(const LineTrace&) = delete;
  LineTrace& operator=(const LineTrace&) = delete;
  // The program opens its trace before it has the state to keep it in.
  LineTrace(LineTrace&& other) noexcept { *this = std::move(other); }
  LineTrace& operator=(LineTrace&& other) noexcept;

  // Opens path for appending, creating it if need be. "" when it is open,
  // else the reason it cannot be written.
  std::string Open(const std::string& path, uint64_t fileBytes = kDefaultFileBytes,
                   int keptFiles = kDefaultKeptFiles);
  // Open when it writes to a file, or when someone listens to its lines.
  bool IsOpen() const { return file_.IsOpen() || static_cast<bool>(observer); }
  void Close();

  // Writes one formatted line (see FormatTraceLine).
  void Write(int64_t monotonicMs, const LocalTime& wall, uint16_t port, char mark,
             std::string_view text, std::string_view note = {});
  // A stop request (signal: its number, or 0 when not known) is written
  // once: by the link's first line after it came, or by the program's end,
  // whichever is first. Port 0: the port of the last line.
  void NoteStop(int64_t monotonicMs, const LocalTime& wall, uint16_t port, int signal);

  // The first failure to write the trace, as words for the screen, once:
  // "" before any failure and after it has been taken.
  std::string TakeFailure();

  // The device behind a COM port, for the line that tells of its opening
  // (the program sets it; tests on in-process lines leave it unset).
  std::function<std::string(uint16_t port)> describePort;
  // Hears every line as it is written, its '\n' included: the replay of a
  // trace compares the lines of the run again with the traced ones. With an
  // observer and no file, the trace is written to the observer alone.
  std::function<void(const std::string& line)> observer;
  // Set while the operator types something secret (the statistics access
  // code): the keys typed meanwhile are not written as they are.
  bool keysMasked = false;

 private:
  void Append(const std::string& line);
  void Rotate();

  DurableFile file_;
  std::string path_;
  uint64_t fileBytes_ = kDefaultFileBytes;
  int keptFiles_ = kDefaultKeptFiles;
  uint64_t size_ = 0;
  // A rotation that could not make the new file leaves the history as it
  // is and the file growing; it is tried again only this far on.
  uint64_t rotateAgainAt_ = 0;
  int writeError_ = 0;
  bool failureTaken_ = false;
  bool stopNoted_ = false;
  uint16_t lastPort_ = 0;
};

// One line of the trace, its '\n' included.
std::string FormatTraceLine(int64_t monotonicMs, const LocalTime& wall, uint16_t port, char mark,
                            std::string_view text, std::string_view note = {});
// Bytes as the trace writes them: printable ASCII as such, \r \n \\ and \xNN
// for the rest.
std::string EscapedBytes(std::string_view bytes);

// The events of the line, each written with the clock's readings now.
// The first line of a run: who writes the trace from here on, and the
// local time zone its wall times are in.
void TraceStarted(LinkState& p, std::string_view program);
// What a support engineer needs to read the trace alone, as it happens:
// the operator and the line settings, the store's identification, each
// menu choice begun and ended, each data file opened and closed.
void TraceNote(LinkState& p, std::string_view text);
void TraceCommand(LinkState& p, uint16_t port, std::string_view command,
                  std::string_view note = {});
// A reply line as it was received; its CR LF, when it has one, is left out.
void TraceReply(LinkState& p, uint16_t port, std::string_view line, std::string_view note = {});
// A reply that came after its command had given up on it.
void TraceLateReply(LinkState& p, uint16_t port, std::string_view line);
// What auxStrIn handed back (count bytes read): a reply (a late one when
// late), or, when the bytes made no line, that they were discarded.
void TraceLineRead(LinkState& p, uint16_t port, std::string_view text, int count,
                   bool late = false);
void TraceNoReply(LinkState& p, uint16_t port, std::string_view command, int64_t waitedMs);
// Bytes read and thrown away; count may exceed bytes when only the count is
// known.
void TraceDiscarded(LinkState& p, uint16_t port, size_t count, std::string_view bytes = {});
void TracePortOpened(LinkState& p, uint16_t port, int result);
void TracePortClosed(LinkState& p, uint16_t port);
void TracePortLost(LinkState& p, uint16_t port);
void TracePortReopened(LinkState& p, uint16_t port);
// A stop request that has come (the clock's), if the trace has not told of
// it.
void TraceStopSignal(LinkState& p);
// Anything else worth a line: a '*' line with the text (port 0: none).
void TraceNote(LinkState& p, uint16_t port, std::string_view text);

}  // namespace pellin
