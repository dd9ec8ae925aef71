#include "sim/plc_session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace pellin::sim {
namespace {

// 11 bits per character at 9600 baud, in microseconds, as a real number:
// the expected times below are computed from it, not from the code's own
// integer formula.
constexpr double kCharUs = 11.0 * 1e6 / 9600.0;
constexpr int64_t kFar = 1'000'000'000'000;

int64_t CharsUs(double chars) { return static_cast<int64_t>(std::floor(chars * kCharUs)); }

std::string Show(const std::string& bytes) {
  std::string shown;
  for (char c : bytes) {
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else {
      shown += c;
    }
  }
  return shown;
}

TEST(SimPlcSession, FramesCommandsAndReplies) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"CR\r", "CC\r\n"},
      {"CR\r\nRD DM0\r\n", "CC\r\n00000\r\n"},  // LF right after CR dropped
      {"CR\rRD DM0\r", "CC\r\n00000\r\n"},
      {"RD DM0\r", "E1\r\n"},                               // link not open
      {"WR DM5 7\rCR\rRD DM5\r", "E1\r\nCC\r\n00000\r\n"},  // nor written
      {"CR\rRD\nDM0\r", "CC\r\nE1\r\n"},                    // LF inside a line
      {"CR\r\n\nRD DM0\r", "CC\r\nE1\r\n"},                 // second LF starts the next line
      {"CR\rRD DM0\n", "CC\r\n"},                           // no CR, no reply
      {"\r", "E1\r\n"},
      {"CR\r" + std::string(300, 'A') + "\rRD DM0\r", "CC\r\nE1\r\n00000\r\n"},
      {"CR\rWR DM5 1234\rRD DM5\rRD T3\rCQ\rRD DM5\r",
       "CC\r\nOK\r\n01234\r\n0,00000,00000\r\nCF\r\nE1\r\n"},
      {"cr\rst 1915\rrd 1915\rRD 1916\r", "CC\r\nOK\r\n1\r\nE0\r\n"},
  };
  for (const auto& c : cases) {
    Plc plc;
    PlcSession session(plc);
    session.Receive(c.in, 0);
    EXPECT_EQ(Show(session.TakeDue(kFar)), Show(c.out)) << Show(c.in);
    EXPECT_FALSE(session.NextByteDueUs().has_value()) << Show(c.in);
  }
}

TEST(SimPlcSession, FirstReplyByteIsDueEightCharactersAndTheScanAfterTheCommandArrives) {
  // Times are when a character has arrived whole at the other end: a byte
  // written at t arrives one character time later, if the line is free.
  const std::string command = "RD 1915\r";  // 8 characters
  const int64_t t0 = 1'000'000;
  const int64_t ch = CharsUs(1);
  const struct {
    const char* how;
    int64_t scan_delay_us;
    std::vector<int64_t> written_at;  // per byte
    int64_t first_due;
  } cases[] = {
      // The first byte arrives at t0 + ch; 7 more characters, the scan, and
      // the first reply character.
      {"written at once", 5000, std::vector<int64_t>(8, t0), (t0 + ch) + CharsUs(8) + 5000},
      {"written at the line's pace",
       5000,
       {t0, t0 + CharsUs(1), t0 + CharsUs(2), t0 + CharsUs(3), t0 + CharsUs(4), t0 + CharsUs(5),
        t0 + CharsUs(6), t0 + CharsUs(7)},
       (t0 + ch) + CharsUs(8) + 5000},
      // The CR arrives one character after it is written, then the scan and
      // the first reply character.
      {"CR written 100 ms late",
       5000,
       {t0, t0, t0, t0, t0, t0, t0, t0 + 100'000},
       t0 + 100'000 + ch + 5000 + ch},
      {"no scan delay", 0, std::vector<int64_t>(8, t0), (t0 + ch) + CharsUs(8)},
      {"a slow scan", 12'000, std::vector<int64_t>(8, t0), (t0 + ch) + CharsUs(8) + 12'000},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.how);
    Plc plc;
    LineTiming timing;
    timing.scan_delay_us = tc.scan_delay_us;
    PlcSession session(plc, timing);
    session.Receive("CR\r", 0);
    ASSERT_EQ(session.TakeDue(t0 - 1), "CC\r\n");
    ASSERT_TRUE(plc.Memory() == PlcMemory());
    plc.Memory().SetRelay(1915, true);

    for (size_t i = 0; i < command.size(); ++i) {
      EXPECT_EQ(session.TakeByte(tc.written_at[i]), std::nullopt);
      session.Receive(static_cast<uint8_t>(command[i]), tc.written_at[i]);
    }
    // Known before the PLC has carried the command out.
    ASSERT_TRUE(session.NextByteDueUs().has_value());
    EXPECT_NEAR(static_cast<double>(*session.NextByteDueUs()), static_cast<double>(tc.first_due),
                1);
    const int64_t first_due = *session.NextByteDueUs();

    const std::string reply = "1\r\n";
    for (size_t k = 0; k < reply.size(); ++k) {
      ASSERT_TRUE(session.NextByteDueUs().has_value());
      const int64_t due = *session.NextByteDueUs();
      EXPECT_NEAR(static_cast<double>(due - first_due), static_cast<double>(k) * kCharUs, 1)
          << "byte " << k;
      EXPECT_EQ(session.TakeByte(due - 1), std::nullopt) << "byte " << k;
      EXPECT_EQ(session.TakeByte(due), static_cast<uint8_t>(reply[k])) << "byte " << k;
    }
    EXPECT_EQ(session.NextByteDueUs(), std::nullopt);
  }
}

TEST(SimPlcSession, BackToBackRepliesKeepToOneGridWithoutDrift) {
  Plc plc;
  PlcSession session(plc);
  session.Receive("CR\r", 0);
  session.TakeDue(kFar / 2);
  // Each reply (15 characters) is longer than its command (6), so from the
  // second one on every reply waits for the one before it.
  const int64_t t0 = kFar / 2 + 1000;
  std::string commands;
  for (int i = 0; i < 20; ++i) commands += "RD T1\r";
  session.Receive(commands, t0);

  std::vector<int64_t> due;
  std::string bytes;
  while (session.NextByteDueUs()) {
    due.push_back(*session.NextByteDueUs());
    std::optional<uint8_t> byte = session.TakeByte(due.back());
    ASSERT_TRUE(byte.has_value());
    bytes += static_cast<char>(*byte);
  }
  std::string expected;
  for (int i = 0; i < 20; ++i) expected += "0,00000,00000\r\n";
  EXPECT_EQ(bytes, expected);
  ASSERT_EQ(due.size(), 300u);
  EXPECT_NEAR(static_cast<double>(due[0] - t0), 6 * kCharUs + 5000 + kCharUs, 2);
  // Summing a rounded character time would be 0.83 us short per character,
  // some 250 us by the last one.
  for (size_t k = 0; k < due.size(); ++k) {
    EXPECT_NEAR(static_cast<double>(due[k] - due[0]), static_cast<double>(k) * kCharUs, 1)
        << "byte " << k;
  }
}

// A host that writes thousands of commands faster than the line takes them,
// whose replies are longer than the commands so that they queue up back to
// back: every command is carried out as written, in order, and every reply
// keeps to the one grid, however long the queues on both sides grow.
TEST(SimPlcSession, ThousandsOfCommandsWrittenAheadAreAnsweredInOrderOnOneGrid) {
  Plc plc;
  for (int t = 0; t < kTimerCount; ++t) {
    plc.Memory().SetTimer(t, {t % 2 == 1, static_cast<uint16_t>(2 * t), static_cast<uint16_t>(t)});
  }
  PlcSession session(plc);
  session.Receive("CR\r", 0);
  session.TakeDue(kFar / 2);
  const int64_t t0 = kFar / 2 + 1000;
  // Two writes: the second, four times as long, once the PLC has carried out
  // most of the first, so that both queues grow long and are emptied from
  // the front while more comes in behind.
  constexpr int kFirst = 5000, kCommands = 25'000;
  std::string writes[2];
  for (int i = 0; i < kCommands; ++i)
    writes[i < kFirst ? 0 : 1] += "RD T" + std::to_string(i % kTimerCount) + "\r";
  session.Receive(writes[0], t0);
  const int64_t second_at = t0 + CharsUs(0.9 * static_cast<double>(writes[0].size()));
  bool second_written = false;

  std::string bytes;
  std::vector<int64_t> due;
  while (session.NextByteDueUs()) {
    if (!second_written && *session.NextByteDueUs() >= second_at) {
      session.Receive(writes[1], second_at);
      second_written = true;
    }
    due.push_back(*session.NextByteDueUs());
    std::optional<uint8_t> byte = session.TakeByte(due.back());
    ASSERT_TRUE(byte.has_value());
    bytes += static_cast<char>(*byte);
  }
  std::string expected;
  for (int i = 0; i < kCommands; ++i) {
    const int t = i % kTimerCount;
    char reply[32];
    std::snprintf(reply, sizeof reply, "%d,%05d,%05d\r\n", t % 2, 2 * t, t);
    expected += reply;
  }
  ASSERT_EQ(bytes, expected);
  for (size_t k = 0; k < due.size(); k += 4999) {
    EXPECT_NEAR(static_cast<double>(due[k] - due[0]), static_cast<double>(k) * kCharUs, 1)
        << "byte " << k;
  }
  // The log has them all, the last command and reply last.
  ASSERT_EQ(session.Log().size(), 2u * (kCommands + 1));
  EXPECT_EQ(session.Log()[session.Log().size() - 2].text,
            "RD T" + std::to_string((kCommands - 1) % kTimerCount));
  EXPECT_EQ(session.Log().back().text + "\r\n", expected.substr(expected.size() - 15));
}

TEST(SimPlcSession, TakeDueHandsOutOnlyWhatIsDue) {
  Plc plc;
  PlcSession session(plc);
  session.Receive("CR\r", 0);
  ASSERT_TRUE(session.NextByteDueUs().has_value());
  const int64_t first = *session.NextByteDueUs();
  // Each run of characters (the command, the reply) rounds down to the
  // microsecond on its own: up to 2 us in all.
  EXPECT_NEAR(static_cast<double>(first), 3 * kCharUs + 5000 + kCharUs, 2);
  const struct {
    int64_t now;
    std::string out;
  } steps[] = {
      {first - 1, ""}, {first, "C"}, {first + CharsUs(2.5), "C\r"}, {first + CharsUs(9), "\n"}};
  for (const auto& s : steps) EXPECT_EQ(Show(session.TakeDue(s.now)), Show(s.out)) << s.now;
}

TEST(SimPlcSession, LogsEachCommandAndReplyWithItsTimes) {
  Plc plc;
  PlcSession session(plc);
  session.Receive("CR\r\n", 0);
  const int64_t later = 50'000;
  session.Receive("RD DM7\r", later);
  session.TakeDue(kFar);
  using D = WireRecord::Direction;
  const int64_t cc_start = CharsUs(3) + 5000;
  const int64_t rd_end = later + CharsUs(7);
  const std::vector<WireRecord> expected = {
      {D::kToPlc, "CR", 0, CharsUs(3)},
      {D::kFromPlc, "CC", cc_start, cc_start + CharsUs(4)},
      {D::kToPlc, "RD DM7", later, rd_end},
      {D::kFromPlc, "00000", rd_end + 5000, rd_end + 5000 + CharsUs(7)},
  };
  ASSERT_EQ(session.Log().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const WireRecord& got = session.Log()[i];
    EXPECT_EQ(got.direction, expected[i].direction) << i;
    EXPECT_EQ(got.text, expected[i].text) << i;
    EXPECT_NEAR(static_cast<double>(got.start_us), static_cast<double>(expected[i].start_us), 1)
        << i;
    EXPECT_NEAR(static_cast<double>(got.end_us), static_cast<double>(expected[i].end_us), 1) << i;
  }
}

TEST(SimPlcSession, LogKeepsOnlyTheLastRecords) {
  Plc plc;
  PlcSession session(plc, LineTiming{}, 3);
  session.Receive("CR\rWR DM1 11\rRD DM1\r", 0);
  session.TakeDue(kFar);
  ASSERT_EQ(session.Log().size(), 3u);
  EXPECT_EQ(session.Log()[0].text, "OK");
  EXPECT_EQ(session.Log()[1].text, "RD DM1");
  EXPECT_EQ(session.Log()[2].text, "00011");
  session.ClearLog();
  EXPECT_TRUE(session.Log().empty());
}

TEST(SimPlcSession, WakesForTheDeviceModelsWakeUps) {
  Plc plc;
  PlcSession session(plc);
  EXPECT_EQ(session.NextWakeUs(), std::nullopt);
  bool ran = false;
  plc.At(777, [&ran](Plc&) { ran = true; });
  EXPECT_EQ(session.NextWakeUs(), 777);
  session.Receive("CR\r", 0);  // its reply is due later than the wake-up
  EXPECT_EQ(session.NextWakeUs(), 777);
  session.AdvanceTo(776);
  EXPECT_FALSE(ran);
  session.AdvanceTo(777);
  EXPECT_TRUE(ran);
  EXPECT_NEAR(static_cast<double>(*session.NextWakeUs()), static_cast<double>(CharsUs(3) + 5000),
              1);
}

TEST(SimPlcSession, CarriesTheCommandOutAtTheEndOfItsScan) {
  // A change the model makes during the scan is seen by the command.
  Plc plc;
  PlcSession session(plc);
  session.Receive("CR\r", 0);
  session.TakeDue(100'000);
  const int64_t t0 = 200'000;
  const int64_t executed = t0 + CharsUs(7) + 5000;
  plc.At(executed - 1, [](Plc& p) { p.Memory().SetDm(8, 8); });
  plc.At(executed + 1, [](Plc& p) { p.Memory().SetDm(8, 9); });
  session.Receive("RD DM8\r", t0);
  EXPECT_EQ(Show(session.TakeDue(kFar)), Show("00008\r\n"));
  EXPECT_EQ(plc.Memory().Dm(8), 9);
}

}  // namespace
}  // namespace pellin::sim
