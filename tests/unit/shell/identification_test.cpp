/*
 * Checks how a model name is built from a store's facts and how IdentifyDevice gathers those facts
 * over the simulated line. A table drives ModelDesignation directly. The fixture tests load DM
 * words and relays into the simulated PLC and then check the name, the seven numbers shown down
 * the screen, the exact order of reads and the choice of status format. A parameterized case
 * repeats the identification against a PLC that scans slowly.
 */
#include "shell/identification.h"

#include <gtest/gtest.h>

#include "support/shell_fixture.h"

namespace pellin::testing {
namespace {

TEST(ModelDesignationTest, Table) {
  struct Case {
    uint16_t positions, levels, pitch;
    bool first;
    bool r3000, r3001, r3002, r3003;
    uint16_t dm22;
    const char* name;
  };
  // The rows show the rules at work. Names start "PL" on the first product line and "QM"
  // otherwise. Relays and the DM22 value show only in a first-line suffix: the QMX40 row has every
  // relay set and has no suffix. The height limit depends on the position count: 2 positions at H
  // = 20000 keep 44, while 10 positions at H = 20000 already give 500.
  const Case cases[] = {
      {2, 15, 1000, true, false, true, false, false, 500, "PLN44-IC/HRBT"},
      {2, 20, 1000, true, false, true, false, false, 500, "PLN44-IC/HRBT"},  // H = 20000
      {2, 21, 1000, true, true, false, false, true, 500, "PLN40-DFBT"},
      {2, 21, 1000, false, true, true, true, true, 500, "QMX40"},
      {2, 10, 1000, false, false, false, false, false, 0, "QMX44"},
      {5, 10, 100, true, true, false, false, false, 10001, "PLN110-DCSA"},
      {5, 10, 100, false, false, false, false, false, 0, "QM?-"},
      {9, 10, 100, false, false, false, false, false, 0, "QMXX200"},
      {9, 10, 100, true, false, false, true, false, 10000, "PLN200-HCBT"},  // 10000 is not above
      {10, 19, 1000, true, false, false, false, false, 0, "PLN220-??BT"},
      {10, 20, 1000, true, false, false, false, false, 0, "PLN500-??BT"},  // H = 20000
      {10, 20, 1000, false, false, false, false, false, 0, "QMX500"},
      {10, 1, 1000, false, false, false, false, false, 0, "QMX220"},
      {11, 1, 1, true, false, false, false, false, 0, "PLR240-??BT"},
      {11, 1, 1, false, false, false, false, false, 0, "QMR240"},
      {20, 1, 1, true, false, false, false, false, 0, "PLN1000-??BT"},
      {40, 1, 1, false, false, false, false, false, 0, "QMX1000"},
      {41, 1, 1, true, false, false, false, false, 0, "PLV??BT"},
      {44, 1, 1, false, false, false, false, false, 0, "QMV"},
      {0, 0, 0, true, false, false, false, false, 0, "PL?-??BT"},
      {0, 0, 0, false, false, false, false, false, 0, "QM?-"},
      {2, 65535, 65535, true, false, false, false, false, 0, "PLN40-??BT"},  // no 16-bit overflow
  };
  for (const Case& c : cases) {
    ModelFacts f;
    f.positionCount = c.positions;
    f.levelCount = c.levels;
    f.levelPitch = c.pitch;
    f.firstProductLine = c.first;
    f.relay3000 = c.r3000;
    f.relay3001 = c.r3001;
    f.relay3002 = c.r3002;
    f.relay3003 = c.r3003;
    f.suffixValue = c.dm22;
    // The streamed counts name the failing row, since several rows share a name.
    EXPECT_EQ(ModelDesignation(f), c.name) << c.positions << "/" << c.levels << "/" << c.pitch;
  }
}

using Identification = ShellFixture;

TEST_F(Identification, ShowsSevenNumbersInOrderAndReadsTheRelays) {
  // These values, with relay 3001, give the facts of the table's first row, so the expected name
  // is the same.
  for (auto [dm, value] :
       {std::pair{109, 1234}, {108, 6}, {107, 2}, {29, 2}, {25, 15}, {22, 500}, {23, 1000}}) {
    SetDm(dm, static_cast<uint16_t>(value));
  }
  SetRelay(3001, true);
  OpenLink();
  console().MoveCursor(1, 1);
  EXPECT_EQ(IdentifyDevice(program, 255), "PLN44-IC/HRBT");
  for (int row = 0; row < 7; ++row) {
    EXPECT_EQ(screen.Row(row), (std::vector<std::string>{"1234", "6", "2", "2", "15", "500",
                                                         "1000"}[static_cast<size_t>(row)]));
  }
  EXPECT_EQ(screen.Row(7), "");
  EXPECT_FALSE(program.device.ExtendedStatus);  // firmware 6
  // RD 3011 comes between DM25 and DM22, and the relay reads end with RD 3001, the relay set here.
  EXPECT_EQ(Commands(),
            (std::vector<std::string>{"RD DM109", "RD DM108", "RD DM107", "RD DM29", "RD DM25",
                                      "RD 3011", "RD DM22", "RD DM23", "RD 3000", "RD 3001"}));
  // A second pass on the same fixture: DM108 becomes 7, and the log is cleared so that Count sees
  // only this pass.
  SetDm(108, 7);
  SetRelay(3011, true);  // the second product line: no climate relays
  session.ClearLog();
  EXPECT_EQ(IdentifyDevice(program, 3), "QMX");
  EXPECT_TRUE(program.device.ExtendedStatus);
  EXPECT_EQ(Count("RD 3000"), 0u);
}

// A PLC whose scan is slow: the first request's grant comes after its
// window, the line proves itself in step and learns the PLC's pace, and
// every number is its own register's, none shifted by one.
class SlowIdentification : public ShellFixture, public ::testing::WithParamInterface<int64_t> {};

TEST_P(SlowIdentification, ShowsEveryNumberAgainstItsOwnRegister) {
  // The session is rebuilt in place on a line whose third timing field is the scan delay in
  // microseconds: the 150 parameter gives 150000.
  session.~PlcSession();
  new (&session) sim::PlcSession(plc, sim::LineTiming{9600, 11, GetParam() * 1000});
  for (auto [dm, value] :
       {std::pair{109, 1234}, {108, 6}, {107, 2}, {29, 2}, {25, 15}, {22, 500}, {23, 1000}}) {
    SetDm(dm, static_cast<uint16_t>(value));
  }
  SetRelay(3001, true);
  // The link is opened through KV_LibN itself, and the first request must still be answered "CC"
  // on a line that grants late.
  ASSERT_EQ(KV_LibN::OpenLink(program, kPort), 0);
  EXPECT_EQ(KV_LibN::CommRequest(program, kPort), "CC");
  console().MoveCursor(1, 1);
  EXPECT_EQ(IdentifyDevice(program, 255), "PLN44-IC/HRBT");
  EXPECT_TRUE(program.device.identified);
  for (int row = 0; row < 7; ++row) {
    EXPECT_EQ(screen.Row(row), (std::vector<std::string>{"1234", "6", "2", "2", "15", "500",
                                                         "1000"}[static_cast<size_t>(row)]));
  }
}

INSTANTIATE_TEST_SUITE_P(ScanDelayMs, SlowIdentification, ::testing::Values(150, 300));

}  // namespace
}  // namespace pellin::testing
