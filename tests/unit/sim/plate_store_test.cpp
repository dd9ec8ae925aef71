// The plate store driven through its command set, as a host would drive it.
#include "sim/plate_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "sim/plc_session.h"
#include "sim/profiles.h"
#include "sim/random.h"
#include "sim/scripted_host.h"

namespace pellin::sim {
namespace {

// Register numbers as the host sees them; written out here rather than taken
// from the store, so that a store wired to the wrong number fails.
constexpr int kReady = 1915, kPlateReady = 1815, kErrorFlag = 1814, kShovel = 1812, kStation = 1813,
              kCarouselActive = 1801, kSystemReset = 1900, kEndAccess = 1903;
constexpr int kLoad = 1904, kUnload = 1905, kShovelToStation = 1906, kStationToShovel = 1907,
              kPick = 1908, kPlace = 1909;

const Profile& Named(const char* name) { return *FindProfile(name); }

// A store, its PLC and a host on the line, all in simulated time.
struct Rig {
  // Members are built in their declaration order, not the order of this list, so plc comes first
  // and already exists when store and session are handed it; session exists before host takes it.
  // By default a rig uses the default profile, the one-plate layout and seed 1.
  explicit Rig(const Profile& profile = DefaultProfile(), PlateLayout layout = PlateLayout::kOne,
               uint64_t seed = 1)
      : store(plc, profile, seed, layout), session(plc), host(session) {
    // Each rig checks one round trip over the line before a test goes on, so every test starts
    // with session and PLC already answering.
    EXPECT_EQ(host.Ask("CR"), "CC");
  }
  // Declared first because store and session both take it in their constructors.
  Plc plc;
  PlateStore store;
  PlcSession session;
  // The host reaches the store only through the session, as a real host would over the line.
  ScriptedHost host;
};

// Gives the 16-bit word of minus the cassette number, which the tests write to DM0 to address a
// cassette by the table. For example, 3 gives 65533, which is -3 read as a signed word, and 1
// gives 65535, the value quoted in the refusal text for old firmware.
uint16_t Negative(int cassette) { return static_cast<uint16_t>(65536 - cassette); }

// Joins every violation's text, one per line. An empty result means no violation, and EXPECT_EQ
// against "" then prints every text when it fails.
std::string Violations(const PlateStore& store) {
  std::string all;
  for (const Violation& v : store.Violations()) all += v.text + "\n";
  return all;
}

// Each case fills an empty slot with one procedure and empties it with the other. The plate map,
// the carrier relays and the error state must then be back where the layout started.
TEST(SimPlateStore, LoadThenUnloadOfTheSameSlotLeavesTheStoreAsItWas) {
  const struct {
    const char* what;
    const char* profile;
    PlateLayout layout;
    int target;  // DM0 as written
    int position, level;
    int in, out;  // the procedure that fills the slot, and the one that empties it
  } cases[] = {
      {"load and unload, cassette named", "standard", PlateLayout::kTransferStation, 3, 3, 7, kLoad,
       kUnload},
      {"load and unload, by the table", "standard", PlateLayout::kTransferStation, Negative(3), 3,
       7, kLoad, kUnload},
      {"right carousel, top level", "twin", PlateLayout::kTransferStation, 8, 8, 12, kLoad,
       kUnload},
      {"old firmware, last slot", "old", PlateLayout::kTransferStation, 9, 9, 15, kLoad, kUnload},
      {"place and pick, short cassette by the table", "mixed", PlateLayout::kShovel, Negative(2), 2,
       11, kPlace, kPick},
      {"big carousel, far position", "big", PlateLayout::kShovel, 44, 44, 8, kPlace, kPick},
  };
  // A fresh Rig per case, so no plate, counter or violation carries over from one case to the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(Named(c.profile), c.layout);
    const PlateMap before = rig.store.Plates();
    // The slot must start empty, or the filling procedure would be refused instead of tested.
    ASSERT_FALSE(rig.store.Slot(c.position, c.level));

    ASSERT_TRUE(rig.host.Access(c.target, c.level, c.in));
    EXPECT_TRUE(rig.store.Slot(c.position, c.level)) << "the plate went in";
    // After filling the slot, neither carrier holds a plate, and the plate count is unchanged, so
    // the plate moved rather than appeared.
    EXPECT_FALSE(rig.host.Relay(kShovel));
    EXPECT_FALSE(rig.host.Relay(kStation));
    EXPECT_EQ(rig.store.Plates().Count(), before.Count());

    ASSERT_TRUE(rig.host.Access(c.target, c.level, c.out));
    EXPECT_EQ(rig.store.Plates(), before);
    // With the transfer-station layout the station relay comes back on; with the shovel layout the
    // shovel relay does.
    EXPECT_EQ(rig.host.Relay(kShovel), before.shovel);
    EXPECT_EQ(rig.host.Relay(kStation), before.transfer_station);
    EXPECT_EQ(Violations(rig.store), "");
    EXPECT_FALSE(rig.host.Relay(kErrorFlag));
    // The low byte of DM200 holds the latest error number, and it stays after a successful access.
    // So 0 here shows that no refusal happened anywhere in the case.
    EXPECT_EQ(rig.host.Dm(200) & 0xFF, 0);
  }
}

// Each case sets up a state in which the procedure cannot run. The store must refuse it, leave the
// plates alone, record exactly one violation and raise the error flag, the error number and one
// counter.
TEST(SimPlateStore, ImpossibleProceduresAreRefusedAndRecorded) {
  const struct {
    const char* what;
    const char* profile;
    // Null means nothing is added to the one plate of the default layout, which sits in cassette
    // 1, level 1.
    std::function<void(PlateStore&)> arrange;  // on top of one plate in 1/1
    int target, level, relay;
    int error;
    const char* text;
    int counter;  // the error counter that counts it
  } cases[] = {
      {"pick from an empty slot", "standard", nullptr, 2, 3, kPick, PlateStore::kErrorSlotEmpty,
       "Pick at position 2, level 3: the slot is empty", 211},
      {"place into a full slot", "standard", [](PlateStore& s) { s.SetShovel(true); }, 1, 1, kPlace,
       PlateStore::kErrorSlotFull, "the slot is full", 212},
      {"place with nothing on the shovel", "standard", nullptr, 4, 4, kPlace,
       PlateStore::kErrorShovelEmpty, "no plate on the shovel", 213},
      {"pick onto a full shovel", "standard", [](PlateStore& s) { s.SetShovel(true); }, 1, 1, kPick,
       PlateStore::kErrorShovelFull, "a plate is already on the shovel", 213},
      {"load with an empty transfer station", "standard", nullptr, 5, 2, kLoad,
       PlateStore::kErrorStationEmpty, "no plate at the transfer station", 214},
      {"unload onto a full transfer station", "standard",
       [](PlateStore& s) { s.SetTransferStation(true); }, 1, 1, kUnload,
       PlateStore::kErrorStationFull, "a plate is already at the transfer station", 214},
      {"shovel to station with an empty shovel", "standard", nullptr, 1, 1, kShovelToStation,
       PlateStore::kErrorShovelEmpty, "no plate on the shovel", 213},
      {"station to a full shovel", "standard",
       [](PlateStore& s) {
         // Both carriers are loaded so that the full shovel is the only reason to refuse, not an
         // empty station.
         s.SetShovel(true);
         s.SetTransferStation(true);
       },
       1, 1, kStationToShovel, PlateStore::kErrorShovelFull, "a plate is already on the shovel",
       213},
      {"a level beyond the cassette", "standard", [](PlateStore& s) { s.SetShovel(true); }, 1, 23,
       kPlace, PlateStore::kErrorNoSuchLevel, "no such level", 215},
      {"level 0", "standard", nullptr, 1, 0, kPick, PlateStore::kErrorNoSuchLevel, "no such level",
       215},
      {"a level the table denies", "mixed", [](PlateStore& s) { s.SetShovel(true); }, Negative(2),
       12, kPlace, PlateStore::kErrorNoSuchLevel, "DM252 says 11", 215},
      {"a cassette beyond the carousel", "standard", nullptr, 11, 1, kPick,
       PlateStore::kErrorNoSuchCassette, "DM0 11: no such cassette", 216},
      {"the table on firmware without one", "old", nullptr, Negative(1), 1, kPick,
       PlateStore::kErrorNoSuchCassette, "DM0 65535: no such cassette", 216},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // No layout is given, so every case starts from the one-plate layout that the arrange
    // functions build on.
    Rig rig(Named(c.profile));
    if (c.arrange) c.arrange(rig.store);
    const PlateMap before = rig.store.Plates();
    // Read before the access so that the counter can be checked to rise by exactly one.
    const int counter_before = rig.host.Dm(c.counter);
    ASSERT_FALSE(rig.host.Relay(kErrorFlag));

    // Ready returns, promptly, after the refusal.
    ASSERT_TRUE(rig.host.Access(c.target, c.level, c.relay, 2'000'000));
    // A refusal moves no plate; the whole map is compared with the copy taken before.
    EXPECT_EQ(rig.store.Plates(), before);
    // The stream shows all recorded texts if the count is off.
    ASSERT_EQ(rig.store.Violations().size(), 1u) << Violations(rig.store);
    EXPECT_EQ(rig.store.Violations()[0].error, c.error);
    EXPECT_EQ(rig.store.Violations()[0].relay, c.relay);
    // The expected text is matched as a substring, so a case need only give its distinguishing
    // part, such as "the slot is full".
    EXPECT_NE(rig.store.Violations()[0].text.find(c.text), std::string::npos)
        << rig.store.Violations()[0].text;
    EXPECT_TRUE(rig.host.Relay(kErrorFlag));
    EXPECT_EQ(rig.host.Dm(200) & 0xFF, c.error);
    // Several errors share a counter; for example 213 counts both an empty and a full shovel, so
    // each case checks only its own rise of one.
    EXPECT_EQ(rig.host.Dm(c.counter), counter_before + 1);
  }
}

// The flag follows the latest access, while the error number in DM200 keeps the last refusal even
// after a later access succeeds.
TEST(SimPlateStore, TheErrorFlagSpeaksOfTheLatestAccessAndTheNumberStays) {
  Rig rig;
  // Cassette 2, level 2 is empty in the one-plate layout, so this pick is refused.
  ASSERT_TRUE(rig.host.Access(2, 2, kPick));  // an empty slot: refused
  ASSERT_TRUE(rig.host.Relay(kErrorFlag));
  ASSERT_EQ(rig.host.Dm(200) & 0xFF, PlateStore::kErrorSlotEmpty);
  // Puts a plate straight into the store, with no procedure, so that the next pick can succeed.
  rig.store.SetSlot(2, 3, true);
  ASSERT_TRUE(rig.host.Access(2, 3, kPick));  // done
  EXPECT_FALSE(rig.host.Relay(kErrorFlag));
  EXPECT_EQ(rig.host.Dm(200) & 0xFF, PlateStore::kErrorSlotEmpty);
  // The successful pick adds no violation to the first one.
  EXPECT_EQ(rig.store.Violations().size(), 1u);
}

TEST(SimPlateStore, SystemResetClearsTheErrorAndTheStoreGoesOn) {
  Rig rig;
  ASSERT_TRUE(rig.host.Access(2, 2, kPick));
  ASSERT_TRUE(rig.host.Relay(kErrorFlag));
  // DM219 is expected to rise by one per system reset.
  const int resets = rig.host.Dm(219);

  // Ready drops at once when the reset begins, and bit 12 of DM204 is set while it lasts.
  rig.host.Set(kSystemReset);
  EXPECT_FALSE(rig.host.Relay(kReady));
  EXPECT_NE(rig.host.Dm(204) & (1 << 12), 0) << "System Init while resetting";
  ASSERT_TRUE(rig.host.WaitReady(100'000, 5'000'000));
  EXPECT_FALSE(rig.host.Relay(kErrorFlag));
  // The whole of DM200 is cleared, not just its low byte, unlike after a successful access, which
  // keeps the number.
  EXPECT_EQ(rig.host.Dm(200), 0);
  EXPECT_EQ(rig.host.Dm(219), resets + 1);

  // A reset in the middle of an access leaves every plate somewhere.
  rig.host.Write(0, 1);
  rig.host.Write(5, 1);
  rig.host.Set(kUnload);
  rig.host.Sleep(2'500'000);  // the plate is on the shovel by now
  rig.host.Set(kSystemReset);
  ASSERT_TRUE(rig.host.WaitReady(100'000, 5'000'000));
  // The plate from 1/1 is neither lost nor doubled: it stays on the shovel. The only violation is
  // still the pick refused earlier; the reset adds none.
  EXPECT_EQ(rig.store.Plates().Count(), 1);
  EXPECT_TRUE(rig.host.Relay(kShovel));
  EXPECT_EQ(rig.store.Violations().size(), 1u);
}

// Polls every 50 ms from the DM0 write until Ready; returns the DM1 values
// seen, in order, each once.
struct TurnSeen {
  // Successive DM1 values with repeats folded; for example polls reading 3, 3, 4, 4, 5 give {3, 4,
  // 5}.
  std::vector<int> positions;
  // Set when Ready is on while DM1 has not reached the target yet.
  bool ready_before_end = false;
  // The same check for timer T20.
  bool timer_before_end = false;
  int64_t duration_us = 0;
};
// Writes the target to DM0, then polls DM1, Ready and T20 until Ready comes on. The last poll is
// recorded before the break, so the final position is always in the list.
TurnSeen Turn(Rig& rig, int to) {
  TurnSeen seen;
  const int64_t start = rig.host.NowUs();
  rig.host.Write(0, to);
  for (;;) {
    const int dm1 = rig.host.Dm(1);
    const bool ready = rig.host.Relay(kReady);
    // A reply to "RD T20" that begins with "1" is taken as the timer on.
    const bool timer = rig.host.Ask("RD T20").starts_with("1");
    if (seen.positions.empty() || seen.positions.back() != dm1) seen.positions.push_back(dm1);
    if (dm1 != to && ready) seen.ready_before_end = true;
    if (dm1 != to && timer) seen.timer_before_end = true;
    if (ready) break;
    // Stops after 60 simulated seconds so that a turn which never ends fails the checks instead of
    // hanging the test.
    if (rig.host.NowUs() - start > 60'000'000) break;
    rig.host.Sleep(50'000);
  }
  seen.duration_us = rig.host.NowUs() - start;
  return seen;
}

TEST(SimPlateStore, TheCarouselTurnsOnePositionAtATimeWithReadyOffUntilTheEnd) {
  const struct {
    const char* profile;
    int from, to;
    std::vector<int> steps;
  } cases[] = {
      {"standard", 3, 7, {3, 4, 5, 6, 7}},
      {"standard", 9, 2, {9, 10, 1, 2}},  // always forward, round from 10 to 1
      {"twin", 3, 7, {3, 5, 7}},          // the left carousel: odd positions
      {"twin", 18, 2, {18, 20, 2}},       // the right one
      {"small", 1, 2, {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " " + std::to_string(c.from) + " to " +
                 std::to_string(c.to));
    Rig rig(Named(c.profile));
    // Without activation a DM0 write turns nothing, as the next test shows.
    rig.host.Set(kCarouselActive);
    // First brings the carousel to the starting position of the case.
    rig.host.Write(0, c.from);
    ASSERT_TRUE(rig.host.WaitReady());
    ASSERT_EQ(rig.host.Dm(1), c.from);

    const TurnSeen seen = Turn(rig, c.to);
    EXPECT_EQ(seen.positions, c.steps);
    EXPECT_FALSE(seen.ready_before_end);
    EXPECT_FALSE(seen.timer_before_end);
    // Each step takes 0.3 to 0.5 s, plus up to 0.4 s of slack for the polling. For example, {9,
    // 10, 1, 2} has 3 steps, so the turn must take between 0.9 s and 1.9 s.
    const int64_t steps = static_cast<int64_t>(c.steps.size()) - 1;
    EXPECT_GE(seen.duration_us, steps * 300'000);
    EXPECT_LE(seen.duration_us, steps * 500'000 + 400'000);
  }
}

TEST(SimPlateStore, TheCarouselStaysForZeroItsOwnPositionOrWithoutActivation) {
  Rig rig;
  rig.host.Write(0, 5);  // not active yet: nothing turns
  EXPECT_TRUE(rig.host.Relay(kReady));
  // The default profile starts at position 1.
  EXPECT_EQ(rig.host.Dm(1), 1);
  rig.host.Set(kCarouselActive);
  // 0, the current position 1, and 99 (beyond the 10 positions of the default profile) leave Ready
  // on and the carousel where it is.
  for (int target : {0, 1, 99}) {
    rig.host.Write(0, target);
    EXPECT_TRUE(rig.host.Relay(kReady)) << target;
    EXPECT_EQ(rig.host.Dm(1), 1) << target;
  }
  // 65532 reads as -4, so the carousel turns to position 4, and Ready is off straight after the
  // write.
  rig.host.Write(0, Negative(4));  // by the table
  EXPECT_FALSE(rig.host.Relay(kReady));
  ASSERT_TRUE(rig.host.WaitReady());
  EXPECT_EQ(rig.host.Dm(1), 4);
}

TEST(SimPlateStore, AnAccessAfterATurnKeepsReadyOffThroughBoth) {
  // As a tool writes DM0 (the carousel starts), then DM5 and the relay.
  Rig rig(DefaultProfile(), PlateLayout::kTransferStation);
  // DM0 = 6 starts a 5-step turn from position 1, and the Load relay is set while it runs. Ready
  // must stay off from the turn through the end of the load.
  rig.host.Set(kCarouselActive);
  rig.host.Write(0, 6);
  rig.host.Write(5, 4);
  rig.host.Set(kLoad);
  const int64_t start = rig.host.NowUs();
  std::string ready_trace, plate_ready_trace;
  int station_at_plate_ready = -1;
  // Up to 400 polls 50 ms apart, so at most 20 simulated seconds.
  for (int i = 0; i < 400 && !rig.host.Relay(kReady); ++i) {
    ready_trace += '0';
    const bool plate_ready = rig.host.Relay(kPlateReady);
    // The station relay is read only at the first poll with PlateReady on; the test needs it to be
    // already off there.
    if (plate_ready && station_at_plate_ready < 0)
      station_at_plate_ready = rig.host.Relay(kStation);
    plate_ready_trace += plate_ready ? '1' : '0';
    rig.host.Sleep(50'000);
  }
  EXPECT_TRUE(rig.host.Relay(kReady));
  EXPECT_EQ(ready_trace.find('1'), std::string::npos);
  EXPECT_TRUE(rig.store.Slot(6, 4));
  // PlateReady came during the access, once, when the station was emptied.
  EXPECT_NE(plate_ready_trace.find("01"), std::string::npos) << plate_ready_trace;
  EXPECT_EQ(plate_ready_trace.find("10"), std::string::npos) << plate_ready_trace;
  EXPECT_EQ(station_at_plate_ready, 0);
  EXPECT_GE(rig.host.NowUs() - start, 7'000'000) << "a turn of 5 steps and a load";
  // End Access takes PlateReady back.
  EXPECT_TRUE(rig.host.Relay(kPlateReady));
  rig.host.Set(kEndAccess);
  EXPECT_FALSE(rig.host.Relay(kPlateReady));
  EXPECT_TRUE(rig.host.WaitReady());
  EXPECT_EQ(Violations(rig.store), "");
}

// A PLC program takes a procedure's relay as the start of that procedure:
// from then on PlateReady and the error flag speak of it, also while it
// waits behind a carousel turn. (A PlateReady left on by the access before
// would time the new one at once.)
TEST(SimPlateStore, PlateReadyAndTheErrorFlagAreTheNewAccesssFromItsRelayOn) {
  const struct {
    const char* what;
    // The first case's unload leaves PlateReady on because End Access is not sent; the second
    // case's pick of empty 2/2 leaves the error flag on.
    std::function<void(ScriptedHost&, PlateStore&)> before;  // leaves the relay on
    int relay;
    int stale;
  } cases[] = {
      {"PlateReady of an unload without End Access",
       [](ScriptedHost& host, PlateStore&) { ASSERT_TRUE(host.Access(1, 1, kUnload)); }, kLoad,
       kPlateReady},
      {"the error flag of a refused pick",
       [](ScriptedHost& host, PlateStore&) { ASSERT_TRUE(host.Access(2, 2, kPick)); }, kPick,
       kErrorFlag},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(DefaultProfile(), PlateLayout::kOne);
    c.before(rig.host, rig.store);
    ASSERT_TRUE(rig.host.Relay(c.stale));
    // The earlier unload left a plate at the station for the load. The pick needs a plate put in
    // 6/4, or it would be refused for a new reason.
    if (c.relay == kPick) rig.store.SetSlot(6, 4, true);
    rig.host.Set(kCarouselActive);
    rig.host.Write(0, 6);  // the carousel turns: the procedure waits for it
    rig.host.Write(5, 4);
    rig.host.Set(c.relay);
    // The stale relay must be off as soon as the new relay is set, although the turn still keeps
    // Ready off.
    EXPECT_FALSE(rig.host.Relay(c.stale)) << "read at once after the relay";
    EXPECT_FALSE(rig.host.Relay(kReady));
    EXPECT_TRUE(rig.host.WaitReady());
    // Only the refusal made on purpose: the new access was done.
    EXPECT_EQ(rig.store.Violations().size(), c.relay == kPick ? 1u : 0u) << Violations(rig.store);
  }
}

// The identification rules, written from the host's side.
std::string Designation(ScriptedHost& host) {
  // Reads the position count (DM29), the levels (DM25), DM22, the pitch (DM23), and whether "RD
  // 3011" answers "0". Together these choose the designation string.
  const int positions = host.Dm(29), levels = host.Dm(25), dm22 = host.Dm(22), pitch = host.Dm(23);
  const bool first = host.Ask("RD 3011") == "0";
  // Computed in 64 bits, because two words of up to 65535 multiplied can exceed the range of int.
  const int64_t h = int64_t{pitch} * levels;
  std::string base;
  if (positions == 2) {
    base = first ? (h > 20000 ? "PLN40-" : "PLN44-") : (h > 20000 ? "QMX40" : "QMX44");
  } else if (positions == 5) {
    base = first ? "PLN110-" : "QM?-";
  } else if (positions == 9) {
    base = first ? "PLN200-" : "QMXX200";
  } else if (positions == 10) {
    base = first ? (h < 20000 ? "PLN220-" : "PLN500-") : (h < 20000 ? "QMX220" : "QMX500");
  } else if (positions == 11) {
    base = first ? "PLR240-" : "QMR240";
  } else if (positions == 20 || positions == 30 || positions == 40) {
    base = first ? "PLN1000-" : "QMX1000";
  } else if (positions <= 40) {
    base = first ? "PL?-" : "QM?-";
  } else {
    base = first ? "PLV" : "QMV";
  }
  // In the second branch the designation is the base alone, with no variant or suffix.
  if (!first) return base;
  std::string variant;
  // Relay 3000 is tested first, so it decides the variant even when 3001 or 3002 is also on.
  if (host.Relay(3000)) {
    variant = host.Relay(3003) ? "DF" : "DC";
  } else if (host.Relay(3001)) {
    variant = "IC/HR";
  } else {
    variant = host.Relay(3002) ? "HC" : "??";
  }
  // The suffix depends only on whether DM22 exceeds 10000.
  return base + variant + (dm22 > 10000 ? "SA" : "BT");
}

TEST(SimPlateStore, EachProfileIdentifiesAsTheModelItNames) {
  std::set<int> serials;
  for (const Profile& profile : Profiles()) {
    SCOPED_TRACE(profile.name);
    Rig rig(profile);
    EXPECT_EQ(Designation(rig.host), profile.model);
    const int firmware = rig.host.Dm(108);
    // Collected to check below that no two profiles share a serial: any duplicate makes the set
    // smaller than the profile list.
    serials.insert(rig.host.Dm(109));
    // What the firmware number promises is there, and nothing more.
    const int positions = rig.host.Dm(29);
    // The level table word for the last position is filled only from firmware 7104 on. For
    // example, the default profile (10 positions, firmware 7104) must show LevelsAt(10) in the low
    // byte of DM260.
    EXPECT_EQ(rig.host.Dm(250 + positions) & 0xFF,
              firmware >= 7104 ? profile.LevelsAt(positions) : 0);
    // DM204 is nonzero exactly for firmware 7000 and above.
    EXPECT_EQ(rig.host.Dm(204) != 0, firmware >= 7000) << "extended status";
    EXPECT_EQ(rig.host.Relay(1609), positions > 40 && profile.neighbour_plate);
    EXPECT_EQ(rig.host.Relay(3012), profile.two_carousels);
  }
  EXPECT_EQ(serials.size(), Profiles().size()) << "each store its own serial number";
  for (const char* name : {"standard", "small", "twin", "old", "big"}) {
    EXPECT_NE(FindProfile(name), nullptr) << name;
  }
  EXPECT_EQ(DefaultProfile().positions, 10);
  EXPECT_EQ(DefaultProfile().firmware, 7104);
}

// A host's view of a pair of words: high x 65535 + low.
int64_t Pair(ScriptedHost& host, int low) {
  // For example, high 2 and low 10 give 2 × 65535 + 10 = 131080; the factor is 65535, not 65536.
  return int64_t{host.Dm(low + 1)} * 65535 + host.Dm(low);
}

TEST(SimPlateStore, StatisticsGrowWithUseAndTime) {
  const Profile& profile = DefaultProfile();
  Rig rig(profile);
  // DM110/111 start at the profile's hours, and DM115/116 at its cycles.
  EXPECT_EQ(Pair(rig.host, 110), profile.hours);
  EXPECT_EQ(Pair(rig.host, 115), profile.cycles);
  ASSERT_TRUE(rig.host.Access(1, 1, kPick));
  ASSERT_TRUE(rig.host.Access(1, 2, kPlace));
  EXPECT_EQ(Pair(rig.host, 115), profile.cycles + 2);
  // Level 2 is already full, so the place is refused and the cycle count stays at +2.
  ASSERT_TRUE(rig.host.Access(1, 2, kPlace));  // refused: not a cycle
  EXPECT_EQ(Pair(rig.host, 115), profile.cycles + 2);

  const int64_t reference = Pair(rig.host, 119), on = Pair(rig.host, 117);
  // Two simulated hours: 7.2e9 microseconds.
  rig.host.Sleep(2 * 3'600'000'000);
  EXPECT_EQ(Pair(rig.host, 110), profile.hours + 2);
  // DM119/120 grow by 7200, one per simulated second. DM117/118 grow by 0.55 of that, 3960 give or
  // take 2.
  EXPECT_NEAR(static_cast<double>(Pair(rig.host, 119) - reference), 7200, 1);
  EXPECT_NEAR(static_cast<double>(Pair(rig.host, 117) - on), 7200 * 0.55, 2);
}

TEST(SimPlateStore, TheClimateDriftsSlowlyNearItsSetPoint) {
  for (const char* name : {"standard", "twin"}) {
    SCOPED_TRACE(name);
    const Profile& profile = Named(name);
    Rig rig(profile);
    std::set<int> temperatures;
    // 144 samples, 10 simulated minutes apart, across one day.
    for (int minute = 0; minute < 24 * 60; minute += 10) {
      // Read as a signed 16-bit word, so a word above 32767 gives a negative temperature.
      const int temperature = static_cast<int16_t>(rig.host.Dm(982));
      temperatures.insert(temperature);
      EXPECT_LE(std::abs(temperature - profile.climate.temperature), 5) << minute;
      EXPECT_LE(std::abs(rig.host.Dm(983) - profile.climate.humidity), 20) << minute;
      EXPECT_LE(std::abs(rig.host.Dm(984) - profile.climate.co2), 10) << minute;
      rig.host.Sleep(600'000'000);
    }
    // At least three distinct temperatures over the day, so the value does not stand still.
    EXPECT_GE(temperatures.size(), 3u) << "it drifts";
  }
}

TEST(SimPlateStore, TheSameSeedAndCommandsGiveTheSameRunByteForByte) {
  auto run = [](uint64_t seed) {
    Rig rig(DefaultProfile(), PlateLayout::kOne, seed);
    std::string bytes;
    // Records each wire exchange's start time, end time and text; the second argument is not used.
    rig.session.SetRecorder([&bytes](const WireRecord& r, const std::string&) {
      bytes += std::to_string(r.start_us) + " " + std::to_string(r.end_us) + " " + r.text + "\n";
    });
    rig.host.Set(kCarouselActive);
    // Every run sends the same commands: a refused pick, a pick, a place, then 30 climate reads a
    // minute apart, so the seeded drift shows up in the replies.
    rig.host.Access(3, 5, kPick);  // refused
    rig.host.Access(1, 1, kPick);
    rig.host.Access(4, 2, kPlace);
    for (int i = 0; i < 30; ++i) {
      rig.host.Dm(982);
      rig.host.Sleep(60'000'000);
    }
    return bytes;
  };
  const std::string first = run(7);
  EXPECT_EQ(run(7), first);
  // Another seed must change at least one byte.
  EXPECT_NE(run(8), first);
}

TEST(SimPlateStore, StrokesLiftAndGateAnswerAsTheComponentTestsExpect) {
  Rig rig;
  // The first character of the reply to "RD T<n>" gives the timer state.
  auto timer = [&](int t) { return rig.host.Ask("RD T" + std::to_string(t)).substr(0, 1); };
  // The shovel does nothing until DM123 unlocks it.
  EXPECT_EQ(timer(13), "1");
  // Without the DM123 unlock, a second of relay 1401 leaves T12 off.
  rig.host.Set(1401);
  rig.host.Sleep(1'000'000);
  EXPECT_EQ(timer(12), "0");
  rig.host.Reset(1401);
  // After this write, bit 0 of DM205 reports the unlock.
  rig.host.Write(123, 47211);
  EXPECT_NE(rig.host.Dm(205) & 1, 0) << "the unlock shows as a warning";
  rig.host.Set(1401);
  // Once unlocked, relay 1401 turns T13 off at once and T12 on within a second, together with
  // relay 12. Resetting 1401 brings T13 back.
  EXPECT_EQ(timer(13), "0");
  rig.host.Sleep(1'000'000);
  EXPECT_EQ(timer(12), "1");
  EXPECT_TRUE(rig.host.Relay(12));
  rig.host.Reset(1401);
  rig.host.Sleep(1'000'000);
  EXPECT_EQ(timer(13), "1");

  // The turn unit: 6901 while it moves, 14 while it stands out.
  rig.host.Set(1402);
  EXPECT_TRUE(rig.host.Relay(6901));
  rig.host.Sleep(1'200'000);
  EXPECT_FALSE(rig.host.Relay(6901));
  EXPECT_FALSE(rig.host.Relay(14));
  rig.host.Reset(1402);
  rig.host.Sleep(1'200'000);
  EXPECT_TRUE(rig.host.Relay(14));

  // The gate.
  rig.host.Set(1901);
  EXPECT_FALSE(rig.host.Relay(kReady));
  ASSERT_TRUE(rig.host.WaitReady());
  EXPECT_TRUE(rig.host.Relay(3));
  EXPECT_EQ(rig.host.Dm(204) & (1 << 7 | 1 << 8), 1 << 7);
  rig.host.Set(1902);
  ASSERT_TRUE(rig.host.WaitReady());
  EXPECT_TRUE(rig.host.Relay(2));
  EXPECT_EQ(rig.host.Dm(204) & (1 << 7 | 1 << 8), 1 << 8);

  // The lift within its travel, then past it: the z-init switch latches.
  rig.host.Write(6, 9000);
  EXPECT_FALSE(rig.host.Relay(kReady));
  ASSERT_TRUE(rig.host.WaitReady());
  EXPECT_FALSE(rig.host.Relay(15));
  rig.host.Write(6, 60000);
  ASSERT_TRUE(rig.host.WaitReady());
  rig.host.Write(6, 0);
  ASSERT_TRUE(rig.host.WaitReady());
  EXPECT_TRUE(rig.host.Relay(15));
  EXPECT_EQ(rig.host.Dm(200) & 0xFF, PlateStore::kErrorLiftTravel);
  rig.host.Set(kSystemReset);
  ASSERT_TRUE(rig.host.WaitReady());
  EXPECT_FALSE(rig.host.Relay(15));
  // The travel overrun is the only violation.
  EXPECT_EQ(rig.store.Violations().size(), 1u);
}

// On old firmware, relay 1401 moves nothing even after the unlock; relay 1701 drives T12 instead.
TEST(SimPlateStore, OldFirmwareStrokesOnTheOldRelays) {
  Rig rig(Named("old"));
  rig.host.Write(123, 47211);
  rig.host.Set(1401);
  rig.host.Sleep(1'000'000);
  EXPECT_EQ(rig.host.Ask("RD T12").substr(0, 1), "0");
  rig.host.Set(1701);
  rig.host.Sleep(1'000'000);
  EXPECT_EQ(rig.host.Ask("RD T12").substr(0, 1), "1");
}

// The component test's SMC 1 exercise, up to the first move and back.
bool SmcHitsTheSwitch(Rig& rig, int path) {
  ScriptedHost& h = rig.host;
  h.Write(301, 0);
  h.Write(300, 35840);
  h.WaitReady();
  h.Write(51, 2);
  h.Write(50, 300);
  h.WaitReady();
  h.Write(301, path);
  h.Write(300, 36352);
  h.WaitReady();
  h.Write(51, 2);
  h.Write(50, 300);
  h.WaitReady();
  h.Write(50, 96);
  h.WaitReady();
  for (int cycle = 0; cycle < 3; ++cycle) {
    h.Write(50, 97);
    // Bit 13 of DM204 must be set while each cycle runs.
    EXPECT_NE(h.Dm(204) & (1 << 13), 0) << "SMC busy";
    h.WaitReady();
    h.Write(50, 96);
    h.WaitReady();
    if (h.Relay(11)) return true;
  }
  return false;
}

TEST(SimPlateStore, SmcOneRunsUntilAPathBeyondTheTravelHitsTheSwitch) {
  {
    Rig rig;
    // A path of 8000 completes all three cycles without the switch, records no violation and
    // leaves the lift at height 0. A path of 40000 hits the switch and records one violation.
    EXPECT_FALSE(SmcHitsTheSwitch(rig, 8000));
    EXPECT_EQ(Violations(rig.store), "");
    EXPECT_EQ(rig.store.LiftHeight(), 0);
  }
  {
    Rig rig;
    EXPECT_TRUE(SmcHitsTheSwitch(rig, 40000));
    EXPECT_EQ(rig.store.Violations().size(), 1u);
  }
}

// The three-plate test's shift: the block of three walks up a cassette one
// level at a time and crosses to the next one, through the transfer station
// or, with direct transfer, shovel to slot.
TEST(SimPlateStore, TheThreePlateShiftMeetsNoViolation) {
  for (const char* name : {"standard", "twin"}) {
    SCOPED_TRACE(name);
    const Profile& profile = Named(name);
    Rig rig(profile, PlateLayout::kThree);
    ScriptedHost& h = rig.host;
    // Relay 1703 tells whether direct transfer is available; it must agree with the profile.
    const bool direct = h.Relay(1703);
    EXPECT_EQ(direct, profile.direct_transfer);
    const int levels = profile.levels, positions = profile.positions;
    for (int c = 1; c <= 3; ++c) {
      // The next cassette wraps to 1 after the last position.
      const int next = c < positions ? c + 1 : 1;
      // Each round moves the block from levels k to k+2 up to k+1 to k+3: level k+1 goes to k+3,
      // then k goes to k+1. The last round leaves the block at the top three levels.
      for (int k = 1; k <= levels - 3; ++k) {
        ASSERT_TRUE(h.Access(c, k + 1, kPick) && h.Access(c, k + 3, kPlace)) << c << "/" << k;
        ASSERT_TRUE(h.Access(c, k, kPick) && h.Access(c, k + 1, kPlace)) << c << "/" << k;
      }
      // Crossing to the next cassette: the middle plate goes first, straight to next/3 or via the
      // station, and the load from the station fills next/3 last.
      if (direct) {
        ASSERT_TRUE(h.Access(c, levels - 1, kPick) && h.Access(next, 3, kPlace));
      } else {
        ASSERT_TRUE(h.Access(c, levels - 1, kUnload));
      }
      ASSERT_TRUE(h.Access(c, levels - 2, kPick) && h.Access(next, 1, kPlace));
      ASSERT_TRUE(h.Access(c, levels, kPick) && h.Access(next, 2, kPlace));
      if (!direct) {
        ASSERT_TRUE(h.Access(next, 3, kLoad));
      }
      EXPECT_EQ(Violations(rig.store), "") << "cassette " << c;
    }
    // A copy of the store's own map, so the shovel and station fields match by construction and
    // only the slots are compared.
    PlateMap expected = rig.store.Plates();
    for (auto& cassette : expected.slots) cassette.assign(cassette.size(), false);
    for (int level = 1; level <= 3; ++level)
      expected.slots[3][static_cast<size_t>(level - 1)] = true;
    EXPECT_EQ(rig.store.Plates(), expected) << "the block stands in cassette 4, levels 1 to 3";
  }
}

// A random-access test as a tool runs it: choose a slot, put the plate in,
// interposition the lift and the carousel, take it out again; every access
// through the Ready handshake and End Access after it.
struct LoopCase {
  const char* what;
  const char* profile;
  PlateLayout layout;
  bool station;   // Load/Unload instead of Place/Pick
  bool inverse;   // every slot full: out first, then back in
  bool by_table;  // DM0 = -c
};

// The store runs on seed 11 and the slot chooser on its own seed 3, so the sequence of slots is
// the same on every run.
void RunEnduranceLoop(const LoopCase& c, int64_t simulated_us) {
  SCOPED_TRACE(c.what);
  const Profile& profile = Named(c.profile);
  Rig rig(profile, c.layout, 11);
  ScriptedHost& h = rig.host;
  Random choose(3);
  // Each slot is filled and emptied in turn, so the plate count at the end must equal this.
  const int plates = rig.store.Plates().Count();
  h.Set(kCarouselActive);
  ASSERT_TRUE(h.WaitReady());
  const int in = c.station ? kLoad : kPlace, out = c.station ? kUnload : kPick;
  // The preparation: bring the single plate where the loop expects it.
  int accesses = 0;
  // Without the inverse, the single plate must start on the carrier the filling procedure takes
  // from: the station for Load, the shovel for Place. A plate in 1/1 is taken out onto that
  // carrier, and a plate on the other carrier is moved across.
  if (!c.inverse && !h.Relay(kStation) && !h.Relay(kShovel)) {
    ASSERT_TRUE(h.Access(1, 1, c.station ? kUnload : kPick));
    ++accesses;
  } else if (!c.inverse && c.station && h.Relay(kShovel)) {
    ASSERT_TRUE(h.Access(1, 1, kShovelToStation));
    ++accesses;
  } else if (!c.inverse && !c.station && h.Relay(kStation)) {
    ASSERT_TRUE(h.Access(1, 1, kStationToShovel));
    ++accesses;
  }
  // The lift height of the top level. For example, pitch 100, 22 levels and base 50 give 2150.
  const int lift_value = profile.level_pitch * (profile.levels - 1) + profile.lift_base;
  while (h.NowUs() < simulated_us) {
    const int p = static_cast<int>(choose.Between(1, profile.positions));
    const int l = static_cast<int>(choose.Between(1, profile.LevelsAt(p)));
    const int target = c.by_table ? Negative(p) : p;
    // Only the addressing by number writes DM25 with the level count of the chosen cassette.
    if (!c.by_table) h.Write(25, profile.LevelsAt(p));
    // Two accesses per chosen slot, in then out, or out then in when the store is full, so every
    // plate ends where it began.
    for (int relay : {c.inverse ? out : in, c.inverse ? in : out}) {
      ASSERT_TRUE(h.Access(target, l, relay)) << accesses;
      ++accesses;
      // After each access: End Access, a second's pause, a lift move to the top or to 0 if relay
      // 14 is on, a turn to a random position, and End Access again. Ready is awaited between the
      // moves.
      h.Set(kEndAccess);
      h.Sleep(1'000'000);
      if (h.Relay(14)) h.Write(6, choose.Below(2) ? lift_value : 0);
      ASSERT_TRUE(h.WaitReady());
      h.Write(0, static_cast<int>(choose.Between(1, profile.positions)));
      ASSERT_TRUE(h.WaitReady());
      h.Set(kEndAccess);
    }
  }
  EXPECT_EQ(Violations(rig.store), "");
  EXPECT_EQ(rig.store.Plates().Count(), plates);
  // More than 100 accesses in two simulated hours, and the store must count exactly as many as the
  // host made, the preparation included.
  EXPECT_GT(accesses, 100);
  EXPECT_EQ(rig.store.AccessesCarriedOut(), accesses);
}

TEST(SimPlateStore, AnEnduranceLoopThatDoesItRightMeetsNoViolation) {
  const LoopCase cases[] = {
      {"one plate, transfer station", "standard", PlateLayout::kOne, true, false, false},
      {"one plate, shovel, by the table", "mixed", PlateLayout::kOne, false, false, true},
      {"one plate at the station, shovel", "standard", PlateLayout::kTransferStation, false, false,
       false},
      {"one plate on the shovel, station", "twin", PlateLayout::kShovel, true, false, true},
      {"inverted, transfer station", "old", PlateLayout::kFull, true, true, false},
      {"inverted, shovel", "big", PlateLayout::kFull, false, true, true},
  };
  // Each case runs for two simulated hours.
  for (const LoopCase& c : cases) RunEnduranceLoop(c, 2 * 3'600'000'000);
}

}  // namespace
}  // namespace pellin::sim
