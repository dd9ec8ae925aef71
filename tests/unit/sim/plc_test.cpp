/*
 * Tests the simulated PLC's command interpreter, its memory map and its device-model hooks. Each
 * test builds a fresh Plc, usually opens the link with CR, then passes command text and a time in
 * microseconds to Execute and compares the reply string. A success answers OK or the value read.
 * E0 means a well-formed command named a device or value out of range. E1 means the command was
 * malformed, or was anything but CR while the link was closed. A model attached with SetDevice
 * hears a scan whenever time moves, then each carried-out command, and can schedule wake-ups with
 * At and After that AdvanceTo runs in time order.
 */
#include "sim/plc.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace pellin::sim {
namespace {

// One command line as the host sends it, without its CR, and the reply the PLC should give,
// without CR LF.
struct Exchange {
  std::string command;
  std::string reply;
};

// A PLC with the link open and something in each kind of memory, so that a
// read shows it reads the device it names.
void Preload(Plc& plc) {
  // The link must be open first: while it is closed, every command but CR is answered E1.
  ASSERT_EQ(plc.Execute("CR", 0), "CC");
  PlcMemory& memory = plc.Memory();
  // DM 9999 and timer 255 are the highest valid numbers. Relay 1915 is the top bit of channel 19,
  // and relay 15 is the top bit of channel 0. A timer's three fields appear in this order in the
  // RD T reply: {true, 321, 500} reads back as 1,00321,00500.
  memory.SetDm(123, 123);
  memory.SetDm(9999, 65535);
  memory.SetDm(5, 4321);
  memory.SetRelay(1915, true);
  memory.SetRelay(15, true);
  memory.SetTimer(7, {true, 321, 500});
  memory.SetTimer(255, {false, 0, 65535});
  memory.SetTimer(0, {false, 1, 2});
}

// Each case gets its own freshly preloaded PLC, so a write in one case never shows in another.
// Numbers may carry leading zeros (DM0123, 0015, 0065535), mnemonics are case-insensitive, and
// exactly one space may separate the fields. The form is checked before the range, so WR DM10000 x
// is E1, not E0.
TEST(SimPlc, AnswersEachCommandOnAFreshPlc) {
  const Exchange cases[] = {
      // the link
      {"CR", "CC"},
      {"CQ", "CF"},
      {"cr", "CC"},
      {"Cq", "CF"},
      // relays
      {"ST 1000", "OK"},
      {"RS 1915", "OK"},
      {"st 0", "OK"},
      {"RD 1915", "1"},
      {"RD 1914", "0"},
      {"RD 1815", "0"},
      {"RD 15", "1"},
      {"RD 0015", "1"},
      {"RD 0", "0"},
      {"ST 9915", "OK"},
      // DM
      {"RD DM123", "00123"},
      {"RD DM0123", "00123"},
      {"rd dm123", "00123"},
      {"RD DM9999", "65535"},
      {"RD DM5", "04321"},
      {"RD DM0", "00000"},
      {"WR DM5 1234", "OK"},
      {"WR DM9999 65535", "OK"},
      {"wr Dm0 0", "OK"},
      {"WR DM5 0065535", "OK"},
      // timers
      {"RD T7", "1,00321,00500"},
      {"rd t7", "1,00321,00500"},
      {"RD T255", "0,00000,65535"},
      {"RD T0", "0,00001,00002"},
      {"RD T1", "0,00000,00000"},
      // out of range: E0
      {"ST 1916", "E0"},
      {"RS 10000", "E0"},
      {"RD 9916", "E0"},
      {"RD 9999", "E0"},
      {"RD 99999999999999999999", "E0"},
      {"RD DM10000", "E0"},
      {"RD T256", "E0"},
      {"WR DM10000 1", "E0"},
      {"WR DM5 65536", "E0"},
      {"WR DM5 99999999999999999999", "E0"},
      // unknown or malformed: E1, the form being checked before the range
      {"", "E1"},
      {"XX", "E1"},
      {"RDDM5", "E1"},
      {"ST", "E1"},
      {"ST 1000 1", "E1"},
      {"ST DM5", "E1"},
      {"RS T5", "E1"},
      {"RD", "E1"},
      {"RD X5", "E1"},
      {"RD DM", "E1"},
      {"RD T", "E1"},
      {"RD -1", "E1"},
      {"RD +5", "E1"},
      {"RD DM-1", "E1"},
      {"RD DM5 1", "E1"},
      {"WR DM5", "E1"},
      {"WR DM5 -1", "E1"},
      {"WR DM5 12a", "E1"},
      {"WR DM5 1 2", "E1"},
      {"WR 1000 1", "E1"},
      {"WR T5 1", "E1"},
      {"WR DM10000 x", "E1"},
      {"RD  DM5", "E1"},
      {" RD DM5", "E1"},
      {"RD DM5 ", "E1"},
      {"RD\tDM5", "E1"},
      {"RD DM5\n", "E1"},
      {"CR 1", "E1"},
      {"CQ 1", "E1"},
  };
  for (const Exchange& c : cases) {
    Plc plc;
    Preload(plc);
    EXPECT_EQ(plc.Execute(c.command, 10), c.reply) << '"' << c.command << '"';
  }
}

// Within a sequence one PLC keeps its state from step to step. The first sequence shows that a
// closed link answers E1 even to an out-of-range command. CQ closes the link again, and CR on an
// open link still answers CC.
TEST(SimPlc, SequencesShowWhatEachCommandChanged) {
  const std::vector<std::vector<Exchange>> sequences = {
      // Nothing but CR while the link is closed; refused commands change nothing.
      {{"RD DM5", "E1"},
       {"RD DM10000", "E1"},
       {"CQ", "E1"},
       {"ST 1000", "E1"},
       {"WR DM5 7", "E1"},
       {"CR", "CC"},
       {"RD 1000", "0"},
       {"RD DM5", "00000"},
       {"CQ", "CF"},
       {"RD 1000", "E1"},
       {"cr", "CC"},
       {"CR", "CC"},
       {"RD DM5", "00000"}},
      // Relays set and reset, each on its own bit.
      {{"CR", "CC"},
       {"ST 1915", "OK"},
       {"RD 1915", "1"},
       {"RD 1914", "0"},
       {"RD 2000", "0"},
       {"ST 1914", "OK"},
       {"RS 1915", "OK"},
       {"RD 1915", "0"},
       {"RD 1914", "1"},
       {"RS 1916", "E0"},
       {"RD 1914", "1"}},
      // DM words written and read back; refused writes keep the old value.
      {{"CR", "CC"},
       {"WR DM5 1234", "OK"},
       {"RD DM5", "01234"},
       {"RD DM6", "00000"},
       {"WR DM5 65536", "E0"},
       {"WR DM5 12x", "E1"},
       {"RD DM5", "01234"},
       {"WR DM5 65535", "OK"},
       {"RD DM5", "65535"},
       {"WR DM9999 7", "OK"},
       {"RD DM9999", "00007"}},
  };
  for (size_t s = 0; s < sequences.size(); ++s) {
    Plc plc;
    int64_t now = 0;
    for (const Exchange& step : sequences[s]) {
      // now += 1000 gives the times 1000, 2000 and so on, so time moves before every command.
      EXPECT_EQ(plc.Execute(step.command, now += 1000), step.reply)
          << "sequence " << s << ": \"" << step.command << '"';
    }
  }
}

// The whole memory is compared with operator== before and after, so a refused command that touched
// any relay, DM word or timer is caught. The list mixes E0 and E1 causes, which is why either
// reply passes.
TEST(SimPlc, RefusedCommandsLeaveMemoryAlone) {
  const char* refused[] = {"ST 1916", "RS 10000", "WR DM5 65536", "WR DM10000 1", "WR DM5 1 2",
                           "ST DM5",  "WR T5 1",  "ST 1000 1",    "WR DM5 65537", "XX 1000"};
  for (const char* command : refused) {
    Plc plc;
    Preload(plc);
    const PlcMemory before = plc.Memory();
    const std::string reply = plc.Execute(command, 10);
    EXPECT_TRUE(reply == "E0" || reply == "E1") << command << " -> " << reply;
    EXPECT_TRUE(plc.Memory() == before) << command;
  }
}

// Relay number ccbb is bit bb of channel cc: 1915 sets 0x8000 in channel 19 and 1900 sets 0x0001,
// giving 0x8001. SetChannel(3, 0x0005) sets bits 0 and 2, so relays 300 and 302 read true.
TEST(SimPlcMemory, RelaysAreBitsOfTheirChannel) {
  PlcMemory memory;
  memory.SetRelay(1915, true);
  memory.SetRelay(1900, true);
  memory.SetRelay(2000, true);
  EXPECT_EQ(memory.Channel(19), 0x8001);
  EXPECT_EQ(memory.Channel(20), 0x0001);
  EXPECT_EQ(memory.Channel(18), 0);
  memory.SetRelay(1915, false);
  EXPECT_EQ(memory.Channel(19), 0x0001);
  memory.SetChannel(3, 0x0005);
  EXPECT_TRUE(memory.Relay(300));
  EXPECT_FALSE(memory.Relay(301));
  EXPECT_TRUE(memory.Relay(302));
  EXPECT_FALSE(memory.Relay(315));
}

// Accessors throw std::out_of_range rather than clamping; the edges are relay 9915, DM 9999, timer
// 255, with channel 100 already out.
TEST(SimPlcMemory, DevicesOutOfRangeThrow) {
  PlcMemory memory;
  EXPECT_THROW(memory.Relay(1916), std::out_of_range);
  EXPECT_THROW(memory.Relay(-1), std::out_of_range);
  EXPECT_THROW(memory.SetRelay(10000, true), std::out_of_range);
  EXPECT_THROW(memory.Channel(100), std::out_of_range);
  EXPECT_THROW(memory.Dm(10000), std::out_of_range);
  EXPECT_THROW(memory.SetDm(-1, 0), std::out_of_range);
  EXPECT_THROW(memory.GetTimer(256), std::out_of_range);
  EXPECT_THROW(memory.SetTimer(-1, {}), std::out_of_range);
  EXPECT_NO_THROW(memory.Relay(9915));
  EXPECT_NO_THROW(memory.Dm(9999));
  EXPECT_NO_THROW(memory.GetTimer(255));
}

// A relay number is valid only for a channel from 0 to 99 times 100, plus a bit from 0 to 15. So
// 16 to 99 fall in the gap after bit 15, 9916 and 10000 lie past the last channel, and negatives
// are never valid.
TEST(SimPlcMemory, RelayNumbersAreChannelTimesHundredPlusBit) {
  const struct {
    int64_t number;
    bool valid;
  } cases[] = {{0, true},     {15, true},     {16, false},   {99, false},
               {100, true},   {1915, true},   {1916, false}, {9915, true},
               {9916, false}, {10000, false}, {-100, false}, {-1, false}};
  for (const auto& c : cases) EXPECT_EQ(IsRelayNumber(c.number), c.valid) << c.number;
}

// A device model that writes down what it hears of.
class RecordingDevice : public DeviceModel {
 public:
  // A scan is recorded with no command, so the order of entries shows a scan heard before the
  // command at the same time.
  struct Heard {
    int64_t at_us;
    std::optional<Command> command;  // none: a scan
    bool operator==(const Heard&) const = default;
  };
  void OnCommand(Plc& plc, const Command& command) override {
    heard.push_back({plc.NowUs(), command});
  }
  void OnScan(Plc& plc) override { heard.push_back({plc.NowUs(), std::nullopt}); }
  std::vector<Heard> heard;
};

// One PLC and one device are kept across the cases, so the link state carries over; the first RD
// is refused because no CR has come yet. A refused command, whether on a closed link or an
// out-of-range write, reaches the model as a scan only. A second Execute at the same time (800)
// brings no new scan.
TEST(SimPlcDevice, HearsEachCarriedOutCommandAfterItsScan) {
  Plc plc;
  RecordingDevice device;
  plc.SetDevice(&device);
  using Op = Command::Op;
  using Heard = RecordingDevice::Heard;
  const struct {
    const char* command;
    int64_t at_us;
    std::vector<Heard> heard;
  } cases[] = {
      {"RD DM5", 100, {{100, std::nullopt}}},  // refused while closed: a scan only
      {"CR", 200, {{200, std::nullopt}, {200, Command{Op::kOpen}}}},
      {"ST 1000", 300, {{300, std::nullopt}, {300, Command{Op::kSetRelay, 1000}}}},
      {"RS 1915", 400, {{400, std::nullopt}, {400, Command{Op::kResetRelay, 1915}}}},
      {"RD 15", 450, {{450, std::nullopt}, {450, Command{Op::kReadRelay, 15}}}},
      {"WR DM9 77", 500, {{500, std::nullopt}, {500, Command{Op::kWriteDm, 9, 77}}}},
      {"RD DM9", 600, {{600, std::nullopt}, {600, Command{Op::kReadDm, 9}}}},
      {"RD T3", 700, {{700, std::nullopt}, {700, Command{Op::kReadTimer, 3}}}},
      {"WR DM9 70000", 800, {{800, std::nullopt}}},
      {"RD DM9", 800, {{800, Command{Op::kReadDm, 9}}}},  // time did not move: no scan
      {"CQ", 900, {{900, std::nullopt}, {900, Command{Op::kClose}}}},
  };
  for (const auto& c : cases) {
    // Cleared per case, so only what this command caused is compared.
    device.heard.clear();
    plc.Execute(c.command, c.at_us);
    EXPECT_EQ(device.heard, c.heard) << c.command;
  }
}

// Wake-ups run in time order, and those due at the same time run in the order they were set (b
// before c at 500). A wake-up may set more. After counts from the current time, so e is due at 950
// and still runs in this advance. f, set for now, runs right after d, and g at 5900 stays pending.
TEST(SimPlcDevice, WakeUpsRunAtTheirOwnMomentInOrder) {
  Plc plc;
  RecordingDevice device;
  plc.SetDevice(&device);
  std::vector<std::string> ran;
  auto note = [&ran](std::string what) {
    return [&ran, what](Plc& p) { ran.push_back(what + "@" + std::to_string(p.NowUs())); };
  };
  plc.At(500, note("b"));
  plc.At(300, note("a"));
  plc.At(500, note("c"));
  plc.At(900, [&](Plc& p) {
    ran.push_back("d@" + std::to_string(p.NowUs()));
    p.After(50, note("e"));      // due before the end of this advance
    p.At(p.NowUs(), note("f"));  // due at once: runs in the same moment
    p.After(5000, note("g"));    // later than this advance
  });
  // This is the earliest pending wake-up, not the first one set.
  EXPECT_EQ(plc.NextWakeUs(), 300);

  plc.AdvanceTo(200);
  EXPECT_TRUE(ran.empty());
  plc.AdvanceTo(1000);
  EXPECT_EQ(ran, (std::vector<std::string>{"a@300", "b@500", "c@500", "d@900", "f@900", "e@950"}));
  // A scan at each moment something ran, and one at the moment advanced to.
  std::vector<int64_t> scans;
  for (const auto& h : device.heard) scans.push_back(h.at_us);
  // There is a scan at 200 as well, because an advance with nothing due still scans at the time it
  // advances to.
  EXPECT_EQ(scans, (std::vector<int64_t>{200, 300, 500, 900, 950, 1000}));
  EXPECT_EQ(plc.NowUs(), 1000);
  EXPECT_EQ(plc.NextWakeUs(), 5900);

  // Time does not go back, and a moment already past means the next scan.
  plc.AdvanceTo(10);
  // An advance to an earlier time leaves the clock where it was.
  EXPECT_EQ(plc.NowUs(), 1000);
  plc.At(20, note("h"));
  // A wake-up set in the past is reported due at the current time and runs at the next advance,
  // seeing the clock at 1000.
  EXPECT_EQ(plc.NextWakeUs(), 1000);
  plc.AdvanceTo(1001);
  EXPECT_EQ(ran.back(), "h@1000");
}

// A model of the kind the plate store will be: setting a relay starts a
// move that ends later with a result in DM and the relay reset.
class MoveDevice : public DeviceModel {
 public:
  // This reacts to ST 1000 only. DM 10 goes to 1 at once; 2000 us later a wake-up sets DM 10 to 2
  // and resets relay 1000.
  void OnCommand(Plc& plc, const Command& command) override {
    if (command.op == Command::Op::kSetRelay && command.number == 1000) {
      plc.Memory().SetDm(10, 1);  // busy
      plc.After(2000, [](Plc& p) {
        p.Memory().SetDm(10, 2);  // done
        p.Memory().SetRelay(1000, false);
      });
    }
  }
};

// The ST at 1000 makes the move end at 3000. At 2999 the relay still reads 1. At 3000 DM 10
// already reads 2, because the wake-up runs before the command given at that same time.
TEST(SimPlcDevice, AModelReactsToCommandsAndChangesMemoryLater) {
  Plc plc;
  MoveDevice device;
  plc.SetDevice(&device);
  const struct {
    int64_t at_us;
    const char* command;
    const char* reply;
  } steps[] = {
      {0, "CR", "CC"},         {100, "RD DM10", "00000"},
      {1000, "ST 1000", "OK"}, {1100, "RD DM10", "00001"},
      {2999, "RD 1000", "1"},  {3000, "RD DM10", "00002"},
      {3001, "RD 1000", "0"},
  };
  for (const auto& s : steps) EXPECT_EQ(plc.Execute(s.command, s.at_us), s.reply) << s.at_us;
}

}  // namespace
}  // namespace pellin::sim
