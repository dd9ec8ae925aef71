// A traced run replayed: the whole program recorded against the simulated
// store under line faults (a late reply, a missing one, the port lost and
// back), then run again from its trace alone.
#include "app/replay.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/trace_recording.h"
#include "console/keyboard.h"
#include "console/screen_ops.h"
#include "link/line_trace.h"
#include "platform/memory_console.h"
#include "platform/virtual_clock.h"
#include "shell/main_menu.h"
#include "sim/faults.h"
#include "sim/plate_store.h"
#include "sim/plc.h"
#include "sim/plc_session.h"
#include "sim/profiles.h"
#include "support/scratch_directory.h"
#include "support/sim_serial.h"

namespace pellin::testing {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A port that is not there (yet): every open fails as for a missing device.
class AbsentPort final : public SerialDevice {
 public:
  int Open(const LineSettings&) override { return ENOENT; }
  size_t BytesWaiting() override { return 0; }
  int ReadByte(uint8_t&) override { return 0; }
  size_t Write(std::string_view) override { return 0; }
  void Purge() override {}
  void Close() override {}
};

// Records one run of the program, as the tool does with --trace, into
// field/line.log, its data files beside it.
class TracedRun : public ::testing::Test {
 protected:
  TracedRun() {
    fs::create_directories(field_);
    fs::create_directories(replay_);
    clock.SetLimit(6LL * 3600 * 1000);
    recorder.program = &program;
    noticing.onStopNoticed = [this] { TraceStopSignal(program); };
    clock.OnWait([this] { TypeNextStep(); });
  }

  void When(std::string text, std::string keys) { steps_.push_back({std::move(text), keys}); }

  // A random-access test on a line with faults: a late reply, one that
  // never comes, and the port lost for five seconds a minute in; quit
  // after the third unload once the port is back.
  void RecordFaultyRandomAccess(bool header = true) {
    store_ = std::make_unique<sim::PlateStore>(plc, Store(), 3, sim::PlateLayout::kOne);
    std::vector<sim::Fault> faults;
    for (const char* text : {"late=RD 1915#40:120", "noreply=RD DM200#5"}) {
      std::string error;
      faults.push_back(*sim::ParseFault(text, error));
    }
    faults_ = std::make_unique<sim::LineFaults>(std::move(faults), 1);
    session.SetFault(faults_.get());
    program.ports.factory = [this](uint16_t) -> std::unique_ptr<SerialDevice> {
      if (!session.VanishUs()) return std::make_unique<SimSerial>(clock, session);
      if (backAt_ < 0) backAt_ = clock.MonotonicMs() + 5000;
      if (clock.MonotonicMs() < backAt_) return std::make_unique<AbsentPort>();
      return std::make_unique<SimSerial>(clock, second);
    };
    clock.At(60'000, [this] { session.Vanish(clock.MonotonicMs() * 1000); });
    second.SetRecorder([this](const sim::WireRecord& r, const std::string&) {
      if (r.direction == sim::WireRecord::Direction::kToPlc && r.text == "ST 1905" &&
          ++unloadsAfter_ == 3) {
        screen.Type("\x1b");
      }
    });
    When("Enter Port Number to Pellin", "\r");
    When("Enter Operator Name", "Tester\r");
    When("Enter [0..6]", "7\r");
    When("Standard Test [Y/N]", "Y");
    When("Enter Interval Time (>1sec)", "0\r");
    When("Invers. Mode [Y/N]", "N");
    When("Quit/Term ?", "Q");
    When("Mean UnLoad Time", " ");
    When("Enter [0..6]", "0\r");
    Record(header);
  }

  // The store behind a line without faults.
  void UseCleanLine() {
    store_ = std::make_unique<sim::PlateStore>(plc, Store(), 3, sim::PlateLayout::kOne);
    program.ports.factory = [this](uint16_t) {
      return std::make_unique<SimSerial>(clock, session);
    };
  }

  // The statistics behind their access code, typed as given (with a
  // Backspace: the code is the line as edited), then the menu's end.
  void RecordStatistics(const std::string& typed, bool opens) {
    UseCleanLine();
    When("Enter Port Number to Pellin", "\r");
    When("Enter Operator Name", "Tester\r");
    When("Enter [0..6]", "s\r");
    When("Enter Passord", typed);
    if (opens) When("Avrg Acs/hour", "x");
    When("Enter [0..6]", "0\r");
    Record(true);
  }

  void Record(bool header) {
    const fs::path before = fs::current_path();
    fs::current_path(field_);
    ASSERT_EQ(program.trace.Open((field_ / "line.log").string()), "");
    TraceStarted(program, "the test");
    program.RandomState = 12345;
    if (header) WriteReplayHeader(program, std::nullopt, std::nullopt);
    ResetKeyboard(program);
    SaveScreenSize(program);
    RunServiceTool(program, MakeToolTable(program));
    TraceNote(program, 0, kRunEnded);
    program.trace.Close();
    fs::current_path(before);
    ASSERT_TRUE(steps_.empty()) << "left at: " << steps_.front().text << "\n" << screen.Screen();
  }

  ReplayResult Replay() {
    const fs::path before = fs::current_path();
    fs::current_path(replay_);
    ReplayResult result = ReplayTrace(field_ / "line.log");
    fs::current_path(before);
    return result;
  }

  static sim::Profile Store() {
    sim::Profile profile = sim::DefaultProfile();
    profile.positions = profile.cassettes = 10;
    profile.levels = 5;
    return profile;
  }

  ScratchDirectory scratch_{"pellin-replay"};
  const fs::path field_ = scratch_.path() / "field";
  const fs::path replay_ = scratch_.path() / "replay";
  MemoryConsole screen{80, 25, 0x07};
  VirtualClock clock;
  sim::Plc plc;
  sim::PlcSession session{plc};
  sim::PlcSession second{plc};
  KeyRecordingConsole recorder{screen};
  StopNoticingClock noticing{clock};
  Program program{recorder, noticing};

 private:
  void TypeNextStep() {
    if (steps_.empty() || screen.EventCount() != 0) return;
    if (!screen.Shows(steps_.front().text)) return;
    // A step whose text the screen still shows from the step before waits
    // for it to be drawn anew.
    if (mustRedraw_ && screen.Clears() == clearsAtStep_) return;
    screen.Type(steps_.front().keys);
    steps_.pop_front();
    mustRedraw_ = !steps_.empty() && screen.Shows(steps_.front().text);
    clearsAtStep_ = screen.Clears();
  }
  struct Step {
    std::string text, keys;
  };
  std::deque<Step> steps_;
  bool mustRedraw_ = false;
  size_t clearsAtStep_ = 0;
  int64_t backAt_ = -1;
  size_t unloadsAfter_ = 0;
  std::unique_ptr<sim::LineFaults> faults_;
  std::unique_ptr<sim::PlateStore> store_;  // after the PLC: it goes first
};

TEST_F(TracedRun, ReplaysToTheSameLinesAndTheSameDataFiles) {
  RecordFaultyRandomAccess();
  const std::string trace = ReadText(field_ / "line.log");
  // The run met every fault it was given.
  ASSERT_NE(trace.find("late: came after its window"), std::string::npos);
  ASSERT_NE(trace.find("no reply to RD DM200"), std::string::npos);
  ASSERT_NE(trace.find("port reopened"), std::string::npos);

  const ReplayResult result = Replay();
  EXPECT_EQ(result.kind, ReplayResult::Kind::kSame) << result.message << "\n" << result.screen;
  EXPECT_GT(result.commands, 300u);
  EXPECT_GE(result.keys, 12u);
  EXPECT_GT(result.tracedMs, 60'000);

  const CompareResult compared = CompareDataFiles(replay_, field_, TraceFiles(field_ / "line.log"));
  EXPECT_TRUE(compared.same) << compared.message;
  EXPECT_GE(compared.files, 3u) << compared.message;  // the .spf, the record, the climate
}

TEST_F(TracedRun, AReplyChangedByHandIsTheFirstDivergenceWithItsLine) {
  RecordFaultyRandomAccess();
  // The store's Ready, which let the first access begin, changed to not
  // ready: the program waits on, where it went on.
  std::string trace = ReadText(field_ / "line.log");
  const size_t access = trace.find("COM1 > WR DM0 ");
  ASSERT_NE(access, std::string::npos);
  const size_t ready = trace.rfind("COM1 < 1\n", access);
  ASSERT_NE(ready, std::string::npos);
  ASSERT_NE(trace.rfind("COM1 > RD 1915\n", ready), std::string::npos);
  trace[ready + 7] = '0';
  WriteText(field_ / "line.log", trace);
  const auto changedLine =
      std::count(trace.begin(), trace.begin() + static_cast<long>(ready), '\n') + 1;

  const ReplayResult result = Replay();
  EXPECT_EQ(result.kind, ReplayResult::Kind::kDivergence) << result.message;
  // The program, still waiting for Ready, asks again where the trace has
  // the access's first command.
  EXPECT_EQ(result.message, "first divergence at line.log line " + std::to_string(changedLine + 1) +
                                ": the trace has 'COM1 > " +
                                trace.substr(access + 7, trace.find('\n', access) - access - 7) +
                                "', the replay 'COM1 > RD 1915'");
}

TEST_F(TracedRun, ADataFileThatDiffersIsNamedWithItsLine) {
  RecordFaultyRandomAccess();
  ASSERT_EQ(Replay().kind, ReplayResult::Kind::kSame);
  // The field's file with one line changed; and one that differs only in
  // its date and time.
  std::string spf = ReadText(field_ / "1234_00.spf");
  const size_t mean = spf.find("Total Accesses:");
  ASSERT_NE(mean, std::string::npos) << spf;
  spf.replace(mean, 5, "TOTAL");
  WriteText(field_ / "1234_00.spf", spf);
  const CompareResult compared = CompareDataFiles(replay_, field_, TraceFiles(field_ / "line.log"));
  EXPECT_FALSE(compared.same);
  EXPECT_NE(compared.message.find("data file 1234_00.spf differs at line "), std::string::npos)
      << compared.message;
  EXPECT_NE(compared.message.find("TOTAL Accesses:"), std::string::npos) << compared.message;
}

struct CodeCase {
  std::string typed;  // at the access code's prompt
  bool opens;
};

class AccessCode : public TracedRun, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(AccessCode, IsNeverTracedAndTheReplayTypesOneThatDoesWhatItDid) {
  RecordStatistics(GetParam().typed, GetParam().opens);
  const std::string trace = ReadText(field_ / "line.log");
  EXPECT_EQ(trace.find("ch 0x56"), std::string::npos) << trace;  // no V, upper or lower
  EXPECT_EQ(trace.find("ch 0x76"), std::string::npos) << trace;
  EXPECT_NE(trace.find(GetParam().opens ? "access code accepted" : "access code refused"),
            std::string::npos)
      << trace;
  const ReplayResult result = Replay();
  EXPECT_EQ(result.kind, ReplayResult::Kind::kSame) << result.message << "\n" << result.screen;
  EXPECT_GE(result.keys, GetParam().typed.size());
}

INSTANTIATE_TEST_SUITE_P(Typed, AccessCode,
                         ::testing::Values(CodeCase{"vkrx\bm\r", true}, CodeCase{"VKRMX\r", false},
                                           CodeCase{"\x1b", false}));

TEST_F(TracedRun, AStopSignalInTheMiddleOfAnAccessIsReplayedWhereItWasSeen) {
  UseCleanLine();
  // 4 s after the third Unload went out, as a SIGTERM would come.
  session.SetRecorder([this, unloads = 0](const sim::WireRecord& r, const std::string&) mutable {
    if (r.direction == sim::WireRecord::Direction::kToPlc && r.text == "ST 1905" &&
        ++unloads == 3) {
      clock.After(4000, [this] { clock.RequestStop(SIGTERM); });
    }
  });
  When("Enter Port Number to Pellin", "\r");
  When("Enter Operator Name", "Tester\r");
  When("Enter [0..6]", "7\r");
  When("Standard Test [Y/N]", "Y");
  When("Enter Interval Time (>1sec)", "0\r");
  When("Invers. Mode [Y/N]", "N");
  Record(true);
  ASSERT_NE(ReadText(field_ / "line.log").find("* stop signal SIGTERM"), std::string::npos);

  const ReplayResult result = Replay();
  EXPECT_EQ(result.kind, ReplayResult::Kind::kSame) << result.message << "\n" << result.screen;
  const CompareResult compared = CompareDataFiles(replay_, field_, TraceFiles(field_ / "line.log"));
  EXPECT_TRUE(compared.same) << compared.message;
  EXPECT_GE(compared.files, 3u) << compared.message;
}

TEST_F(TracedRun, ATraceCutOffIsTheSameRunUpToItsEnd) {
  RecordFaultyRandomAccess();
  std::string trace = ReadText(field_ / "line.log");
  // As a kill would leave it: the run's first half.
  trace.resize(trace.find('\n', trace.size() / 2) + 1);
  WriteText(field_ / "line.log", trace);
  const ReplayResult result = Replay();
  EXPECT_EQ(result.kind, ReplayResult::Kind::kSameToEnd) << result.message;
  EXPECT_NE(result.message.find("same run up to the trace's end"), std::string::npos)
      << result.message;
}

TEST_F(TracedRun, ATraceWithoutTheReplaysLinesIsRefusedSayingWhatItLacks) {
  RecordFaultyRandomAccess(false);
  const ReplayResult result = Replay();
  EXPECT_EQ(result.kind, ReplayResult::Kind::kRefused);
  EXPECT_NE(result.message.find("line.log line 1: its trace lacks the random generator's seed, "
                                "the screen's size and the keys typed"),
            std::string::npos)
      << result.message;
}

}  // namespace
}  // namespace pellin::testing
