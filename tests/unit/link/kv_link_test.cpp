#include "link/kv_link.h"

#include <gtest/gtest.h>

#include "console/keyboard.h"
#include "link/serial_port.h"
#include "platform/operating_system.h"
#include "support/console_fixture.h"
#include "support/scripted_serial.h"

namespace pellin::testing {
namespace {

constexpr uint16_t kPort = 3;

// A link on COM3 to a scripted device.
class LinkTest : public ConsoleFixture {
 protected:
  LinkTest() {
    program.ports.factory = [this](uint16_t port) -> std::unique_ptr<SerialDevice> {
      opened.push_back(port);
      auto device = std::make_unique<ScriptedSerial>(
          clock, [this](const std::string& line) { return respond(line); });
      serial = device.get();
      return device;
    };
  }
  void Open() { ASSERT_EQ(KV_LibN::OpenLink(program, kPort), 0); }

  std::function<std::string(const std::string&)> respond = [](const std::string&) {
    return std::string();
  };
  ScriptedSerial* serial = nullptr;
  std::vector<uint16_t> opened;
};

TEST_F(LinkTest, OpenLinkUses9600EvenParityOneStopBitAndRefusesImpossiblePorts) {
  Open();
  EXPECT_EQ(serial->Settings().baud, 9600u);
  EXPECT_EQ(serial->Settings().parity, 'E');
  EXPECT_EQ(serial->Settings().dataBits, 8);
  EXPECT_EQ(serial->Settings().stopBits, 1);
  EXPECT_EQ(OpenPort(program, 0, 9600, 'E', 8, 1), InvalidPortError());
  EXPECT_EQ(OpenPort(program, 129, 9600, 'E', 8, 1), InvalidPortError());
  EXPECT_EQ(opened, std::vector<uint16_t>{kPort});  // nothing was made for them
  ClosePort(program, kPort);
  EXPECT_EQ(program.ports.Device(kPort), nullptr);
  uint8_t byte;
  EXPECT_EQ(ReadByte(program, kPort, byte), -1);
}

TEST_F(LinkTest, ReadRelayHandsBackTheReplyWithoutItsLineEnd) {
  respond = [](const std::string& line) { return line == "RD 1915\r" ? "1\r\n" : "E1\r\n"; };
  Open();
  EXPECT_EQ(KV_LibN::ReadRelay(program, kPort, 1915), "1");
  EXPECT_EQ(serial->Writes(), std::vector<std::string>{"RD 1915\r"});
}

TEST_F(LinkTest, CommandBuilders) {
  // "OK" to everything but the request: the reads get a reply of the wrong
  // shape, and the line proves itself in step before the next command.
  respond = [](const std::string& line) { return line == "CR\r" ? "CC\r\n" : "OK\r\n"; };
  Open();
  KV_LibN::SetRelay(program, kPort, 1901);
  KV_LibN::ResetRelay(program, kPort, 500);
  KV_LibN::WriteDM(program, kPort, 123, 47211);
  KV_LibN::ReadDM(program, kPort, 0);
  KV_LibN::ReadTimer(program, kPort, 20);
  KV_LibN::CommQuit(program, kPort);
  EXPECT_EQ(serial->Writes(),
            (std::vector<std::string>{"ST 1901\r", "RS 500\r", "WR DM123 47211\r", "RD DM0\r",
                                      "CR\r", "RD T20\r", "CR\r", "CQ\r"}));
  EXPECT_EQ(program.line.proofs, 2u);
}

TEST(NegativeNumbers, AreSentAsTheir16BitTwosComplement) {
  const std::pair<const char*, const char*> cases[] = {
      {"WR DM7 -5", "WR DM7 65531"},     {"WR DM7 -0", "WR DM7 0"},
      {"WR DM91 -100", "WR DM91 65436"}, {"WR DM7 -1", "WR DM7 65535"},
      {"WR DM7 -70000", "WR DM7 61072"}, {"WR DM7 5", "WR DM7 5"},
      {"WR DM0 -3 -4", "WR DM0 65533"},  {"WR DM7 -x", "WR DM7 0"},
  };
  for (auto [command, wire] : cases) EXPECT_EQ(KV_LibN::RewriteNegative(command), wire) << command;
}

TEST_F(LinkTest, NegativeNumberIsRewrittenOnTheWire) {
  respond = [](const std::string&) { return "OK\r\n"; };
  Open();
  KV_LibN::Transact(program, kPort, "WR DM0 -2");
  EXPECT_EQ(serial->Writes().back(), "WR DM0 65534\r");
}

TEST_F(LinkTest, StaleInputIsConsumedInsteadOfSendingAndTheNextCommandWorks) {
  respond = [](const std::string& line) { return line == "CR\r" ? "CC\r\n" : "0\r\n"; };
  Open();
  serial->Deliver("late\r\n", 0);
  clock.Sleep(20);
  EXPECT_EQ(KV_LibN::Transact(program, kPort, "RD 5"), "String in buffer ");
  EXPECT_TRUE(serial->Writes().empty());
  // The line proves itself in step first.
  EXPECT_EQ(KV_LibN::ReadRelay(program, kPort, 5), "0");
  EXPECT_EQ(serial->Writes(), (std::vector<std::string>{"CR\r", "RD 5\r"}));
  // A typed read is handed no text that is not its reply.
  serial->Deliver("late\r\n", 0);
  clock.Sleep(20);
  EXPECT_EQ(KV_LibN::ReadRelay(program, kPort, 5), "");
  EXPECT_EQ(program.line.staleRefused, 2u);
}

// Relay 5 answers "1", late by late_ms; relay 6 answers "0" after 15 ms.
// Neither reply may ever be handed to the other's command.
class LateLinkTest : public LinkTest {
 protected:
  void Answer(int64_t late_ms) {
    respond = [this, late_ms](const std::string& line) {
      if (line == "RD 5\r") serial->Deliver("1\r\n", static_cast<double>(late_ms));
      if (line == "RD 6\r") serial->Deliver("0\r\n", 15);
      return line == "CR\r" ? std::string("CC\r\n") : std::string();
    };
    Open();
  }
};

TEST_F(LateLinkTest, ALateReplyIsNeverTakenForTheNextCommands) {
  struct Case {
    int64_t late_ms;
    int64_t least_gap_ms;  // from the late command to the proof of step
  };
  // 100 ms: the late reply comes while the line settles and is thrown away.
  // 120 ms: it comes after the line has settled, around the request's
  // grant: the proof throws it away (and tries again if it came behind the
  // grant). Either way the next command is answered with its own reply.
  // The proof goes out only once the line has been quiet for the guard:
  // after the late reply's end, or after the first command's window (52 ms).
  const Case cases[] = {{100, 100 + 3 + KV_LibN::kLineGuardMs}, {120, 52 + KV_LibN::kLineGuardMs}};
  for (const Case& c : cases) {
    program.line = {};
    Answer(c.late_ms);
    EXPECT_EQ(KV_LibN::ReadRelay(program, kPort, 5), "") << c.late_ms;
    EXPECT_EQ(KV_LibN::ReadRelay(program, kPort, 6), "0") << c.late_ms;
    EXPECT_EQ(KV_LibN::ReadRelay(program, kPort, 6), "0") << c.late_ms;
    EXPECT_GE(program.line.proofs, 1u) << c.late_ms;
    EXPECT_FALSE(program.line.unsure[kPort]) << c.late_ms;
    EXPECT_GE(program.line.bytesDiscarded, 3u) << c.late_ms;
    const auto& w = serial->Writes();
    const auto& t = serial->WriteTimes();
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(w[1], "CR\r") << c.late_ms;
    EXPECT_GE(t[1] - t[0], c.least_gap_ms) << c.late_ms;
    clock.Sleep(500);
  }
}

TEST_F(LinkTest, AReplyOfTheWrongShapeIsNoReplyAndTheLineSettlesBeforeTheNextCommand) {
  std::vector<std::string> answers = {"OK\r\n", "1\r\n"};
  respond = [&](const std::string& line) {
    if (line == "CR\r") return std::string("CC\r\n");
    if (answers.empty()) return std::string();
    std::string a = answers.front();
    answers.erase(answers.begin());
    return a;
  };
  Open();
  EXPECT_EQ(KV_LibN::ReadRelay(program, kPort, 5), "");
  EXPECT_EQ(program.line.misshapenReplies, 1u);
  EXPECT_EQ(KV_LibN::ReadRelay(program, kPort, 5), "1");
  const auto& t = serial->WriteTimes();
  ASSERT_EQ(serial->Writes(), (std::vector<std::string>{"RD 5\r", "CR\r", "RD 5\r"}));
  EXPECT_GE(t[1] - t[0], KV_LibN::kLineGuardMs);
}

TEST_F(LinkTest, SilentPortGetsThreeRequestsAHundredMillisecondsApart) {
  Open();
  const int64_t start = clock.MonotonicMs();
  EXPECT_EQ(KV_LibN::CommRequest(program, kPort), "");
  ASSERT_EQ(serial->Writes(), std::vector<std::string>(3, "CR\r"));
  const auto& t = serial->WriteTimes();
  // The first request waits out its window (52 ms); after it the line is in
  // doubt, and each request is a proof of step. The first proof waits until
  // the first request can no longer be answered (its grant would pass for
  // the proof's); each gives a slow PLC the longest window. (After two
  // such proofs that heard nothing, a dead line gets the usual window.)
  const int64_t longest = KV_LibN::kLongestReplyWindowMs;
  EXPECT_EQ(t[1] - t[0], longest);
  EXPECT_EQ(t[2] - t[1], longest + 100);
  EXPECT_EQ(clock.MonotonicMs() - start, 3 * longest + 100);
  EXPECT_EQ(KV_LibN::ReadRelay(program, kPort, 5), "");
  EXPECT_EQ(clock.MonotonicMs() - start, 3 * longest + 100 + 52 + KV_LibN::kLineGuardMs);
  EXPECT_EQ(program.line.proofsFailed, 3u);
}

TEST_F(LinkTest, CommRequestStopsAtTheFirstGrant) {
  int calls = 0;
  respond = [&](const std::string&) { return ++calls < 2 ? "E1\r\n" : "CC\r\n"; };
  Open();
  EXPECT_EQ(KV_LibN::CommRequest(program, kPort), "CC");
  EXPECT_EQ(serial->Writes().size(), 2u);
}

TEST_F(LinkTest, ReplyValues) {
  std::string answer;
  respond = [&](const std::string& line) { return line == "CR\r" ? "CC\r\n" : answer; };
  Open();
  const std::pair<std::string, int32_t> dm_cases[] = {
      {"00123\r\n", 123},   {"", 0},        {"  42x\r\n", 0}, {"E0\r\n", 0},
      {"65535\r\n", 65535}, {"123\r\n", 0}, {"00123\r", 0},   {"001234\r\n", 0}};
  for (const auto& [wire, value] : dm_cases) {
    answer = wire;
    EXPECT_EQ(KV_LibN::ReadDMValue(program, kPort, 5), value) << wire;
  }
  const std::pair<std::string, std::string> timer_cases[] = {{"1,00020,00020\r\n", "1"},
                                                             {"0,00005,00020\r\n", "0"},
                                                             {"1\r\n", ""},
                                                             {"1,0002,000200\r\n", ""},
                                                             {"", ""}};
  for (const auto& [wire, state] : timer_cases) {
    answer = wire;
    EXPECT_EQ(KV_LibN::ReadTimer(program, kPort, 20), state) << wire;
  }
}

TEST_F(LinkTest, WaitRelayWithNegativeNumberWaitsForOff) {
  int reads = 0;
  respond = [&](const std::string& line) {
    EXPECT_EQ(line, "RD 1703\r");
    return ++reads < 4 ? "1\r\n" : "0\r\n";
  };
  Open();
  screen.Type("k");
  EXPECT_EQ(KV_LibN::WaitRelay(program, kPort, -1703), 'k');
  EXPECT_EQ(reads, 4);
}

TEST_F(LinkTest, WaitTimerCountsPollsUntilTheContactIsOn) {
  int reads = 0;
  respond = [&](const std::string&) {
    return ++reads < 3 ? "0,00001,00020\r\n" : "1,00020,00020\r\n";
  };
  Open();
  EXPECT_EQ(KV_LibN::WaitTimer(program, kPort, 12), 3);
}

TEST_F(LinkTest, EscStopsSendingUntilTheKeyboardIsReset) {
  respond = [](const std::string&) { return "1\r\n"; };
  Open();
  TypeAt(1000, "\x1b");
  EXPECT_EQ(KV_LibN::WaitRelay(program, kPort, -1915), '\0');  // never off: Esc ends it
  const size_t sent = serial->Writes().size();
  EXPECT_EQ(KV_LibN::ReadRelay(program, kPort, 1915), "");
  EXPECT_EQ(auxStrOut(program, kPort, "RD 1915"), 0u);
  uint8_t byte;
  EXPECT_EQ(ReadByte(program, kPort, byte), -1);
  EXPECT_EQ(serial->Writes().size(), sent);
  ResetKeyboard(program);
  EXPECT_EQ(KV_LibN::ReadRelay(program, kPort, 1915), "1");
}

TEST_F(LinkTest, LineReading) {
  Open();
  std::string text = "untouched";
  EXPECT_EQ(auxStrIn(program, kPort, text, 255, kEtx, kLf), 0);
  EXPECT_EQ(text, "untouched");

  serial->Deliver("OK\r\n", 0);
  clock.Sleep(1);
  EXPECT_EQ(auxStrIn(program, kPort, text, 255, kEtx, kLf), 4);
  EXPECT_EQ(text, "OK\r\n");

  serial->Deliver("AB\x03", 0);
  clock.Sleep(1);
  EXPECT_EQ(auxStrIn(program, kPort, text, 255, kEtx, kLf), 3);
  EXPECT_EQ(text, "AB\x03");

  // A line that stops: cut when no byte has come for a tenth of a second
  // after its last (both are in when it is read).
  serial->Deliver("OK", 0);
  clock.Sleep(3);
  const int64_t start = clock.MonotonicMs();
  EXPECT_EQ(auxStrIn(program, kPort, text, 255, kEtx, kLf), 2);
  EXPECT_EQ(text, "auxStrIn Error");
  EXPECT_NEAR(static_cast<double>(clock.MonotonicMs() - start), 101, 3);
}

// A line whose bytes, once arrived, are seen only by a read: neither a count
// of what is waiting nor a wait notices them. So a pseudo-terminal keeps
// bytes the other end has written until a kernel worker hands them up, and a
// read hands them up itself; on a busy machine the worker runs late.
class HiddenArrivalSerial final : public SerialDevice {
 public:
  explicit HiddenArrivalSerial(VirtualClock& clock) : clock_(clock) {}
  int Open(const LineSettings&) override { return 0; }
  size_t BytesWaiting() override { return taken_.size(); }
  int ReadByte(uint8_t& byte) override {
    for (auto it = arrivals_.begin(); written_at_ >= 0 && it != arrivals_.end() &&
                                      written_at_ + it->first <= clock_.MonotonicMs();) {
      taken_.append(it->second);
      it = arrivals_.erase(it);
    }
    if (taken_.empty()) return 0;
    byte = static_cast<uint8_t>(taken_.front());
    taken_.erase(0, 1);
    return 1;
  }
  size_t Write(std::string_view bytes) override {
    if (written_at_ < 0) written_at_ = clock_.MonotonicMs();
    return bytes.size();
  }
  void Purge() override { taken_.clear(); }
  void Close() override {}
  // Bytes that arrive `after_ms` after the first command was written.
  void Arrive(int64_t after_ms, std::string bytes) {
    arrivals_.emplace_back(after_ms, std::move(bytes));
  }

 private:
  VirtualClock& clock_;
  std::vector<std::pair<int64_t, std::string>> arrivals_;
  std::string taken_;
  int64_t written_at_ = -1;
};

// A line that keeps coming without an end (a babbling device, a cable
// picking up noise): bytes that are there are taken as a run, but Esc still
// stops the read after a few dozen of them, not after the line runs dry.
TEST_F(LinkTest, EscStopsALineThatNeverEnds) {
  class Babbling final : public SerialDevice {
   public:
    int Open(const LineSettings&) override { return 0; }
    size_t BytesWaiting() override { return left > 0 ? 1 : 0; }
    int ReadByte(uint8_t& byte) override {
      if (left == 0) return 0;             // only so that a read that never stops ends
      if (--left == 100000 - 10) onEsc();  // after its tenth byte
      byte = 'A';
      return 1;
    }
    size_t Write(std::string_view bytes) override { return bytes.size(); }
    void Purge() override {}
    void Close() override {}
    size_t left = 100000;
    std::function<void()> onEsc;
  };
  program.ports.factory = [this](uint16_t) -> std::unique_ptr<SerialDevice> {
    auto device = std::make_unique<Babbling>();
    device->onEsc = [this] { screen.Type("\x1b"); };  // typed as the line streams in
    return device;
  };
  ASSERT_EQ(KV_LibN::OpenLink(program, kPort), 0);
  std::string text;
  const int taken = auxStrIn(program, kPort, text, 255, kEtx, kLf);
  EXPECT_GE(taken, 10);
  EXPECT_LE(taken, 64);
  EXPECT_EQ(text, "auxStrIn Error");
}

struct ArrivalCase {
  const char* name;
  std::vector<std::pair<int64_t, std::string>> arrivals;  // ms after the window's end
  std::string reply;                                      // "" when none is to be taken
};

class ArrivalAtTheDeadline : public ConsoleFixture,
                             public ::testing::WithParamInterface<ArrivalCase> {};

// A reply that has arrived when the window ends is a reply, however the
// program was told of it: the window's last look reads the line. (One that
// comes after the window is late, and must stay so.)
TEST_P(ArrivalAtTheDeadline, AReplyArrivedByTheEndOfTheWindowIsTaken) {
  HiddenArrivalSerial* serial = nullptr;
  program.ports.factory = [&](uint16_t) -> std::unique_ptr<SerialDevice> {
    auto device = std::make_unique<HiddenArrivalSerial>(clock);
    serial = device.get();
    return device;
  };
  ASSERT_EQ(KV_LibN::OpenLink(program, kPort), 0);
  const int64_t window = KV_LibN::ReplyWindowMs(program, kPort);
  for (const auto& [at, bytes] : GetParam().arrivals) serial->Arrive(window + at, bytes);
  const std::string reply = KV_LibN::ReadRelay(program, kPort, 1915);
  EXPECT_EQ(reply, GetParam().reply);
  EXPECT_EQ(program.line.noReplies, GetParam().reply.empty() ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArrivalAtTheDeadline,
    ::testing::Values(ArrivalCase{"whole_at_the_deadline", {{0, "1\r\n"}}, "1"},
                      ArrivalCase{"whole_before_it", {{-20, "1\r\n"}}, "1"},
                      ArrivalCase{"begun_at_the_deadline", {{0, "1"}, {2, "\r\n"}}, "1"},
                      ArrivalCase{"after_it", {{1, "1\r\n"}}, ""}),
    [](const auto& c) { return std::string(c.param.name); });

// A reply whose length nobody knows (a status request's on the Direct
// Commands screen) is read in a few looks, not one for each byte: after its
// first byte the rest is given the time a few characters take.
TEST_F(LinkTest, AReplyOfAnyLengthIsReadInAFewLooks) {
  const std::string reply = "ABCDEFGHIJKLMNOPQRSTUVWXYZ12\r\n";
  respond = [&](const std::string&) { return reply; };
  Open();
  auxStrOut(program, kPort, "RD DM5");
  const int64_t looks_before = serial->LookMoments();
  std::string text;
  const int64_t start = clock.MonotonicMs();
  while (auxStrIn(program, kPort, text, 255, kEtx, kLf) == 0 &&
         clock.MonotonicMs() - start < 1000) {
    WaitPortOrKey(program, kPort, 100);
  }
  EXPECT_EQ(text, reply);
  // 30 bytes, 8 characters' time a step: the first byte, four steps, and
  // the look that found nothing before it.
  EXPECT_LE(serial->LookMoments() - looks_before, 7);
  // In the line's time (the command's 7 characters, the scan's 5 ms, the
  // reply's 30 characters: 48 ms from the write) and one step more at most.
  EXPECT_LE(clock.MonotonicMs() - serial->WriteTimes().back(), 48 + 10);
}

TEST_F(LinkTest, AuxStrOutAppendsCrAndCutsTo255) {
  Open();
  EXPECT_EQ(auxStrOut(program, kPort, "RD 5"), 5u);
  EXPECT_EQ(auxStrOut(program, kPort, std::string(255, 'x')), 255u);
  EXPECT_EQ(serial->Writes()[0], "RD 5\r");
  EXPECT_EQ(serial->Writes()[1], std::string(255, 'x'));
}

using EditWordTest = ConsoleFixture;

TEST_F(EditWordTest, NumberField) {
  struct Case {
    const char* name;
    uint16_t start;
    std::string keys;
    int result;
    uint16_t value;
    std::string shown;
  };
  const Case cases[] = {
      {"Enter keeps the value", 3, "\r", 0, 3, "3"},
      {"digits replace it", 3, "12\r", 0, 12, "12"},
      {"Esc keeps it", 3, "9\x1b", -1, 3, "9"},
      {"Enter on an empty field is ignored", 0, "\r5\r", 0, 5, "5"},
      {"Backspace", 0, "12\b3\r", 0, 13, "13"},
      {"full stop clears", 7, "45.6\r", 0, 6, "6"},
      {"S clears too (the Delete key's code)", 7, "45S6\r", 0, 6, "6"},
      {"letters before editing are ignored", 7, "x\r", 0, 7, "7"},
      {"too large gives the largest value", 0, "99999999\r", 0, 65535, "99999999"},
  };
  for (const Case& c : cases) {
    console.ClearWindow();
    console.MoveCursor(10, 2);
    screen.Type(c.keys);
    uint16_t value = c.start;
    EXPECT_EQ(EditWord(program, value), c.result) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
    EXPECT_EQ(screen.Row(1), std::string(9, ' ') + c.shown) << c.name;
    while (console.KeyWaiting()) console.ReadKeyCode();
  }
}

TEST_F(EditWordTest, OtherKeysWhileEditingRingTheBell) {
  screen.Type("1x2\r");
  uint16_t value = 0;
  EXPECT_EQ(EditWord(program, value), 0);
  EXPECT_EQ(value, 12);
  EXPECT_EQ(screen.Tones().size(), 1u);
}

}  // namespace
}  // namespace pellin::testing
