// The Pellin Service Tool: the program's start.
//
// It reads its command line, takes the terminal, builds the one Program
// over the real devices, and hands it to the shell. The terminal is given
// back on every way out: the end of the run, a stop signal, a crash.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/program.h"
#include "app/replay.h"
#include "app/trace_recording.h"
#include "console/keyboard.h"
#include "console/screen_ops.h"
#include "link/clock_services.h"
#include "platform/clock.h"
#include "platform/operating_system.h"
#include "platform/stop_request.h"
#include "platform/version.h"
#include "shell/main_menu.h"

namespace {
constexpr int kMinimumColumns = 80;
constexpr int kMinimumRows = 25;
}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  std::string mistake;
  const std::optional<pellin::CommandLine> line = pellin::ParseCommandLine(args, mistake);
  if (!line) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", pellin::kToolName, mistake.c_str(),
                 pellin::kToolName);
    return 2;
  }
  if (line->help) {
    std::fputs(pellin::ToolUsage().c_str(), stdout);
    return 0;
  }
  if (line->version) {
    std::printf("%s\n", pellin::VersionLine(pellin::kToolName).c_str());
    return 0;
  }
  // A traced run, run again: no terminal, no port, no trace of its own.
  if (!line->replayPath.empty()) return pellin::RunReplay(*line);
  // Opened before the data directory is entered, so that a relative name
  // means where the technician typed it.
  pellin::LineTrace trace;
  if (!line->tracePath.empty()) {
    if (const std::string reason = trace.Open(line->tracePath); !reason.empty()) {
      std::fprintf(stderr, "%s: cannot write the trace '%s': %s\nTry '%s --help'.\n",
                   pellin::kToolName, pellin::ArgumentText(line->tracePath).c_str(), reason.c_str(),
                   pellin::kToolName);
      return 2;
    }
  }
  if (!line->dataDir.empty()) {
    if (const int error = pellin::EnterDirectory(line->dataDir); error != 0) {
      std::fprintf(stderr, "%s: cannot enter the data directory '%s': %s\n", pellin::kToolName,
                   pellin::ArgumentText(line->dataDir).c_str(),
                   pellin::SystemErrorText(error).c_str());
      return 2;
    }
  }

  if (!pellin::StandardStreamsAreConsole()) {
    std::fprintf(stderr, "pellin-service-tool: %s\n", pellin::NoConsoleAdvice().c_str());
    return 2;
  }
  pellin::ShellOutcome outcome;
  try {
    pellin::SystemClock clock;
    std::string refusal;
    std::unique_ptr<pellin::ConsoleDevice> terminal = pellin::OpenSystemConsole(refusal);
    if (!terminal) {
      std::fprintf(stderr, "pellin-service-tool: %s\n", refusal.c_str());
      return 2;
    }
    if (terminal->Width() < kMinimumColumns || terminal->Height() < kMinimumRows) {
      const int columns = terminal->Width(), rows = terminal->Height();
      terminal.reset();  // the terminal back as it was, then the message
      std::fprintf(stderr,
                   "pellin-service-tool: the terminal is %d x %d; it needs at least %d x %d.\n",
                   columns, rows, kMinimumColumns, kMinimumRows);
      return 2;
    }
    // Whatever the program drew goes out when it is about to wait, in one
    // write, wherever it waits (the terminal outlives every wait: it is
    // destroyed after the program, before the clock).
    clock.SetBeforeBlocking(
        [device = terminal.get()](int64_t wait_ms) { device->PresentBeforeWait(wait_ms); });
    // The trace is told of every key the program takes and of the moment
    // it sees a stop request: with them, the run can be replayed.
    pellin::KeyRecordingConsole console(*terminal);
    pellin::StopNoticingClock noticing(clock);
    pellin::Program program(console, noticing);
    console.program = &program;
    noticing.onStopNoticed = [&program] { pellin::TraceStopSignal(program); };
    program.ports.factory = pellin::SystemSerialFactory();
    program.trace = std::move(trace);
    program.trace.describePort = pellin::SerialDeviceName;
    if (line->liveReport) pellin::EnableLiveReport(program);
    pellin::TraceStarted(program, pellin::VersionLine(pellin::kToolName));

    if (line->seed) {
      program.RandomState = *line->seed;
    } else {
      pellin::StirRandom(program);
    }
    pellin::WriteReplayHeader(program, line->port, line->operatorName);
    pellin::ResetKeyboard(program);
    pellin::SaveScreenSize(program);
    outcome = pellin::RunServiceTool(program, pellin::MakeToolTable(program),
                                     {line->port, line->operatorName});
    pellin::TraceStopSignal(program);
    pellin::TraceNote(program, 0, pellin::kRunEnded);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pellin-service-tool: %s\n", error.what());
    return 1;
  }
  // The terminal is restored by now.
  if (outcome.failedPort != 0) {
    std::fprintf(
        stderr, "%s\n",
        pellin::PortFailureMessage(outcome.failedPort, pellin::SerialDeviceName(outcome.failedPort),
                                   outcome.openError)
            .c_str());
  }
  // A stop signal ended the run in order; whoever sent it learns that it
  // did its work.
  if (pellin::StopRequested() && pellin::StopReason() > 0)
    pellin::EndAsKilledBy(pellin::StopReason());
  return outcome.exitCode;
}
