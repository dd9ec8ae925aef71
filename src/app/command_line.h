// The tool's command line. With no arguments the tool asks for everything
// at the console, as it always has; the options only answer some of its
// questions beforehand, or say where its files go. Everything is checked
// here, before the terminal is taken, so that a mistake is a message on
// standard error and not a full-screen program that starts and stops.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pellin {

inline constexpr const char* kToolName = "pellin-service-tool";

struct CommandLine {
  bool help = false;
  bool version = false;
  std::optional<uint16_t> port;             // --port: COM port 1..128
  std::optional<std::string> operatorName;  // --operator, as code page 850 bytes
  std::string tracePath;                    // --trace: "" for none
  std::string dataDir;                      // --data-dir: "" for the current directory
  bool liveReport = false;                  // --live-report: the page of a running test
  std::optional<uint32_t> seed;             // --seed: the random generator's start
  std::string replayPath;                   // --replay: a trace to run again, "" for none
};

// The arguments after the program's name. nullopt, with a one-line
// message naming the offending option or value in error, for anything not
// understood.
std::optional<CommandLine> ParseCommandLine(std::span<const std::string_view> args,
                                            std::string& error);
// --help's text.
std::string ToolUsage();
// An argument as a message shows it: bytes other than printable ASCII as
// \xNN, so that nothing typed or pasted on the command line reaches the
// terminal as a control sequence.
std::string ArgumentText(std::string_view text);

}  // namespace pellin
