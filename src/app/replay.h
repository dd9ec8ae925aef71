// A traced run, run again (--replay TRACE): the program as it ran at the
// customer's store, without a terminal, on a virtual clock, with the traced
// keys at their traced times and a line that answers as the store's did.
//
// The run being replayed is the last one in the trace (a trace is appended
// to by every run), read from its rotated files TRACE.N .. TRACE.1 and then
// TRACE, one line at a time: a week's trace is larger than memory should
// hold.
//
// The program run again writes its own trace, which never reaches a file:
// each of its lines is laid beside the traced one as it is written. Lines
// that tell what the program did (a command, a reply it read, a reply that
// did not come, a port opened or lost, the access code's outcome) must
// match one for one; the first that does not is the divergence. Lines that
// tell what the world did are the replay's inputs, handed over when the
// line before them has been matched and their time has come:
//
//  - a reply's bytes arrive as long after the line before them as they did;
//  - a late reply or discarded bytes arrive at once after the line before
//    them when that told of a reply that did not come (they arrived some
//    time after it, and before the program looked), else as long after it
//    as they were traced, less a millisecond;
//  - a key, a stop request and a lost port come a millisecond before the
//    moment the program took or noticed them, measured from the line
//    before them: a key is read at the same look as it was.
//
// Time costs nothing in the replay, so the virtual clock, when it is behind
// a command's traced time, is moved on to it: what the program decides on
// elapsed times is decided alike.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/command_line.h"

namespace pellin {

struct ReplayResult {
  enum class Kind {
    kSame,        // every line matched, and the run ended where the trace does
    kSameToEnd,   // every line matched up to the trace's end, which cut the run
    kDivergence,  // the run went otherwise: message says where
    kRefused,     // the trace cannot be replayed: message says why
  };
  Kind kind = Kind::kRefused;
  std::string message;  // the one line the replay prints
  uint64_t commands = 0, replies = 0, keys = 0;
  int64_t tracedMs = 0;  // the traced time replayed
  std::string screen;    // the screen as the replay left it, for a divergence
};

// The files of a trace, oldest first: TRACE.N .. TRACE.1, TRACE.
std::vector<std::filesystem::path> TraceFiles(const std::filesystem::path& trace);

// Replays the last run of the trace; the program works in the current
// directory (its data files land there).
ReplayResult ReplayTrace(const std::filesystem::path& trace);

struct CompareResult {
  bool same = true;
  size_t files = 0;     // files compared
  std::string message;  // the first difference, or what was compared
};

// The data files the replay wrote in replayDir compared with the same-named
// files in fieldDir, line by line; lines that carry a date or a time are
// left aside (the replay's clock is not the field's to the millisecond).
CompareResult CompareDataFiles(const std::filesystem::path& replayDir,
                               const std::filesystem::path& fieldDir,
                               const std::vector<std::filesystem::path>& skip);

// --replay: replays, compares, prints one line; the exit status.
int RunReplay(const CommandLine& line);

}  // namespace pellin
