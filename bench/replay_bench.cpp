// How fast a traced run is run again (--replay): simulated hours of a
// random-access test per CPU second, from a trace as long as a week-long
// test at a customer's store leaves.
//
// The setup makes the trace: the whole program runs the random-access test
// against the simulated store in virtual time, as a traced run with its keys
// (the technician's answers, and the Esc and Q that end it), for
// PELLIN_REPLAY_BENCH_HOURS simulated hours (168, a week, by default), into
// a scratch folder under $TMPDIR that is removed at the end (some 800 MB
// for a week). Making it takes several times as long as replaying it.
//
// The yardstick, measured in the same run: reading the same trace files
// line by line (std::getline), which every replay must do at the least.
// Reported:
//   sim_h_per_cpu_s     simulated hours replayed per CPU second
//   replay_over_reading the replay's CPU time over the yardstick's
//   trace_mb            the size of the trace (all its files)
//   trace_mb_per_day    the same, per simulated day
//   lines               the trace's lines
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/program.h"
#include "app/replay.h"
#include "app/trace_recording.h"
#include "console/keyboard.h"
#include "console/screen_ops.h"
#include "cpu_time.h"
#include "link/line_trace.h"
#include "platform/memory_console.h"
#include "platform/virtual_clock.h"
#include "shell/main_menu.h"
#include "sim/plate_store.h"
#include "sim/plc.h"
#include "sim/plc_session.h"
#include "sim/profiles.h"
#include "support/sim_serial.h"

namespace {

namespace fs = std::filesystem;
using namespace pellin;

int64_t Hours() {
  const char* hours = std::getenv("PELLIN_REPLAY_BENCH_HOURS");
  const long long value = hours != nullptr ? std::atoll(hours) : 0;
  return value > 0 ? value : 168;
}

// A random-access test of the given length, traced into dir/line.log, its
// data files in dir.
void MakeTrace(const fs::path& dir, int64_t hours) {
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  MemoryConsole screen(80, 25, 0x07);
  VirtualClock clock;
  sim::Plc plc;
  sim::PlcSession session(plc);
  sim::PlateStore store(plc, sim::DefaultProfile(), 5, sim::PlateLayout::kOne);
  KeyRecordingConsole recorder(screen);
  Program program(recorder, clock);
  recorder.program = &program;
  program.ports.factory = [&](uint16_t) {
    return std::make_unique<testing::SimSerial>(clock, session);
  };
  // More old files kept than the tool's ten: a week of this test traces
  // more than they hold, and a replay needs the run from its start.
  program.trace.Open((dir / "line.log").string(), LineTrace::kDefaultFileBytes, 30);
  TraceStarted(program, "replay_bench");
  program.RandomState = 1;
  WriteReplayHeader(program, 1, std::string("Bench"));

  const char* steps[][2] = {{"Enter [0..6]", "7\r"},
                            {"Standard Test [Y/N]", "Y"},
                            {"Enter Interval Time (>1sec)", "2\r"},
                            {"Invers. Mode [Y/N]", "N"},
                            {"Quit/Term ?", "Q"},
                            {"Mean UnLoad Time", " "},
                            {"Enter [0..6]", "0\r"}};
  size_t step = 0;
  bool quitting = false;
  clock.At(hours * 3600 * 1000, [&] {
    quitting = true;
    screen.Type("\x1b");
  });
  clock.OnWait([&] {
    if (step >= std::size(steps) || screen.EventCount() != 0) return;
    if (step == 4 && !quitting) return;
    if (!screen.Shows(steps[step][0])) return;
    screen.Type(steps[step][1]);
    ++step;
  });
  ResetKeyboard(program);
  SaveScreenSize(program);
  RunServiceTool(program, MakeToolTable(program), {1, std::string("Bench")});
  TraceNote(program, 0, kRunEnded);
  program.trace.Close();
  fs::current_path(before);
}

void BM_ReplayAWeek(benchmark::State& state) {
  const fs::path scratch =
      fs::temp_directory_path() / ("pellin-replay-bench-" + std::to_string(getpid()));
  fs::remove_all(scratch);
  fs::create_directories(scratch / "field");
  fs::create_directories(scratch / "replay");
  const int64_t hours = Hours();
  MakeTrace(scratch / "field", hours);
  const fs::path trace = scratch / "field" / "line.log";

  uint64_t bytes = 0;
  for (const fs::path& file : TraceFiles(trace)) bytes += fs::file_size(file);
  double replaySeconds = 0, readSeconds = 0, tracedHours = 0;
  uint64_t lines = 0;
  bool same = true;
  for (auto _ : state) {
    // The yardstick: every line of every file, read.
    const double readStart = ThreadCpuSeconds();
    lines = 0;
    for (const fs::path& file : TraceFiles(trace)) {
      std::ifstream in(file, std::ios::binary);
      for (std::string line; std::getline(in, line);) ++lines;
    }
    readSeconds = ThreadCpuSeconds() - readStart;
    benchmark::DoNotOptimize(lines);

    for (const auto& entry : fs::directory_iterator(scratch / "replay")) fs::remove(entry.path());
    const fs::path before = fs::current_path();
    fs::current_path(scratch / "replay");
    const double replayStart = ThreadCpuSeconds();
    const ReplayResult result = ReplayTrace(trace);
    replaySeconds = ThreadCpuSeconds() - replayStart;
    fs::current_path(before);
    same = same && result.kind == ReplayResult::Kind::kSame;
    if (!same) state.SkipWithError(result.message.c_str());
    tracedHours = static_cast<double>(result.tracedMs) / 3.6e6;
    state.SetIterationTime(replaySeconds);
  }
  state.counters["sim_h_per_cpu_s"] = tracedHours / replaySeconds;
  state.counters["replay_over_reading"] = replaySeconds / readSeconds;
  state.counters["trace_mb"] = static_cast<double>(bytes) / 1e6;
  state.counters["trace_mb_per_day"] = static_cast<double>(bytes) / 1e6 / (tracedHours / 24.0);
  state.counters["lines"] = static_cast<double>(lines);
  fs::remove_all(scratch);
}
BENCHMARK(BM_ReplayAWeek)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
