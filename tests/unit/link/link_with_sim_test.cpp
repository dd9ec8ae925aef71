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
  EXPECT_EQ(KV_LibN::ReadRelay(program, kPort, reg::kReady), "E1");  // before the link is granted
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

TEST_F(LateSim, ALateReplyIsConsumedByTheNextCommandWhichIsNotSent) {
  ASSERT_EQ(KV_LibN::OpenLink(program, kPort), 0);
  EXPECT_EQ(KV_LibN::Transact(program, kPort, "CR"), "");
  clock.Sleep(60);
  EXPECT_EQ(KV_LibN::Transact(program, kPort, "WR DM3 9"), "String in buffer ");
  clock.Sleep(200);
  EXPECT_EQ(KV_LibN::ReadDMValue(program, kPort, 3), 0);  // never sent; this reply is late too
  clock.Sleep(200);
  EXPECT_EQ(KV_LibN::Transact(program, kPort, "WR DM3 9"), "String in buffer ");
}

}  // namespace
}  // namespace pellin::testing
