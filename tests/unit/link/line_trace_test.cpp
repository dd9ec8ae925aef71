#include "link/line_trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "link/kv_link.h"
#include "link/serial_port.h"
#include "platform/operating_system.h"
#include "support/console_fixture.h"
#include "support/scratch_directory.h"
#include "support/scripted_serial.h"
#include "support/system_expectations.h"

namespace pellin::testing {
namespace {

namespace fs = std::filesystem;
constexpr uint16_t kPort = 3;

// The trace files of a test, in a directory of its own.
class TraceFiles {
 public:
  std::string Path(const std::string& name) const { return (scratch_.path() / name).string(); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(Read(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  ScratchDirectory scratch_{"pellin-trace"};
};

// The port, the mark and the text of a trace line: what follows the two
// clock fields.
std::string AfterTimes(const std::string& line) {
  std::istringstream in(line);
  std::string ms, date, time;
  in >> ms >> date >> time;
  std::string rest;
  std::getline(in, rest);
  return rest.substr(1);
}

class LineTraceTest : public ConsoleFixture {
 protected:
  LineTraceTest() {
    program.ports.factory = [this](uint16_t) -> std::unique_ptr<SerialDevice> {
      auto device = std::make_unique<ScriptedSerial>(
          clock, [this](const std::string& line) { return respond(line); });
      serial = device.get();
      return device;
    };
  }
  std::function<std::string(const std::string&)> respond = [](const std::string& line) {
    if (line == "RD 1915\r") return std::string("1\r\n");
    // A reply with terminal escapes in front of it, as the escape fault sends.
    if (line == "RD DM5\r")
      return std::string(
          "\x1b]0;x\x07"
          "00042\r\n");
    if (line == "CR\r") return std::string("CC\r\n");
    return std::string();  // CQ goes unanswered
  };
  ScriptedSerial* serial = nullptr;
  TraceFiles files;
};

TEST_F(LineTraceTest, EveryCommandReplyAndEventOfATransactionIsOneLine) {
  const std::string path = files.Path("trace.log");
  ASSERT_EQ(program.trace.Open(path), "");
  program.trace.describePort = [](uint16_t port) { return "/dev/ttyS" + std::to_string(port - 1); };
  clock.Sleep(61'234);
  ASSERT_EQ(KV_LibN::OpenLink(program, kPort), 0);
  EXPECT_EQ(KV_LibN::ReadRelay(program, kPort, 1915), "1");
  ASSERT_FALSE(serial->WriteTimes().empty());
  const int64_t written_ms = serial->WriteTimes()[0];
  EXPECT_EQ(KV_LibN::ReadDMValue(program, kPort, 5), 0);  // the escapes come first
  EXPECT_EQ(KV_LibN::CommQuit(program, kPort), "");
  // The reply to CQ comes after CQ gave up; the next command has the line
  // prove itself in step first, so the late reply is traced as such and not
  // taken for its. (The misshapen reply to RD DM5 had CQ wait for a proof.)
  serial->Deliver("CF\r\n", 10);
  clock.Sleep(100);
  EXPECT_EQ(KV_LibN::ReadRelay(program, kPort, 1915), "1");
  ClosePort(program, kPort);
  program.trace.Close();

  const std::vector<std::string> lines = TraceFiles::Lines(path);
  std::vector<std::string> texts;
  for (const std::string& line : lines) texts.push_back(AfterTimes(line));
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "COM3 * port opened (/dev/ttyS2)",
                       "COM3 > RD 1915",
                       "COM3 < 1",
                       "COM3 > RD DM5",
                       "COM3 < \\x1B]0;x\\x0700042",
                       "COM3 > CR  [proof of step]",
                       "COM3 < CC",
                       "COM3 > CQ",
                       "COM3 * no reply to CQ within 52 ms",
                       "COM3 < CF  [late: came after its window; discarded]",
                       "COM3 > CR  [proof of step]",
                       "COM3 < CC",
                       "COM3 > RD 1915",
                       "COM3 < 1",
                       "COM3 * port closed",
                   }));
  // The first command's line carries the moment it went to the line, on
  // the monotonic clock and the wall clock (the virtual day starts at 08:00).
  ASSERT_GE(lines.size(), 2u);
  ASSERT_GE(written_ms, 61'234);
  char expected[80];
  std::snprintf(expected, sizeof expected, "%10lld 2026-12-07 08:01:%02lld.%03lld COM3 > RD 1915",
                static_cast<long long>(written_ms), static_cast<long long>(written_ms / 1000 - 60),
                static_cast<long long>(written_ms % 1000));
  EXPECT_EQ(lines[1], expected);
}

// After a command that got no reply, the next one gets two lines (the late
// reply, then its own): each line the PLC sent stands in the trace once,
// in the order it came, however the bytes of the second were split.
TEST_F(LineTraceTest, TwoRepliesToOneCommandAreTracedOnceEachInWireOrder) {
  // After a missing reply the line proves itself in step; here the first
  // proof is answered twice (the second grant may be the first's twin or an
  // earlier request's), which proves nothing: each reply is traced once, in
  // the order it came, and the next proof, answered once, lets the read go.
  const struct {
    const char* what;
    std::string now, later;  // the bytes after the first CR, then 20 ms after them
  } cases[] = {
      {"both at once", "CC\r\nCC\r\n", ""},
      {"the second cut before its CR LF", "CC\r\nCC", "\r\n"},
      {"the second cut in its line end", "CC\r\nCC\r", "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = files.Path(std::string("trace-") + c.what);
    int proofs = 0;
    respond = [&c, &proofs, this](const std::string& line) {
      if (line == "RD 1915\r") return std::string("0\r\n");
      if (line != "CR\r") return std::string();
      if (++proofs > 1) return std::string("CC\r\n");
      if (!c.later.empty()) serial->Deliver(c.later, 25);
      return c.now;
    };
    ASSERT_EQ(program.trace.Open(path), "");
    ASSERT_EQ(KV_LibN::OpenLink(program, kPort), 0);
    EXPECT_EQ(KV_LibN::CommQuit(program, kPort), "");          // no reply: the line is in doubt
    EXPECT_EQ(KV_LibN::ReadRelay(program, kPort, 1915), "0");  // proved in step at the second try
    ClosePort(program, kPort);
    program.trace.Close();
    std::vector<std::string> texts;
    for (const std::string& line : TraceFiles::Lines(path)) texts.push_back(AfterTimes(line));
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "COM3 * port opened",
                         "COM3 > CQ",
                         "COM3 * no reply to CQ within 52 ms",
                         "COM3 > CR  [proof of step]",
                         "COM3 < CC",
                         "COM3 < CC  [late: came after its window; discarded]",
                         "COM3 > CR  [proof of step]",
                         "COM3 < CC",
                         "COM3 > RD 1915",
                         "COM3 < 0",
                         "COM3 * port closed",
                     }));
  }
}

TEST_F(LineTraceTest, AStopSignalIsWrittenOnceBeforeTheNextLine) {
  const std::string path = files.Path("trace.log");
  ASSERT_EQ(program.trace.Open(path), "");
  clock.RequestStop(testing::kStopReason);
  TraceCommand(program, kPort, "RD 1915");
  TraceCommand(program, kPort, "CQ");
  TraceStopSignal(program);
  program.trace.Close();
  std::vector<std::string> texts;
  for (const std::string& line : TraceFiles::Lines(path)) texts.push_back(AfterTimes(line));
  EXPECT_EQ(texts, (std::vector<std::string>{"COM3 * " + std::string(testing::kStopReasonTrace),
                                             "COM3 > RD 1915", "COM3 > CQ"}));
}

TEST(LineTraceFile, AnExistingTraceIsAppendedToAndWhatCannotBeWrittenIsRefused) {
  TraceFiles files;
  const std::string path = files.Path("trace.log");
  const LocalTime wall{2026, 12, 7, 1, 8, 0, 0, 0};
  for (const char* text : {"CR", "CQ"}) {
    LineTrace trace;
    ASSERT_EQ(trace.Open(path), "");
    trace.Write(1, wall, 1, '>', text);
  }
  const std::vector<std::string> lines = TraceFiles::Lines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(AfterTimes(lines[0]), "COM1 > CR");
  EXPECT_EQ(AfterTimes(lines[1]), "COM1 > CQ");

  LineTrace trace;
  // The system's own reason, as it says it.
  EXPECT_EQ(trace.Open(files.Path("no-such-dir/trace.log")),
            SystemErrorText(kNoSuchDirectoryError));
  EXPECT_NE(trace.Open(files.Path("")), "");                                       // a directory
  EXPECT_EQ(trace.Open(std::string(testing::kNullDevice)), "not a regular file");  // no rotation
  EXPECT_FALSE(trace.IsOpen());
}

TEST(LineTraceFile, AFullFileMovesUpOneAndOnlyTheNewestFilesAreKept) {
  TraceFiles files;
  const std::string path = files.Path("trace.log");
  constexpr uint64_t kLimit = 300;
  LineTrace trace;
  ASSERT_EQ(trace.Open(path, kLimit, 2), "");
  const LocalTime wall{2026, 12, 7, 1, 8, 0, 0, 0};
  for (int i = 0; i < 40; ++i) trace.Write(i, wall, 1, '>', "RD DM" + std::to_string(i));
  trace.Close();

  EXPECT_FALSE(fs::exists(path + ".3"));
  std::vector<int> numbers;
  for (const std::string& name : {path + ".2", path + ".1", path}) {
    ASSERT_TRUE(fs::exists(name)) << name;
    const std::string text = TraceFiles::Read(name);
    EXPECT_LE(text.size(), kLimit) << name;
    EXPECT_TRUE(text.ends_with('\n')) << name;
    for (const std::string& line : TraceFiles::Lines(name)) {
      const std::string rest = AfterTimes(line);
      ASSERT_TRUE(rest.starts_with("COM1 > RD DM")) << line;
      numbers.push_back(std::stoi(rest.substr(12)));
    }
  }
  // The newest lines, in order, with none missing between them.
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers.back(), 39);
  for (size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
  EXPECT_LT(numbers.front(), 30);  // more than the last file's worth is kept
}

// A new file that cannot be made (here a directory is in its way) leaves
// the kept history as it was: the full file grows on, and the rotation is
// not tried at every line.
TEST(LineTraceFile, ARotationThatCannotMakeTheNewFileKeepsTheHistory) {
  TraceFiles files;
  const std::string path = files.Path("trace.log");
  for (const char* old : {".1", ".2"})
    std::ofstream(path + old, std::ios::binary) << "history" << old << "\n";
  fs::create_directory(path + ".new");
  LineTrace trace;
  ASSERT_EQ(trace.Open(path, 300, 2), "");
  const LocalTime wall{2026, 12, 7, 1, 8, 0, 0, 0};
  for (int i = 0; i < 40; ++i) trace.Write(i, wall, 1, '>', "RD DM" + std::to_string(i));
  trace.Close();
  EXPECT_EQ(TraceFiles::Read(path + ".1"), "history.1\n");
  EXPECT_EQ(TraceFiles::Read(path + ".2"), "history.2\n");
  EXPECT_EQ(TraceFiles::Lines(path).size(), 40u);
  EXPECT_TRUE(fs::is_directory(path + ".new"));
}

}  // namespace
}  // namespace pellin::testing
