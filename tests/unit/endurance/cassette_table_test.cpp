// The cassette table and the addressing of cassettes, against the PLC's
// memory; and the balanced slot choice.
#include "endurance/cassette_table.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "link/registers.h"
#include "support/shell_fixture.h"

namespace pellin::testing {
namespace {

// Each test writes the PLC memory with Store and then runs LoadCassetteTable. The tests check the
// commands sent, the table built in the program and the rows printed.
class CassetteTableTest : public ProgramFixture<EnduranceState> {
 protected:
  void SetUp() override {
    OpenLink();
    program.console.MoveCursor(1, 2);
  }
  // P positions of L levels by default, firmware F, table words as given.
  void Store(uint16_t firmware, uint16_t positions, uint16_t levels,
             const std::map<int, uint16_t>& words = {}) {
    // Every table word first gets the global level count, and then the words given override single
    // positions.
    program.device.positionCount = positions;
    program.device.levelCount = levels;
    SetDm(reg::kFirmwareNumber, firmware);
    for (int i = 1; i <= positions; ++i) SetDm(reg::kCassetteTableBase + i, levels);
    for (const auto& [position, word] : words) SetDm(reg::kCassetteTableBase + position, word);
  }
  // Keeps the reads of single table words, such as "RD DM251", and drops the bare "RD DM25".
  std::vector<std::string> TableReads() const {
    std::vector<std::string> reads;
    for (const std::string& c : Commands()) {
      if (c.starts_with("RD DM25") && c != "RD DM25") reads.push_back(c);
    }
    return reads;
  }
};

TEST_F(CassetteTableTest, OlderFirmwareHasNoTableAndEveryCassetteTheGlobalLevels) {
  // Firmware 7103 reads no table, so the 9 stored for cassette 2 is never seen. Four cassettes of
  // 6 levels give 24 plates.
  Store(7103, 4, 6, {{2, 9}});
  LoadCassetteTable(program);
  EXPECT_TRUE(TableReads().empty());
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(program.cassettes.levels[static_cast<size_t>(i)], 6) << i;
  EXPECT_EQ(program.cassettes.plateCount, 24);
  EXPECT_EQ(program.cassettes.positionCount, 4);
  EXPECT_EQ(screen.Row(2), "Plates 24");
  EXPECT_EQ(program.testFirmware, 7103);
}

TEST_F(CassetteTableTest, TheTableGivesEachCassetteTheLowByteOfItsWord) {
  // Cassettes of 6, 6 and 8 levels give 20 plates.
  Store(7104, 3, 6, {{3, 520}});  // 0x0208: eight levels; the high byte is not ours
  LoadCassetteTable(program);
  EXPECT_EQ(TableReads(), (std::vector<std::string>{"RD DM251", "RD DM252", "RD DM253"}));
  EXPECT_EQ(program.cassettes.levels[3], 8);
  EXPECT_EQ(program.cassettes.plateCount, 20);
  EXPECT_EQ(screen.Row(1), " 1 6");
  EXPECT_EQ(screen.Row(3), " 3 8");
  EXPECT_EQ(screen.Row(5), "Plates 20");
}

TEST_F(CassetteTableTest, AnImplausibleWordIsReportedAndRepairedOnlyWhenTheOperatorSaysSo) {
  struct Case {
    uint16_t word;
    const char* key;
    int32_t levels;
    bool repaired;
  };
  // The answer, once the question is on the screen.
  std::string key;
  // The queued answer is typed once, the first time a [Y/N] question is on the screen. Clearing it
  // stops it from being typed again on later waits.
  clock.OnWait([&] {
    if (!key.empty() && screen.Shows("[Y/N]")) {
      screen.Type(key);
      key.clear();
    }
  });
  for (const Case& c : {Case{0, "Y", 6, true}, Case{128, "y", 6, true}, Case{128, "N", 128, false},
                        Case{255, "n", 255, false}}) {
    SCOPED_TRACE(c.word);
    session.ClearLog();
    program.console.ClearWindow();
    // The log and the window are cleared first, so the count of writes and the screen check see
    // this case only.
    Store(7104, 2, 6, {{2, c.word}});
    key = c.key;
    LoadCassetteTable(program);
    EXPECT_EQ(program.cassettes.levels[2], c.levels);
    // Y and y write the repaired 6 back to the word of position 2. N and n leave the word as it
    // was, and the implausible count is used.
    EXPECT_EQ(Count("WR DM252 6"), c.repaired ? 1u : 0u);
    EXPECT_TRUE(
        screen.Shows("Warning! Cass.-Table not initialized? Levels=" + std::to_string(c.word) +
                     ". Set to type 0/6? [Y/N] 2 " + std::to_string(c.levels)))
        << screen.Screen();
  }
}

TEST_F(CassetteTableTest, AddressingNamesTheCassetteByItselfOrByMinusItsNumber) {
  struct Case {
    uint16_t firmware;
    bool lookUp;
    int32_t cassette, position, levels;
  };
  // Position 3's table word is 11, which shows whether the levels come from the table or from the
  // global count.
  Store(7104, 10, 6, {{3, 11}});
  LoadCassetteTable(program);
  for (const Case& c :
       {Case{7104, false, 3, 3, 6}, Case{7104, true, 3, -3, 11}, Case{7104, true, 1, -1, 6},
        Case{7104, true, 10, -10, 6}, Case{7103, true, 3, 3, 6}}) {
    program.testFirmware = c.firmware;
    program.options.lookUpAddressing = c.lookUp;
    const CassetteAddress address = AddressCassette(program, c.cassette);
    EXPECT_EQ(address.position, c.position) << c.firmware << c.lookUp << c.cassette;
    EXPECT_EQ(address.levels, c.levels) << c.firmware << c.lookUp << c.cassette;
    // On the wire the negative number is its 16-bit two's complement.
    if (c.position < 0) {
      // For example, cassette 3 is sent as 65533.
      EXPECT_EQ(static_cast<uint16_t>(c.position), 65536 - c.cassette);
    }
  }
}

TEST_F(CassetteTableTest, EverySweepServesEverySlotOnce) {
  // The twelve slots mean that 72 choices make six sweeps.
  Store(7104, 4, 3, {{2, 1}, {4, 5}});  // 3 + 1 + 3 + 5 slots
  LoadCassetteTable(program);
  std::vector<std::pair<int, int>> served;
  for (int i = 0; i < 6 * 12; ++i) {
    const Slot slot = ChooseSlot(program, 0);
    EXPECT_GE(slot.level, 1);
    EXPECT_LE(slot.level, program.cassettes.levels[static_cast<size_t>(slot.position)]);
    // The choice that finds every slot served opens the next sweep.
    EXPECT_EQ(program.cassettes.sweep, static_cast<uint32_t>(i / 12)) << i;
    served.push_back({slot.position, slot.level});
  }
  for (size_t sweep = 0; sweep < 6; ++sweep) {
    const std::set<std::pair<int, int>> slots(served.begin() + static_cast<long>(sweep * 12),
                                              served.begin() + static_cast<long>(sweep * 12 + 12));
    EXPECT_EQ(slots.size(), 12u) << "sweep " << sweep;
  }
}

TEST_F(CassetteTableTest, CarSelectionChoosesOddOrEvenPositionsOnly) {
  // Selection 2 keeps odd positions and 3 keeps even ones. Of 6 positions of 2 levels, either
  // leaves three positions and six slots, so 18 choices serve each slot three times.
  for (const uint16_t selection : {uint16_t{2}, uint16_t{3}}) {
    Store(7104, 6, 2);
    LoadCassetteTable(program);
    std::map<std::pair<int, int>, int> served;
    for (int i = 0; i < 18; ++i) {
      const Slot slot = ChooseSlot(program, selection);
      EXPECT_EQ(slot.position % 2, selection == 2 ? 1 : 0) << slot.position;
      ++served[{slot.position, slot.level}];
    }
    // Six slots of the chosen carousel, each served once in every sweep.
    EXPECT_EQ(served.size(), 6u);
    for (const auto& [slot, times] : served)
      EXPECT_EQ(times, 3) << slot.first << "." << slot.second;
  }
}

TEST_F(CassetteTableTest, ACarouselTheStoreDoesNotHaveIsNoReasonToWaitForever) {
  Store(7104, 1, 4);
  LoadCassetteTable(program);
  // A single position has no even carousel, so selection 3 still returns position 1 and the loop
  // ends.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ChooseSlot(program, 3).position, 1);
}

}  // namespace
}  // namespace pellin::testing
