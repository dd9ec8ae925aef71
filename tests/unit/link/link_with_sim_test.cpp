// The command link against the simulated PLC under the virtual clock.
#include <gtest/gtest.h>

#include "console/keyboard.h"
#include "link/kv_link.h"
#include "link/registers.h"
#include "sim/plc.h"
#include "sim/plc_session.h"
#include "support/console_fixture.h"
#include "support/sim_serial.h"

namespace pellin::testing {
namespace {

constexpr uint16_t kPort = 1;

class LinkWithSim : public ConsoleFixture {
 protected:
  explicit LinkWithSim(int64_t scan_delay_us = 5000)
      : session(plc, sim::LineTiming{9600, 11, scan_delay_us}) {
    program.ports.factory = [this](uint16_t) {
      return std::make_unique<SimSerial>(clock, session);
    };
  }
  sim::Plc plc;
  sim::PlcSession session;
};

TEST_F(LinkWithSim, HandshakeAndWords) {
  ASSERT_EQ(KV_LibN::OpenLink(program, kPort), 0);
  // Before the link is granted: shown as it came, but no relay's reply.
  EXPECT_EQ(KV_LibN::Transact(program, kPort, "RD 1915"), "E1");
  EXPECT_EQ(KV_LibN::ReadRelay(program, kPort, reg::kReady), "");
  EXPECT_EQ(KV_LibN::CommRequest(program, kPort), "CC");
  EXPECT_EQ(KV_LibN::WriteDM(program, kPort, reg::kAccessLevel, 1234), "OK");
  EXPECT_EQ(KV_LibN::ReadDM(program, kPort, reg::kAccessLevel), "01234");
  EXPECT_EQ(KV_LibN::ReadDMValue(program, kPort, reg::kAccessLevel), 1234);
  EXPECT_EQ(KV_LibN::Transact(program, kPort, "WR DM7 -1"), "OK");
  EXPECT_EQ(KV_LibN::ReadDMValue(program, kPort, 7), 65535);
  EXPECT_EQ(KV_LibN::SetRelay(program, kPort, reg::kReady), "OK");
  EXPECT_EQ(KV_LibN::ReadRelay(program, kPort, reg::kReady), "1");
  EXPECT_EQ(KV_LibN::ReadTimer(program, kPort, reg::kRotationTimer), "0");
  EXPECT_EQ(KV_LibN::CommQuit(program, kPort), "CF");
}

TEST_F(LinkWithSim, ATransactionTakesTheLinesTimeAndNoMore) {
  ASSERT_EQ(KV_LibN::OpenLink(program, kPort), 0);
  KV_LibN::CommRequest(program, kPort);
  const int64_t start = clock.MonotonicMs();
  EXPECT_EQ(KV_LibN::ReadRelay(program, kPort, reg::kReady), "0");
  // "RD 1915" CR: 8 characters out, the scan, "0" CR LF: 3 characters back.
  const double line_ms = 11 * 11 / 9.6 + 5;
  EXPECT_GE(static_cast<double>(clock.MonotonicMs() - start), line_ms);
  EXPECT_LE(static_cast<double>(clock.MonotonicMs() - start), line_ms + 2);
}

class LateSim : public LinkWithSim {
 protected:
  LateSim() : LinkWithSim(80'000) {}  // the PLC answers after the poll window
};

TEST_F(LateSim, NoCommandIsHandedAnEarlierCommandsLateReply) {
  ASSERT_EQ(KV_LibN::OpenLink(program, kPort), 0);
  EXPECT_EQ(KV_LibN::Transact(program, kPort, "CR"), "");
  EXPECT_EQ(KV_LibN::WriteDM(program, kPort, 3, 9), "");
  EXPECT_EQ(KV_LibN::ReadDM(program, kPort, 3), "");
  EXPECT_EQ(KV_LibN::ReadRelay(program, kPort, reg::kReady), "");
  // Every command went out, each after the line had settled, and each late
  // reply was thrown away, never handed to the command after it.
  std::vector<std::string> sent;
  for (const sim::WireRecord& r : session.Log()) {
    if (r.direction == sim::WireRecord::Direction::kToPlc) sent.push_back(r.text);
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"CR", "WR DM3 9", "RD DM3"}));  // the last on its way
  EXPECT_EQ(program.line.noReplies, 4u);
  EXPECT_EQ(program.line.bytesDiscarded, std::string("CC\r\nOK\r\n00009\r\n").size());
}

}  // namespace
}  // namespace pellin::testing
