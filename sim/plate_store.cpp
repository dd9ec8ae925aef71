/*
 * Simulates the plate store behind its PLC. The constructor writes the profile's identity and
 * geometry into DM words and registers the store as the PLC's device. OnCommand turns relay sets
 * and DM writes into queued requests, and it runs only one request at a time. Start expands each
 * request into timed steps, which Run schedules on the PLC clock; Finish then pulls the next
 * request from the queue. Publish copies the store's state into relays, timers and DM words after
 * every change. Scheduled steps check a shared alive flag and a generation, so a System Reset or
 * destruction voids any pending work.
 */
#include "sim/plate_store.h"

#include <algorithm>
#include <cstdlib>

#include "sim/store_registers.h"

namespace pellin::sim {

namespace {

constexpr int64_t kSecondUs = 1'000'000;
// Climate readings take one random step every 10 simulated seconds.
constexpr int64_t kClimateTickUs = 10 * kSecondUs;

// Nominal times of the machine's movements.
constexpr int64_t kCarouselStepUs = 400'000;
// Every duration below passes through Jitter before use, so a run spreads it by up to 3% either
// way.
constexpr int64_t kCarouselSettleUs = 200'000;
constexpr int64_t kLiftStartUs = 300'000;
// A lift move takes 300 ms plus 50 µs per height unit travelled: 2000 units takes 300000 + 100000
// = 400000 µs.
constexpr int64_t kLiftUsPerUnit = 50;
constexpr int64_t kShovelInUs = 1'000'000;
constexpr int64_t kShovelOutUs = 1'000'000;
constexpr int64_t kStationReachUs = 900'000;
constexpr int64_t kParkUs = 400'000;
constexpr int64_t kGateTravelUs = 1'000'000;
constexpr int64_t kGateCheckUs = 200'000;
constexpr int64_t kEndAccessUs = 500'000;
constexpr int64_t kRefusalUs = 300'000;
constexpr int64_t kResetUs = 2'000'000;
constexpr int64_t kSmcSendUs = 150'000;
constexpr int64_t kShovelStrokeUs = 700'000;
constexpr int64_t kTurnStrokeUs = 1'000'000;

// Climate on-time grows by this share of the time that passes.
constexpr int64_t kClimateDutyPercent = 55;

// Published timers have this preset, with the present value either at the preset (done) or at 0.
constexpr uint16_t kTimerPreset = 50;

// Gives the procedure name used in notes and violation texts; a relay that is not a procedure is
// named "Procedure".
const char* AccessName(int relay) {
  switch (relay) {
    case store::kLoad:
      return "Load";
    case store::kUnload:
      return "Unload";
    case store::kShovelToStation:
      return "Shovel to transfer station";
    case store::kStationToShovel:
      return "Transfer station to shovel";
    case store::kPick:
      return "Pick";
    case store::kPlace:
      return "Place";
  }
  return "Procedure";
}

// Gate, end-access and other relays map to idle, and Publish relies on this to tell real access
// procedures apart.
int ActivityOf(int relay) {
  switch (relay) {
    case store::kLoad:
      return PlateStore::kActivityLoad;
    case store::kUnload:
      return PlateStore::kActivityUnload;
    case store::kShovelToStation:
      return PlateStore::kActivityShovelToStation;
    case store::kStationToShovel:
      return PlateStore::kActivityStationToShovel;
    case store::kPick:
      return PlateStore::kActivityPick;
    case store::kPlace:
      return PlateStore::kActivityPlace;
  }
  return PlateStore::kActivityIdle;
}

// One step of a walk that stays within `band` of `centre`.
int Wander(int value, int centre, int band, Random& rng) {
  // The step is -1, 0 or +1. A step that would leave the band is reversed: with centre 370, band 5
  // and value 375, a +1 step gives 376, so the value becomes 374 instead.
  const int step = static_cast<int>(rng.Between(-1, 1));
  int next = value + step;
  if (next > centre + band || next < centre - band) next = value - step;
  return next;
}

}  // namespace

int PlateMap::Count() const {
  // Counts every plate the store holds: all full slots, plus one each for the shovel and the
  // transfer station.
  int count = (shovel ? 1 : 0) + (transfer_station ? 1 : 0);
  for (const auto& cassette : slots)
    count += static_cast<int>(std::count(cassette.begin(), cassette.end(), true));
  return count;
}

PlateStore::PlateStore(Plc& plc, const Profile& profile, uint64_t seed, PlateLayout layout)
    : plc_(plc),
      profile_(profile),
      timing_rng_(seed, "timing"),
      climate_rng_(seed, "climate"),
      climate_(profile.climate) {
  // From here on the PLC routes commands and scans to this store.
  plc_.SetDevice(this);
  // Elapsed time for the hour, climate and reference words is measured from this moment.
  start_us_ = plc_.NowUs();
  PlcMemory& m = plc_.Memory();
  m.SetDm(store::kSerialNumber, profile_.serial);
  m.SetDm(store::kFirmware, profile_.firmware);
  m.SetDm(store::kFirmwareBuild, profile_.build);
  m.SetDm(store::kPositionCount, profile_.positions);
  m.SetDm(store::kLevelCount, profile_.levels);
  m.SetDm(store::kSuffixThreshold, profile_.suffix_threshold);
  m.SetDm(store::kLevelPitch, profile_.level_pitch);
  m.SetDm(store::kLiftBase, profile_.lift_base);
  m.SetDm(store::kCassetteCount, profile_.cassettes);
  m.SetDm(store::kUpperOffset, profile_.upper_offset);
  m.SetDm(store::kSetSpeed, profile_.set_speed);
  m.SetDm(store::kSlopeA, profile_.slope_a);
  m.SetDm(store::kSlopeB, profile_.slope_b);
  if (profile_.HasCassetteTable()) {
    // Cassette table entries are indexed from position 1, so the word at the table base itself is
    // never written.
    for (int p = 1; p <= profile_.positions; ++p) {
      m.SetDm(store::kCassetteTable + p, static_cast<uint16_t>(profile_.LevelsAt(p)));
    }
  }
  for (size_t i = 0; i < profile_.error_counters.size(); ++i) {
    m.SetDm(store::kFirstErrorCounter + static_cast<int>(i), profile_.error_counters[i]);
  }
  m.SetRelay(store::kFrontDoorClosed, true);
  // The lift starts at the height of level 1.
  lift_height_ = SlotHeight(1);
  // Arrange builds the plate map and publishes it; the time words are written afterwards and then
  // published again, so the very first read sees complete memory.
  Arrange(layout);
  UpdateTimeWords(plc_.NowUs());
  Publish();
}

// Pending PLC callbacks hold a copy of alive_, so clearing it turns any callback that fires after
// destruction into a no-op.
PlateStore::~PlateStore() {
  *alive_ = false;
  plc_.SetDevice(nullptr);
}

// ---------------------------------------------------------------- plates

void PlateStore::Arrange(PlateLayout layout) {
  // The map is rebuilt from scratch: every cassette gets its own level count, with every slot full
  // for kFull and every slot empty otherwise.
  plates_ = PlateMap{};
  plates_.slots.resize(profile_.positions);
  for (int p = 1; p <= profile_.positions; ++p) {
    plates_.slots[static_cast<size_t>(p - 1)].assign(static_cast<size_t>(profile_.LevelsAt(p)),
                                                     layout == PlateLayout::kFull);
  }
  auto put = [this](int level) {
    // Plates placed by a layout go only into the first cassette; a level that cassette lacks is
    // skipped, so kThree on a two-level cassette places just two plates.
    if (!plates_.slots.empty() && plates_.slots[0].size() >= static_cast<size_t>(level)) {
      plates_.slots[0][static_cast<size_t>(level - 1)] = true;
    }
  };
  switch (layout) {
    case PlateLayout::kOne:
      put(1);
      break;
    case PlateLayout::kThree:
      put(1);
      put(2);
      put(3);
      break;
    case PlateLayout::kShovel:
      plates_.shovel = true;
      break;
    case PlateLayout::kTransferStation:
      plates_.transfer_station = true;
      break;
    case PlateLayout::kFull:
    case PlateLayout::kEmpty:
      break;
  }
  Publish();
}

void PlateStore::SetPlates(const PlateMap& plates) {
  // Each setter publishes at once, so the plate relays and status bits agree with the new map
  // before the next read.
  plates_ = plates;
  Publish();
}

void PlateStore::SetSlot(int position, int level, bool plate) {
  // The at() calls throw std::out_of_range for a position or level outside the map, instead of
  // writing past it.
  plates_.slots.at(static_cast<size_t>(position - 1)).at(static_cast<size_t>(level - 1)) = plate;
  Publish();
}

void PlateStore::SetShovel(bool plate) {
  plates_.shovel = plate;
  Publish();
}

void PlateStore::SetTransferStation(bool plate) {
  plates_.transfer_station = plate;
  Publish();
}

bool PlateStore::Slot(int position, int level) const {
  // Unlike SetSlot, this check returns false for any position or level outside the map, because it
  // is fed values that the host wrote to DM.
  if (position < 1 || static_cast<size_t>(position) > plates_.slots.size()) return false;
  const auto& cassette = plates_.slots[static_cast<size_t>(position - 1)];
  return level >= 1 && static_cast<size_t>(level) <= cassette.size() &&
         cassette[static_cast<size_t>(level - 1)];
}

bool PlateStore::Holds(Holder holder, int position, int level) const {
  switch (holder) {
    case Holder::kSlot:
      return Slot(position, level);
    case Holder::kShovel:
      return plates_.shovel;
    case Holder::kStation:
      return plates_.transfer_station;
  }
  return false;
}

void PlateStore::Move(Holder from, Holder to, int position, int level) {
  // Does no bounds checking: slot positions come already validated by StartAccess, and moves to or
  // from the shovel or the station pass 0, 0, which are unused.
  auto set = [&](Holder holder, bool plate) {
    switch (holder) {
      case Holder::kSlot:
        plates_.slots[static_cast<size_t>(position - 1)][static_cast<size_t>(level - 1)] = plate;
        break;
      case Holder::kShovel:
        plates_.shovel = plate;
        break;
      case Holder::kStation:
        plates_.transfer_station = plate;
        break;
    }
  };
  set(from, false);
  set(to, true);
}

// ---------------------------------------------------------------- geometry

int PlateStore::CarouselAt(int position) const {
  // With two carousels, even positions belong to carousel 1 and odd ones to carousel 0, each
  // tracking where it stands.
  return carousel_[profile_.two_carousels && position % 2 == 0 ? 1 : 0];
}

std::optional<int> PlateStore::ResolvePosition(uint16_t target) const {
  const int positions = profile_.positions;
  // A target of 0 means the carousel shown last, and the target is taken as 1-based; with 20
  // positions and a cassette table, 65535 reads as position 1 and 65516 as position 20.
  if (target == 0) return carousel_[shown_carousel_];
  if (target <= positions) return target;
  if (profile_.HasCassetteTable() && target >= 65536 - positions) return 65536 - target;
  return std::nullopt;
}

int PlateStore::SlotHeight(int level) const {
  // With a lift base of 1000 and a pitch of 200, level 3 sits at 1000 + 200 × 2 = 1400.
  return profile_.lift_base + profile_.level_pitch * (level - 1);
}

// The transfer station sits halfway between the heights of levels 1 and 2.
int PlateStore::StationHeight() const { return profile_.lift_base + profile_.level_pitch / 2; }

int PlateStore::LiftTravel() const {
  // The lift may reach the top of the tallest cassette plus the upper offset; lift and SMC moves
  // beyond that are clipped and flagged in Start.
  return profile_.lift_base + profile_.level_pitch * profile_.MostLevels() + profile_.upper_offset;
}

bool PlateStore::Unlocked() const {
  return plc_.Memory().Dm(store::kServiceUnlock) == store::kServiceUnlockValue;
}

// ---------------------------------------------------------------- commands

void PlateStore::OnCommand(Plc& plc, const Command& command) {
  // Reads change nothing; most commands are reads.
  if (command.op == Command::Op::kReadRelay || command.op == Command::Op::kReadDm ||
      command.op == Command::Op::kReadTimer)
    return;
  const PlcMemory& m = plc.Memory();
  // Older profiles use different relay numbers for the manual shovel and turn strokes.
  const int shovel_relay =
      profile_.NewStrokeRelays() ? store::kShovelStroke : store::kShovelStrokeOld;
  const int turn_relay = profile_.NewStrokeRelays() ? store::kTurnStroke : store::kTurnStrokeOld;
  switch (command.op) {
    case Command::Op::kSetRelay:
      switch (command.number) {
        // System Reset acts at once instead of queueing, so it can cut into a procedure that is
        // running.
        case store::kSystemReset:
          SystemReset();
          break;
        case store::kGateOpen:
          Enqueue({Kind::kGateOpen, command.number});
          break;
        case store::kGateClose:
          Enqueue({Kind::kGateClose, command.number});
          break;
        case store::kEndAccess:
          Enqueue({Kind::kEndAccess, command.number});
          break;
        case store::kLoad:
        case store::kUnload:
        case store::kShovelToStation:
        case store::kStationToShovel:
        case store::kPick:
        case store::kPlace:
          // The PLC program takes the relay as the procedure's start, even
          // while it waits behind a turn: PlateReady and the error flag
          // speak of this procedure from now on, never of the one before.
          // (1907 with the station empty is the shaker switch, decided when
          // it comes to run.)
          if (command.number != store::kStationToShovel) {
            plate_ready_ = false;
            error_flag_ = false;
          }
          // Target and level are read from DM now, so later writes to those words do not change an
          // access that is already queued.
          Enqueue({Kind::kAccess, command.number, m.Dm(store::kTarget), m.Dm(store::kLevel)});
          break;
        default:
          // Any other relay is checked against the two manual stroke relays.
          if (command.number == shovel_relay) Stroke(true, true);
          if (command.number == turn_relay) Stroke(false, true);
          break;
      }
      break;
    case Command::Op::kResetRelay:
      // Resetting the station-to-shovel relay switches the shaker off.
      if (command.number == store::kStationToShovel) shaker_ = false;
      // Resetting a relay in the gate-open to place range drops its queued requests; a procedure
      // already running on that relay goes on.
      if (command.number >= store::kGateOpen && command.number <= store::kPlace) {
        std::erase_if(queue_, [&](const Request& r) { return r.relay == command.number; });
      }
      if (command.number == shovel_relay) Stroke(true, false);
      if (command.number == turn_relay) Stroke(false, false);
      break;
    case Command::Op::kWriteDm:
      switch (command.number) {
        case store::kTarget:
          // Writing a target queues a turn only while the carousel-active relay is set.
          if (m.Relay(store::kCarouselActive)) Enqueue({Kind::kTurn, 0, command.value});
          break;
        case store::kLiftTarget:
          Enqueue({Kind::kLift, 0, 0, 0, command.value});
          break;
        case store::kSmcCommand:
          // Other SMC command values are ignored.
          if (command.value == store::kSmcSendBlock || command.value == store::kSmcGoTarget ||
              command.value == store::kSmcGoReference) {
            Enqueue({Kind::kSmc, 0, 0, 0, command.value});
          }
          break;
        default:
          break;
      }
      break;
    default:
      return;  // reads change nothing
  }
  // Publishing after every write means the host's next read sees the store's reaction, such as a
  // zero-time step already taken.
  Publish();
}

void PlateStore::OnScan(Plc& plc) {
  // The time words are refreshed at most once per simulated second, at the first scan past each
  // second boundary.
  if (plc.NowUs() >= next_time_words_us_) UpdateTimeWords(plc.NowUs());
}

void PlateStore::Enqueue(const Request& request) {
  queue_.push_back(request);
  StartNext();
}

void PlateStore::StartNext() {
  // The loop exists because Start may not leave the store busy: a turn to its own position, or a
  // shaker switch, returns without running anything, so the next request must start at once.
  while (!running_ && !queue_.empty()) {
    const Request request = queue_.front();
    queue_.pop_front();
    Start(request);
  }
}

void PlateStore::Start(const Request& request) {
  switch (request.kind) {
    case Kind::kAccess:
      StartAccess(request);
      return;
    case Kind::kGateOpen:
    case Kind::kGateClose: {
      const bool open = request.kind == Kind::kGateOpen;
      running_relay_ = request.relay;
      std::vector<Step> steps;
      // A gate already in the wanted state still costs a short check time, so Ready drops briefly.
      if (gate_open_ == open) {
        steps.push_back({Jitter(kGateCheckUs), nullptr});
      } else {
        AddGateSteps(steps, open);
      }
      Run(kActivityGate, std::move(steps));
      return;
    }
    case Kind::kEndAccess: {
      running_relay_ = request.relay;
      // Ending the access clears PlateReady and closes the gate first if it is open.
      plate_ready_ = false;
      std::vector<Step> steps;
      if (gate_open_) AddGateSteps(steps, false);
      steps.push_back({Jitter(kEndAccessUs), nullptr});
      Run(kActivityEndAccess, std::move(steps));
      return;
    }
    case Kind::kTurn: {
      const std::optional<int> position = ResolvePosition(request.target);
      // 0 only enables rotation; a value naming no position turns nothing.
      if (request.target == 0 || !position || CarouselAt(*position) == *position) return;
      StartTurn(*position);
      return;
    }
    case Kind::kLift: {
      int to = request.value;
      // An out-of-range lift target raises the limit relay, sets and counts an error, and still
      // moves the lift, clipped: with a travel of 3000, a target of 3500 ends at 3000.
      if (to > LiftTravel()) {
        lift_limit_ = true;
        violations_.push_back({plc_.NowUs(), store::kLiftTarget, kErrorLiftTravel,
                               "lift sent to " + std::to_string(to) + ", beyond its travel 0.." +
                                   std::to_string(LiftTravel())});
        error_flag_ = true;
        error_number_ = kErrorLiftTravel;
        CountError(kErrorLiftTravel);
        Note("VIOLATION: " + violations_.back().text);
        to = LiftTravel();
      }
      std::vector<Step> steps;
      // AddLiftSteps advances its height argument, so it works on a copy of the current height.
      int planned = lift_height_;
      AddLiftSteps(steps, planned, to);
      Run(kActivityLift, std::move(steps));
      return;
    }
    case Kind::kSmc: {
      const PlcMemory& m = plc_.Memory();
      std::vector<Step> steps;
      smc_busy_ = true;
      // Sending a block stores the block's value as the SMC reference or target after the send
      // time; any other block command only clears busy.
      if (request.value == store::kSmcSendBlock) {
        const uint16_t block = m.Dm(store::kSmcBlockCommand);
        const uint16_t value = m.Dm(store::kSmcBlockValue);
        steps.push_back({Jitter(kSmcSendUs), [this, block, value] {
                           if (block == store::kSmcSetReference) smc_reference_ = value;
                           if (block == store::kSmcSetTarget) smc_target_ = value;
                           smc_busy_ = false;
                         }});
      } else {
        // Going to the target or to the reference moves the lift there, with the same clip and
        // error as a direct lift move.
        int to = request.value == store::kSmcGoTarget ? smc_target_ : smc_reference_;
        if (to > LiftTravel()) {
          smc_limit_ = true;
          violations_.push_back({plc_.NowUs(), store::kSmcCommand, kErrorSmcTravel,
                                 "SMC 1 sent to " + std::to_string(to) +
                                     ", beyond the lift's travel 0.." +
                                     std::to_string(LiftTravel())});
          error_flag_ = true;
          error_number_ = kErrorSmcTravel;
          CountError(kErrorSmcTravel);
          Note("VIOLATION: " + violations_.back().text);
          to = LiftTravel();
        }
        int planned = lift_height_;
        AddLiftSteps(steps, planned, to);
        // A final zero-duration step clears busy only after the move has ended.
        steps.push_back({0, [this] { smc_busy_ = false; }});
      }
      Run(kActivitySmc, std::move(steps));
      return;
    }
  }
}

void PlateStore::StartAccess(const Request& request) {
  const int relay = request.relay;
  const std::string name = AccessName(relay);
  const bool station_empty = !plates_.transfer_station;
  // With the station empty, the station-to-shovel relay starts no procedure, so it counts as no
  // access and cannot trigger a hang.
  if (relay == store::kStationToShovel && station_empty) {
    // Nothing to take: the relay switches the shaker.
    if (!shaker_) Note("shaker on");
    shaker_ = true;
    return;
  }
  // Refused accesses count too; once the count reaches a set hang_from_, this access and every
  // later one run stuck.
  ++accesses_begun_;
  const bool hang = hang_from_ > 0 && accesses_begun_ >= hang_from_;
  running_relay_ = relay;
  plate_ready_ = false;
  // The flag speaks of the procedure now running, so that a host reading it
  // once Ready is back learns this access's outcome, not an earlier one's.
  // The number stays until it is replaced or reset.
  error_flag_ = false;

  // Shovel-to-station and station-to-shovel touch no slot, so they leave position and level at 0
  // and keep the last access position.
  int position = 0, level = 0;
  std::string where;
  const bool uses_slot = relay != store::kShovelToStation && relay != store::kStationToShovel;
  if (uses_slot) {
    const std::optional<int> resolved = ResolvePosition(request.target);
    if (!resolved) {
      Refuse(relay, kErrorNoSuchCassette,
             name + " at DM0 " + std::to_string(request.target) + ": no such cassette", hang);
      return;
    }
    position = *resolved;
    level = request.level;
    // A target above the position count can only have come through the cassette-table range of
    // ResolvePosition.
    const bool by_table = request.target > profile_.positions;
    where = name + " at position " + std::to_string(position) + ", level " + std::to_string(level);
    if (by_table) where += " (DM0 " + std::to_string(request.target) + ")";
    const PlcMemory& m = plc_.Memory();
    // The level limit comes from the low byte of that position's table entry when the target came
    // through the table, else from the global level-count word.
    const int known =
        by_table ? (m.Dm(store::kCassetteTable + position) & 0xFF) : m.Dm(store::kLevelCount);
    const int physical = profile_.LevelsAt(position);
    // A level is refused when it lies outside the cassette's real levels or above what DM claims;
    // for example, with 10 real levels and DM saying 8, level 9 is refused.
    if (level < 1 || level > physical || (by_table && known > 127) || level > known) {
      const std::string source = by_table ? "DM" + std::to_string(store::kCassetteTable + position)
                                          : "DM" + std::to_string(store::kLevelCount);
      Refuse(relay, kErrorNoSuchLevel,
             where + ": no such level (the cassette has " + std::to_string(physical) + ", " +
                 source + " says " + std::to_string(known) + ")",
             hang);
      return;
    }
    last_access_position_ = position;
  } else {
    where = name;
  }

  // What the procedure needs, in the order the handler would find out.
  struct Need {
    // One precondition: whether it holds, the error number if not, and the text for the violation.
    bool ok;
    int error;
    const char* text;
  };
  std::vector<Need> needs;
  // The slot is read only for procedures that use one; for the others it stays false.
  const bool slot = uses_slot && Slot(position, level);
  switch (relay) {
    case store::kLoad:
      needs = {{plates_.transfer_station, kErrorStationEmpty, "no plate at the transfer station"},
               {!plates_.shovel, kErrorShovelFull, "a plate is already on the shovel"},
               {!slot, kErrorSlotFull, "the slot is full"}};
      break;
    case store::kUnload:
      needs = {{slot, kErrorSlotEmpty, "the slot is empty"},
               {!plates_.shovel, kErrorShovelFull, "a plate is already on the shovel"},
               {!plates_.transfer_station, kErrorStationFull,
                "a plate is already at the transfer station"}};
      break;
    case store::kShovelToStation:
      needs = {{plates_.shovel, kErrorShovelEmpty, "no plate on the shovel"},
               {!plates_.transfer_station, kErrorStationFull,
                "a plate is already at the transfer station"}};
      break;
    case store::kStationToShovel:
      needs = {{!plates_.shovel, kErrorShovelFull, "a plate is already on the shovel"}};
      break;
    case store::kPick:
      needs = {{slot, kErrorSlotEmpty, "the slot is empty"},
               {!plates_.shovel, kErrorShovelFull, "a plate is already on the shovel"}};
      break;
    case store::kPlace:
      needs = {{plates_.shovel, kErrorShovelEmpty, "no plate on the shovel"},
               {!slot, kErrorSlotFull, "the slot is full"}};
      break;
  }
  // The first failed need decides the error: a Load with both the station empty and the shovel
  // full reports the empty station.
  for (const Need& need : needs) {
    if (!need.ok) {
      Refuse(relay, need.error, where + ": " + need.text, hang);
      return;
    }
  }

  // Only accepted procedures add to the cycle words.
  ++cycles_;
  Note(where);
  std::vector<Step> steps;
  // `height` carries the planned lift height from one helper to the next, so each lift step starts
  // where the previous one ended.
  int height = lift_height_;
  // PlateReady goes on at the moment the plate reaches its hand-over point, not when the procedure
  // ends.
  auto present = [this] { plate_ready_ = true; };
  auto add = [&](int64_t us, std::function<void()> action = nullptr) {
    steps.push_back({Jitter(us), std::move(action)});
  };
  auto fetch_from_slot = [&] {
    AddLiftSteps(steps, height, SlotHeight(level));
    add(kShovelInUs,
        [this, position, level] { Move(Holder::kSlot, Holder::kShovel, position, level); });
    add(kShovelOutUs);
  };
  auto put_into_slot = [&] {
    AddLiftSteps(steps, height, SlotHeight(level));
    add(kShovelInUs,
        [this, position, level] { Move(Holder::kShovel, Holder::kSlot, position, level); });
    add(kShovelOutUs);
  };
  // A station visit is: lift to station height, open the gate, reach in and move the plate
  // (PlateReady set), reach back, close the gate.
  auto station = [&](Holder from, Holder to) {
    AddLiftSteps(steps, height, StationHeight());
    AddGateSteps(steps, true);
    add(kStationReachUs, [this, from, to, present] {
      Move(from, to, 0, 0);
      present();
    });
    add(kStationReachUs);
    AddGateSteps(steps, false);
  };
  // Slot procedures first turn the right carousel to their position.
  if (uses_slot) AddTurnSteps(steps, position);
  switch (relay) {
    case store::kLoad:
      // A Load raises PlateReady when the plate leaves the station; an Unload raises it when the
      // plate arrives there.
      station(Holder::kStation, Holder::kShovel);
      put_into_slot();
      break;
    case store::kUnload:
      fetch_from_slot();
      station(Holder::kShovel, Holder::kStation);
      break;
    case store::kShovelToStation:
      station(Holder::kShovel, Holder::kStation);
      break;
    case store::kStationToShovel:
      station(Holder::kStation, Holder::kShovel);
      break;
    case store::kPick:
      AddLiftSteps(steps, height, SlotHeight(level));
      add(kShovelInUs, [this, position, level, present] {
        Move(Holder::kSlot, Holder::kShovel, position, level);
        present();
      });
      add(kShovelOutUs);
      break;
    case store::kPlace:
      AddLiftSteps(steps, height, SlotHeight(level));
      add(kShovelInUs, [this, position, level, present] {
        Move(Holder::kShovel, Holder::kSlot, position, level);
        present();
      });
      add(kShovelOutUs);
      break;
  }
  // Every accepted procedure ends with a park step, which is the step a hang removes.
  add(kParkUs);
  Run(ActivityOf(relay), std::move(steps), hang);
}

void PlateStore::Refuse(int relay, int error, const std::string& text, bool hang) {
  // A refusal records the violation, sets the error flag and number, and counts the error; it then
  // runs a short activity, so Ready drops and returns unless the access hangs.
  violations_.push_back({plc_.NowUs(), relay, error, text});
  error_flag_ = true;
  error_number_ = error;
  CountError(error);
  Note("VIOLATION: " + text);
  running_relay_ = relay;
  Run(kActivityRefusal, {{Jitter(kRefusalUs), nullptr}}, hang);
}

void PlateStore::StartTurn(int position) {
  std::vector<Step> steps;
  Note("turning to position " + std::to_string(position));
  AddTurnSteps(steps, position);
  Run(kActivityCarousel, std::move(steps));
}

void PlateStore::AddTurnSteps(std::vector<Step>& steps, int position) {
  // The carousel for the position is chosen the same way as in CarouselAt.
  const int c = profile_.two_carousels && position % 2 == 0 ? 1 : 0;
  const int stride = profile_.two_carousels ? 2 : 1;
  int at = carousel_[c];
  if (at == position) return;
  // A zero-time first step makes the turning state visible to the very next read.
  steps.push_back({0, [this, c] {
                     turning_ = true;
                     shown_carousel_ = c;
                   }});
  // Steps go by stride with wrap-around: with 12 positions, two carousels and a start at 10,
  // reaching 2 passes 12, then 14 - 12 = 2. The guard stops after one full round if the position
  // is never reached.
  for (int guard = 0; at != position && guard < profile_.positions; ++guard) {
    at += stride;
    if (at > profile_.positions) at -= profile_.positions;
    steps.push_back({Jitter(kCarouselStepUs), [this, c, at] {
                       carousel_[c] = at;
                       shown_carousel_ = c;
                     }});
  }
  // The carousel reports turning until the settle time has passed after the last step.
  steps.push_back({Jitter(kCarouselSettleUs), [this] { turning_ = false; }});
}

void PlateStore::AddLiftSteps(std::vector<Step>& steps, int& planned_height, int to_height) {
  // Adds nothing when the lift is already planned to be at that height.
  if (planned_height == to_height) return;
  const int64_t distance = std::abs(to_height - planned_height);
  steps.push_back({Jitter(kLiftStartUs + kLiftUsPerUnit * distance),
                   [this, to_height] { lift_height_ = to_height; }});
  planned_height = to_height;
}

void PlateStore::AddGateSteps(std::vector<Step>& steps, bool open) {
  // The gate reads as moving at once and takes its new state only after the travel time.
  steps.push_back({0, [this, open] {
                     gate_moving_ = true;
                     gate_opening_ = open;
                   }});
  steps.push_back({Jitter(kGateTravelUs), [this, open] {
                     gate_moving_ = false;
                     gate_open_ = open;
                   }});
}

int64_t PlateStore::Jitter(int64_t nominal_us) {
  // Within +-3%, in whole microseconds.
  const int64_t spread = nominal_us * 3 / 100;
  // 1,000,000 µs becomes somewhere from 970,000 to 1,030,000; a zero duration stays zero, so
  // immediate steps stay immediate.
  return nominal_us + timing_rng_.Between(-spread, spread);
}

void PlateStore::Run(int activity, std::vector<Step> steps, bool hang) {
  running_ = true;
  activity_ = activity;
  step_ = 0;
  // A hung run leaves out its last step and never calls Finish, so running_ stays set and Ready
  // stays off until System Reset bumps the generation.
  if (hang) {
    // Stuck before the last step: Ready does not return.
    if (!steps.empty()) steps.pop_back();
    Note("stuck: Ready will not return until System Reset");
  }
  // Steps are scheduled at absolute times, each one after the sum of the durations before it.
  const uint64_t generation = generation_;
  const int64_t now = plc_.NowUs();
  int64_t at = now;
  for (size_t i = 0; i < steps.size(); ++i) {
    at += steps[i].after_us;
    const bool last = i + 1 == steps.size() && !hang;
    const int index = static_cast<int>(i + 1);
    // Only a leading run of zero-duration steps executes here, synchronously; the first step that
    // takes time sends the rest to the PLC clock.
    if (at == now) {
      // A step that takes no time happens now, so that the very next read
      // sees it (the carousel reported turning, the gate moving).
      step_ = index;
      if (steps[i].action) steps[i].action();
      if (last) Finish();
      continue;
    }
    plc_.At(at, [this, alive = alive_, generation, action = std::move(steps[i].action), last,
                 index](Plc&) {
      // A callback from a run that a System Reset voided, or from a destroyed store, does nothing.
      if (!*alive || generation != generation_) return;
      step_ = index;
      if (action) action();
      if (last) Finish();
      Publish();
    });
  }
  // A run with no steps finishes at once.
  if (steps.empty() && !hang) Finish();
}

void PlateStore::Finish() {
  // Clearing these before StartNext lets the next queued request begin within the same call.
  running_ = false;
  activity_ = kActivityIdle;
  running_relay_ = 0;
  step_ = 0;
  StartNext();
  // Ready is noted only when the queue leaves the store idle.
  if (Idle()) Note("Ready");
}

void PlateStore::SystemReset() {
  // The new generation voids every step still pending from the interrupted run, and the queue is
  // dropped with it.
  ++generation_;
  queue_.clear();
  turning_ = false;
  gate_moving_ = false;
  smc_busy_ = false;
  plate_ready_ = false;
  error_flag_ = false;
  error_number_ = 0;
  lift_limit_ = false;
  smc_limit_ = false;
  shaker_ = false;
  system_init_ = true;
  ++resets_;
  PlcMemory& m = plc_.Memory();
  // The ninth error counter counts resets and saturates at 0xFFFF.
  const int counter = store::kFirstErrorCounter + 8;
  if (m.Dm(counter) < 0xFFFF) m.SetDm(counter, static_cast<uint16_t>(m.Dm(counter) + 1));
  Note("System Reset");
  running_relay_ = store::kSystemReset;
  // Run marks the store busy in the reset activity, so Ready stays off and the system-reset relay
  // stays on for two seconds.
  Run(kActivityReset, {{kResetUs, [this] { system_init_ = false; }}});
}

void PlateStore::Stroke(bool shovel, bool out) {
  const char* what = shovel ? "shovel" : "turn unit";
  // Manual strokes need the service unlock value and an idle store; otherwise they only leave a
  // note.
  if (!Unlocked() || running_) {
    Note(std::string(what) + " stroke ignored: " +
         (running_ ? "the store is busy" : "DM123 does not hold the service unlock value"));
    return;
  }
  if (shovel) {
    // Each stroke takes a new generation, so when strokes overlap, only the latest one settles the
    // shovel.
    const uint64_t generation = ++shovel_generation_;
    shovel_moving_ = true;
    plc_.After(Jitter(kShovelStrokeUs), [this, alive = alive_, generation, out](Plc&) {
      if (!*alive || generation != shovel_generation_) return;
      shovel_moving_ = false;
      shovel_front_ = out;
      Publish();
    });
  } else {
    const uint64_t generation = ++turn_generation_;
    turn_moving_ = true;
    plc_.After(Jitter(kTurnStrokeUs), [this, alive = alive_, generation, out](Plc&) {
      if (!*alive || generation != turn_generation_) return;
      turn_moving_ = false;
      turn_in_ = out;
      Publish();
    });
  }
}

// ---------------------------------------------------------------- outputs

void PlateStore::CountError(int error) {
  // Maps error numbers 1 to 10 to counter offsets, with several errors sharing a counter: errors 3
  // and 4 both count at offset 2. Other numbers are not counted.
  static constexpr int kCounterOf[] = {0, 0, 1, 2, 2, 3, 3, 4, 5, 6, 7};
  if (error < 1 || error > 10) return;
  const int dm = store::kFirstErrorCounter + kCounterOf[error];
  PlcMemory& m = plc_.Memory();
  // Counters saturate instead of wrapping.
  if (m.Dm(dm) < 0xFFFF) m.SetDm(dm, static_cast<uint16_t>(m.Dm(dm) + 1));
}

void PlateStore::Note(const std::string& text) {
  // With no event sink set, notes are dropped.
  if (sink_) sink_(plc_.NowUs(), text);
}

void PlateStore::WritePair(int low_dm, int64_t value) {
  // Hosts combine the pair as high x 65535 + low.
  PlcMemory& m = plc_.Memory();
  // The value 100000 is written as low 34465 and high 1, because 1 × 65535 + 34465 = 100000; the
  // high word is capped at 0xFFFF.
  m.SetDm(low_dm, static_cast<uint16_t>(value % 65535));
  m.SetDm(low_dm + 1, static_cast<uint16_t>(std::min<int64_t>(value / 65535, 0xFFFF)));
}

void PlateStore::ClimateStep() {
  const Climate& set = profile_.climate;
  climate_.temperature = Wander(climate_.temperature, set.temperature, 5, climate_rng_);
  // Humidity and CO2 wander only when the profile gives them a set value above 0; the heater
  // output stays within 0 to 100.
  if (set.humidity > 0)
    climate_.humidity = Wander(climate_.humidity, set.humidity, 20, climate_rng_);
  if (set.co2 > 0) climate_.co2 = Wander(climate_.co2, set.co2, 10, climate_rng_);
  climate_.heater = std::clamp(Wander(climate_.heater, set.heater, 10, climate_rng_), 0, 100);
}

void PlateStore::UpdateTimeWords(int64_t now_us) {
  const int64_t elapsed = now_us - start_us_;
  // Catches up one climate step for every 10-second tick that has passed, so a long gap between
  // scans still yields the same walk.
  while (climate_ticks_ < elapsed / kClimateTickUs) {
    ClimateStep();
    ++climate_ticks_;
  }
  const int64_t seconds = elapsed / kSecondUs;
  // The hour, on-time and reference words grow from the profile's base values: after 7200 s, the
  // hours word is the base plus 2.
  WritePair(store::kHoursLow, profile_.hours + seconds / 3600);
  WritePair(store::kClimateOnLow, profile_.climate_on_s + seconds * kClimateDutyPercent / 100);
  WritePair(store::kReferenceLow, profile_.reference_s + seconds);
  PlcMemory& m = plc_.Memory();
  m.SetDm(store::kTemperature, static_cast<uint16_t>(climate_.temperature));
  m.SetDm(store::kHumidity, static_cast<uint16_t>(climate_.humidity));
  m.SetDm(store::kCo2, static_cast<uint16_t>(climate_.co2));
  m.SetDm(store::kHeaterOutput, static_cast<uint16_t>(climate_.heater));
  // The next refresh falls due at the following whole second after the start.
  next_time_words_us_ = start_us_ + (seconds + 1) * kSecondUs;
}

bool PlateStore::SlotSensor() const {
  const PlcMemory& m = plc_.Memory();
  // Reports whether a plate is in the slot that the target and level words currently name.
  const std::optional<int> position = ResolvePosition(m.Dm(store::kTarget));
  return position && Slot(*position, m.Dm(store::kLevel));
}

void PlateStore::Publish() {
  PlcMemory& m = plc_.Memory();
  // Every output is derived here from the store's state, so any change only needs another Publish.
  const bool ready = Idle();
  const bool gate_closed = !gate_moving_ && !gate_open_;
  const bool gate_opened = !gate_moving_ && gate_open_;
  const bool shovel_back = !shovel_front_ && !shovel_moving_;
  const bool shovel_at_front = shovel_front_ && !shovel_moving_;
  const int position = carousel_[shown_carousel_];

  m.SetRelay(store::kReady, ready);
  m.SetRelay(store::kPlateReady, plate_ready_);
  m.SetRelay(store::kErrorFlag, error_flag_);
  m.SetRelay(store::kPlateOnShovel, plates_.shovel);
  m.SetRelay(store::kPlateAtTransferStation, plates_.transfer_station);
  m.SetRelay(store::kNeighbourPlate, profile_.neighbour_plate);
  m.SetRelay(store::kDirectTransfer, profile_.direct_transfer);
  for (int i = 0; i < 4; ++i)
    m.SetRelay(store::kClimateVariant0 + i, profile_.climate_relays[static_cast<size_t>(i)]);
  m.SetRelay(store::kProductLine, profile_.second_product_line);
  m.SetRelay(store::kTwoCarousels, profile_.two_carousels);
  m.SetRelay(store::kTurnUnitBusy, turn_moving_);

  // The home sensor is on only for the shown carousel standing still at position 1.
  m.SetRelay(store::kHomeSensor, !turning_ && position == 1);
  m.SetRelay(store::kInPositionSensor, !turning_);
  m.SetRelay(store::kGateClosedSwitch, gate_closed);
  m.SetRelay(store::kGateOpenSwitch, gate_opened);
  m.SetRelay(store::kFrontDoorClosed, true);
  m.SetRelay(store::kPlateOnShovelSensor, plates_.shovel);
  m.SetRelay(store::kSmcLimit, smc_limit_);
  m.SetRelay(store::kShovelFront, shovel_at_front);
  m.SetRelay(store::kShovelBack, shovel_back);
  m.SetRelay(store::kTurnOut, !turn_in_ && !turn_moving_);
  m.SetRelay(store::kLiftLimit, lift_limit_);
  m.SetRelay(store::kRotationEnabled, m.Relay(store::kCarouselActive));
  m.SetRelay(store::kGateEnabled, true);
  m.SetRelay(store::kRotationDirection, turning_);
  m.SetRelay(store::kGateDirection, gate_moving_ && gate_opening_);
  m.SetRelay(store::kCarouselDrive, turning_);
  m.SetRelay(store::kInteriorLight, gate_open_ || gate_moving_);
  // Set only while a real access procedure runs, not for gate, lift, SMC, turn or reset
  // activities.
  m.SetRelay(store::kAccessRunning, running_ && ActivityOf(running_relay_) != kActivityIdle);
  m.SetRelay(store::kServiceKeyValid, Unlocked());

  m.SetRelay(store::kSystemReset, system_init_);
  // A procedure relay reads on while its procedure runs or is queued; station-to-shovel also reads
  // on while the shaker runs.
  for (int relay = store::kGateOpen; relay <= store::kPlace; ++relay) {
    bool on = running_ && running_relay_ == relay;
    for (const Request& r : queue_) on = on || r.relay == relay;
    if (relay == store::kStationToShovel) on = on || shaker_;
    m.SetRelay(relay, on);
  }

  // Each timer reads done, with value at the preset, exactly when its condition holds.
  m.SetTimer(
      store::kShovelFrontTimer,
      {shovel_at_front, static_cast<uint16_t>(shovel_at_front ? kTimerPreset : 0), kTimerPreset});
  m.SetTimer(store::kShovelBackTimer,
             {shovel_back, static_cast<uint16_t>(shovel_back ? kTimerPreset : 0), kTimerPreset});
  m.SetTimer(store::kCarouselTimer,
             {!turning_, static_cast<uint16_t>(turning_ ? 0 : kTimerPreset), kTimerPreset});

  m.SetDm(store::kPosition, static_cast<uint16_t>(position));
  m.SetDm(store::kAccessValue, static_cast<uint16_t>(last_access_position_));
  // Activity 2, step 5 and error 3 give ((2 << 4 | 5) << 8) | 3 = 0x2503; the step is capped at
  // 15.
  m.SetDm(store::kStatusWord, static_cast<uint16_t>(((activity_ << 4 | std::min(step_, 15)) << 8) |
                                                    (error_number_ & 0xFF)));
  WritePair(store::kCyclesLow, profile_.cycles + cycles_);

  // Only profiles with extended status get the warning word and the status bit word.
  if (profile_.HasExtendedStatus()) {
    const uint16_t warnings = static_cast<uint16_t>(
        (Unlocked() ? 1 : 0) | (gate_open_ && !running_ ? 2 : 0) | (shaker_ ? 4 : 0));
    m.SetDm(store::kWarnings, warnings);
    auto bit = [](bool on, int n) { return on ? 1u << n : 0u; };
    const unsigned bits =
        bit(ready, store::kBitReady) | bit(plate_ready_, store::kBitPlateReady) |
        bit(smc_busy_, store::kBitSmcBusy) | bit(system_init_, store::kBitSystemInit) |
        bit(error_flag_, store::kBitError) | bit(warnings != 0, store::kBitWarning) |
        bit(true, store::kBitDoorClosed) | bit(gate_closed, store::kBitGateClosed) |
        bit(gate_opened, store::kBitGateOpened) |
        bit(plates_.transfer_station, store::kBitPlateAtStation) |
        bit(plates_.shovel, store::kBitPlateOnShovel) | bit(SlotSensor(), store::kBitPlateSensor);
    m.SetDm(store::kStatusBits, static_cast<uint16_t>(bits));
  }
}

}  // namespace pellin::sim
