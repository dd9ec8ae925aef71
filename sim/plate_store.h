// The plate store behind the PLC: the program the device runs, as far as a
// host can see it through the registers.
//
// WHAT IT KEEPS. Every slot (position 1..P, level 1..the cassette's levels),
// the handler's shovel and the transfer station hold a plate or not. Plates
// move only inside procedures, and only when the procedure's checks passed
// when it began, so the count of plates never changes. Besides the plates:
// the carousel's position (one per carousel on a two-carousel store), the
// lift height, the gate, shovel and turn unit, SMC 1, the error and warning
// state, and the store's history (hours, cycles, error counters, climate).
//
// READY. Relay 1915 is on exactly while nothing runs and nothing waits.
// Everything a host starts (a procedure relay, a lift or SMC command, a
// carousel turn) drops Ready at the moment the command is carried out, so
// the next read already sees it off. A request that comes while something
// runs waits its turn, in order, and Ready stays off until the last is done:
// a host may write DM0 (which starts the carousel turning), DM5 and then set
// the procedure relay, and the procedure follows the turn without Ready
// rising in between. Each procedure takes DM0 and DM5 as they were when its
// relay was set.
//
// THE SLOT. DM0 names the cassette: 1..P is the position itself; 0 is the
// cassette in front of the handler now (DM1); 65536-c names cassette c
// through the cassette table (firmware 7104 and above). DM5 is the level,
// 1..the level count: DM25 for DM0 1..P or 0, the table word DM(250+c)'s low
// byte for -c. A level must also lie inside the physical cassette.
//
// THE PROCEDURES (times are simulated, nominal, each drawn within +-3%; a
// turn of the carousel to the slot's position comes first when needed, and
// the lift travels 0.3 s + 50 us per lift unit):
//
//   relay  procedure          needs                       plate moves         PlateReady when
//   1904   Load               station full, shovel and    station -> shovel,  the plate is off
//                             slot empty                  then -> slot        the station
//   1905   Unload             slot full, shovel and       slot -> shovel,     the plate is on
//                             station empty               then -> station     the station
//   1906   shovel -> station  shovel full, station empty  shovel -> station   it is set down
//   1907   station -> shovel  station full, shovel empty  station -> shovel   it is on the shovel
//          (with the station empty 1907 is the shaker switch instead: it stays on,
//           nothing moves, and RS 1907 stops the shaker)
//   1908   Pick               slot full, shovel empty     slot -> shovel      it is on the shovel
//   1909   Place              shovel full, slot empty     shovel -> slot      it is in the slot
//
//   Load 6.5-8 s (PlateReady after 2-2.5 s), Unload 6.5-8 s (PlateReady
//   after 4-5 s), Pick and Place 2.5-3.5 s (PlateReady after 1-2 s), 1906
//   and 1907 about 4.6 s (PlateReady after 2.3 s), plus any carousel turn
//   (0.4 s a step). Load, Unload, 1906 and 1907 open and close the gate on
//   the way (the transfer station lies outside it). PlateReady stays on
//   until the next procedure's relay is set (even if that procedure then
//   waits for a turn), End Access or System Reset.
//
//   1903  End Access: PlateReady off, the gate closed if open, the handler
//         parked; about 0.5 s (1.5 s with the gate). Hosts send it after
//         Ready, so a procedure never waits for it.
//   1900  System Reset: stops whatever runs (a plate stays where the last
//         finished step left it), forgets waiting requests, clears the error
//         flag, the error number and the lift/SMC limit latches; 2 s of
//         System Init, then Ready.
//   1901/1902  Gate open/close: 1 s when the gate moves, 0.2 s otherwise.
//   DM0 write with the carousel active (1801, which stays on until the host
//         resets it): turns the carousel to that position (after whatever
//         runs), DM1 stepping one position at a time (0.4 s a
//         step, always forward, wrapping from P to 1), T20's contact and
//         Ready off until 0.2 s after the last step. 0, the current position
//         or a value naming no position turns nothing. On a two-carousel
//         store (relay 3012) the odd positions are the left carousel's and
//         the even ones the right's; each turns on its own, stepping by 2,
//         and DM1 shows the one that moved last.
//   DM6 write: the lift travels to that height. Beyond the travel (the top
//         level plus one pitch, plus DM47) it stops at the end, latches the
//         z-init switch (relay 15) and is refused as below.
//   SMC 1: DM300 35840 / 36352 with DM301 prepare "reference := DM301" /
//         "target := DM301"; DM50 300 sends it (0.15 s, DM204 SMC busy);
//         DM50 97 drives the lift to the target, 96 back to the reference.
//         A target beyond the travel latches relay 11 and is refused.
//   Shovel and turn strokes (1401/1402 above firmware 7000, else 1701/1702;
//         only while DM123 holds 47211 and nothing runs): set moves the
//         shovel to the front / the turn unit in, reset moves it back. The
//         shovel takes 0.7 s: T13 has run out (contact on) while it stands at
//         the back, T12 while at the front. The turn unit takes 1 s, relay
//         6901 on meanwhile; relay 14 is on while it stands out.
//   1810 is a switch the store keeps as the host sets it; nothing here
//         depends on it. The front door (relay 5) is always closed.
//
// REFUSALS. A procedure that cannot be done (see "needs", or a cassette or
// level that does not exist) moves nothing: it is recorded as a violation
// with a text, the error flag (1814) comes on, DM200's low byte takes the
// error number (kError* below), its error counter counts one (DM211 empty
// slot, DM212 full slot, DM213 shovel, DM214 transfer station, DM215 level,
// DM216 cassette, DM217 lift travel, DM218 SMC travel), and Ready returns
// after 0.3 s. The store goes on accepting procedures meanwhile. The flag
// belongs to one procedure: it goes off when the next access procedure's
// relay (1904..1909) is set, so a host that reads 1814 once Ready is back learns
// the outcome of the access it just made. DM200's low byte keeps the last
// error number until another error replaces it or System Reset clears both:
// it tells which error only while the flag is on.
//
// STATUS. DM200: high byte the running activity (high nibble, kActivity*)
// and its step (low nibble), low byte the error number. DM204 (extended
// status only): bit 15 Ready, 14 PlateReady, 13 SMC busy, 12 System Init,
// 11 error flag, 10 warning (DM205 not 0), 9 door closed, 8 gate closed,
// 7 gate opened, 2 plate at the transfer station, 1 plate on the shovel,
// 0 a plate in the slot DM0/DM5 name. DM205: bit 0 service unlock (DM123
// 47211), bit 1 gate left open, bit 2 shaker on.
//
// HISTORY. DM110/111 operating hours, DM115/116 cycles (one per procedure
// carried out), DM117/118 climate on-time and DM119/120 its reference, in
// seconds: each a low and high word as high x 65535 + low, the way hosts
// combine them. DM211..219 error counters (DM219 counts System Resets).
// Climate DM982..985: temperature in signed tenths of a degree, humidity in
// tenths of a percent, CO2 in hundredths, heater output in percent, each a
// bounded random walk around the profile's values, one step per 10 s of
// simulated time, drawn from the seed alone: the same seed gives the same
// climate at the same moment whatever the host did.
//
// The store writes its outputs (Ready, the sensors, status words, DM1, the
// timers) after every change and after every host write, so a host cannot
// overwrite them for longer than one command.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/plc.h"
#include "sim/profiles.h"
#include "sim/random.h"

namespace pellin::sim {

// Where the plates are. slots[p-1][l-1] for position p, level l.
struct PlateMap {
  std::vector<std::vector<bool>> slots;
  bool shovel = false;
  bool transfer_station = false;

  int Count() const;
  bool operator==(const PlateMap&) const = default;
};

struct Violation {
  int64_t at_us = 0;
  int relay = 0;  // the procedure relay, or DM6 / DM50 for the lift and SMC (as 6, 50)
  int error = 0;  // DM200's low byte
  std::string text;
};

class PlateStore final : public DeviceModel {
 public:
  // Error numbers (DM200 low byte).
  static constexpr int kErrorSlotEmpty = 1;
  static constexpr int kErrorSlotFull = 2;
  static constexpr int kErrorShovelEmpty = 3;
  static constexpr int kErrorShovelFull = 4;
  static constexpr int kErrorStationEmpty = 5;
  static constexpr int kErrorStationFull = 6;
  static constexpr int kErrorNoSuchLevel = 7;
  static constexpr int kErrorNoSuchCassette = 8;
  static constexpr int kErrorLiftTravel = 9;
  static constexpr int kErrorSmcTravel = 10;

  // Activities (DM200 high nibble).
  static constexpr int kActivityIdle = 0;
  static constexpr int kActivityCarousel = 1;
  static constexpr int kActivityLift = 2;
  static constexpr int kActivityGate = 3;
  static constexpr int kActivityLoad = 4;
  static constexpr int kActivityUnload = 5;
  static constexpr int kActivityShovelToStation = 6;
  static constexpr int kActivityStationToShovel = 7;
  static constexpr int kActivityPick = 8;
  static constexpr int kActivityPlace = 9;
  static constexpr int kActivityEndAccess = 10;
  static constexpr int kActivityReset = 11;
  static constexpr int kActivitySmc = 12;
  static constexpr int kActivityRefusal = 13;

  // Becomes plc's device model and writes the profile's words into its
  // memory. The plc must outlive the store.
  PlateStore(Plc& plc, const Profile& profile, uint64_t seed,
             PlateLayout layout = PlateLayout::kOne);
  ~PlateStore() override;
  PlateStore(const PlateStore&) = delete;
  PlateStore& operator=(const PlateStore&) = delete;

  void OnCommand(Plc& plc, const Command& command) override;
  void OnScan(Plc& plc) override;

  const Profile& GetProfile() const { return profile_; }

  // The plates, and setting them by hand as a technician would before a
  // test (only while idle makes sense; the store does not check).
  const PlateMap& Plates() const { return plates_; }
  void SetPlates(const PlateMap& plates);
  void Arrange(PlateLayout layout);
  void SetSlot(int position, int level, bool plate);
  void SetShovel(bool plate);
  void SetTransferStation(bool plate);
  bool Slot(int position, int level) const;

  const std::vector<Violation>& Violations() const { return violations_; }
  bool Idle() const { return !running_ && queue_.empty(); }
  // The position of the carousel that serves `position` (its own carousel
  // on a two-carousel store).
  int CarouselAt(int position) const;
  int LiftHeight() const { return lift_height_; }
  int64_t AccessesCarriedOut() const { return cycles_; }

  // A fault: from the n-th access procedure (1904..1909) on, counted from 1,
  // every one of them stops before its end and Ready never returns until
  // System Reset. 0 turns it off.
  void HangFromAccess(int n) { hang_from_ = n; }

  // Notable moments (procedures begun and done, refusals, resets), for a log.
  void SetEventSink(std::function<void(int64_t at_us, const std::string& text)> sink) {
    sink_ = std::move(sink);
  }

 private:
  enum class Kind { kAccess, kGateOpen, kGateClose, kEndAccess, kTurn, kLift, kSmc };
  struct Request {
    Kind kind = Kind::kAccess;
    int relay = 0;        // for kAccess and the gate and End Access relays
    uint16_t target = 0;  // DM0 when asked
    uint16_t level = 0;   // DM5 when asked
    uint16_t value = 0;   // DM6 or DM50
  };
  struct Step {
    int64_t after_us = 0;  // from the end of the step before
    std::function<void()> action;
  };
  enum class Holder { kSlot, kShovel, kStation };

  void Enqueue(const Request& request);
  void StartNext();
  void Start(const Request& request);
  void StartAccess(const Request& request);
  void StartTurn(int position);
  void Refuse(int relay, int error, const std::string& text, bool hang);
  void Run(int activity, std::vector<Step> steps, bool hang = false);
  void Finish();
  void SystemReset();
  void Stroke(bool shovel, bool out);
  void AddGateSteps(std::vector<Step>& steps, bool open);

  // Steps that turn the carousel serving `position` to it; none if it is there.
  void AddTurnSteps(std::vector<Step>& steps, int position);
  void AddLiftSteps(std::vector<Step>& steps, int& planned_height, int to_height);
  int64_t Jitter(int64_t nominal_us);

  std::optional<int> ResolvePosition(uint16_t target) const;
  int SlotHeight(int level) const;
  int StationHeight() const;
  int LiftTravel() const;
  bool Holds(Holder holder, int position, int level) const;
  void Move(Holder from, Holder to, int position, int level);

  bool SlotSensor() const;
  void Publish();
  void UpdateTimeWords(int64_t now_us);
  void ClimateStep();
  void WritePair(int low_dm, int64_t value);
  void CountError(int error);
  void Note(const std::string& text);
  bool Unlocked() const;

  Plc& plc_;
  const Profile profile_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Random timing_rng_;
  Random climate_rng_;

  PlateMap plates_;
  std::vector<Violation> violations_;

  std::deque<Request> queue_;
  bool running_ = false;
  int activity_ = kActivityIdle;
  int running_relay_ = 0;
  int step_ = 0;
  uint64_t generation_ = 0;

  // Position of each carousel (index 0: the only or the left one).
  int carousel_[2] = {1, 2};
  int shown_carousel_ = 0;
  bool turning_ = false;
  int lift_height_ = 0;
  bool gate_open_ = false;
  bool gate_moving_ = false;
  bool gate_opening_ = false;
  bool plate_ready_ = false;
  bool error_flag_ = false;
  int error_number_ = 0;
  bool lift_limit_ = false;
  bool smc_limit_ = false;
  bool smc_busy_ = false;
  bool system_init_ = false;
  bool shaker_ = false;
  int smc_reference_ = 0;
  int smc_target_ = 0;
  bool shovel_front_ = false;
  bool shovel_moving_ = false;
  bool turn_in_ = false;
  bool turn_moving_ = false;
  uint64_t shovel_generation_ = 0;
  uint64_t turn_generation_ = 0;
  int last_access_position_ = 0;

  int hang_from_ = 0;
  int accesses_begun_ = 0;
  int64_t cycles_ = 0;
  int64_t resets_ = 0;

  int64_t start_us_ = 0;
  int64_t next_time_words_us_ = 0;
  int64_t climate_ticks_ = 0;
  Climate climate_;

  std::function<void(int64_t, const std::string&)> sink_;
};

}  // namespace pellin::sim
