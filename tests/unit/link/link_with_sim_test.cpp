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

// A PLC whose scan is slow (a busy program): its first reply comes after
// the first command's window. From then on the line proves itself in step
// and the window grows to this PLC's latency: every later command gets its
// own reply, none is handed an earlier command's.
class SlowSim : public LinkWithSim, public ::testing::WithParamInterface<int64_t> {
 protected:
  SlowSim() : LinkWithSim(GetParam() * 1000) {}
};

TEST_P(SlowSim, TheWindowGrowsToTheLatencyAndNoReplyIsTakenForAnothers) {
  ASSERT_EQ(KV_LibN::OpenLink(program, kPort), 0);
  EXPECT_EQ(KV_LibN::Transact(program, kPort, "CR"), "");  // too slow for 52 ms
  EXPECT_EQ(KV_LibN::WriteDM(program, kPort, 3, 9), "OK");
  EXPECT_EQ(KV_LibN::ReadDM(program, kPort, 3), "00009");
  EXPECT_EQ(KV_LibN::WriteDM(program, kPort, 4, 7), "OK");
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(KV_LibN::ReadDM(program, kPort, 4), "00007") << i;
    EXPECT_EQ(KV_LibN::ReadRelay(program, kPort, reg::kReady), "0") << i;
    EXPECT_EQ(KV_LibN::ReadDM(program, kPort, 3), "00009") << i;
  }
  EXPECT_EQ(program.line.noReplies, 1u);
  EXPECT_EQ(program.line.proofs, 1u);
  EXPECT_GT(KV_LibN::ReplyWindowMs(program, kPort), GetParam());
  EXPECT_LE(KV_LibN::ReplyWindowMs(program, kPort), KV_LibN::kLongestReplyWindowMs);
}

INSTANTIATE_TEST_SUITE_P(ScanDelayMs, SlowSim, ::testing::Values(80, 150, 300, 600));

}  // namespace
}  // namespace pellin::testing
