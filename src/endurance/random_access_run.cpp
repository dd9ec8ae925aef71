#include "endurance/random_access_run.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "console/keyboard.h"
#include "console/number_prompt.h"
#include "console/number_text.h"
#include "console/screen_ops.h"
#include "device/line_recovery.h"
#include "device/plate_transfer.h"
#include "device/ready_waits.h"
#include "device/timed_access.h"
#include "endurance/access_record.h"
#include "endurance/answer_keys.h"
#include "endurance/cassette_table.h"
#include "endurance/data_file.h"
#include "endurance/handling_summary.h"
#include "endurance/test_facts.h"
#include "link/clock_services.h"
#include "link/kv_link.h"
#include "link/registers.h"
#include "shell/status_line.h"
#include "tools/quit_question.h"

namespace pellin {
namespace {

// The firmware from which this test names the cassette for the PLC itself
// (as -c) or tells it the cassette's level count in DM25.
constexpr uint16_t kAddressingFirmware = 7014;
constexpr uint16_t kBigCarousel = 40;
constexpr uint16_t kCarSelectionCassettes = 20;
constexpr int32_t kLongestPause = 32767;  // seconds; the interval answer is 16 bits
constexpr int kCarouselMarkColumn = 50;
constexpr int kInterpositionColumn = 77;
// The random rest between two cycles, so that they do not fall into step
// with the device's own rhythm.
constexpr int kLongestRestMs = 999;
constexpr int64_t kShortestCarouselMs = 10, kShortestHandlerMs = 500, kLongestHandlingMs = 1000000;

bool Quit(EnduranceState& p) { return CheckQuit(p, p.menu.ComPort); }

void TrackReady(HandlingTimeStats& stats, int64_t ms) {
  const auto time = static_cast<int32_t>(std::min<int64_t>(ms, HandlingTimeStats::kNoMinimum));
  stats.readyMin = std::min(stats.readyMin, time);
  stats.readyMax = std::max(stats.readyMax, time);
  stats.readySum += static_cast<double>(ms) / 1000.0;
}

// A position of the carousel that the car selection allows: odd ones for
// the left carousel (2), even ones for the right (3).
int32_t DrawPosition(EnduranceState& p, int32_t positions) {
  const uint16_t selection = p.randomAccess.carSelection;
  const int parity = selection == 2 ? 1 : selection == 3 ? 0 : -1;
  // A one-position carousel has no even position to wait for.
  const bool select = parity >= 0 && (parity == 1 || positions >= 2);
  for (;;) {
    const int32_t position = RandomBetween(p, 1, std::max(positions, 1));
    if (!select || position % 2 == parity) return position;
  }
}

// The time taught for a turn over this many positions; a turn longer than
// the teaching reaches has none.
int32_t TaughtPositioningTime(const EnduranceState& p, int32_t steps) {
  return steps >= 0 && steps < kTaughtTimeEntries ? p.taughtTimes[static_cast<size_t>(steps)] : 0;
}

// ------------------------------------------------------------- dialogue

// False when the operator left with Esc.
bool StandardDialogue(EnduranceState& p) {
  RandomAccessSettings& ra = p.randomAccess;
  ra.mode = 'B';
  ra.plateTracing = true;
  p.options.transferStation = true;
  ra.carouselInterpositioning = true;
  p.options.blankLevel = 0;
  ra.measurePlateReady = true;
  ra.carSelection = 0;
  if (p.testFirmware < kAddressingFirmware) p.options.lookUpAddressing = false;
  p.console.Write("Enter Interval Time (>1sec)        ");
  const auto interval = ReadWholeNumber(p, 0, kLongestPause);
  if (!interval) return false;
  p.randomAccess.interval = static_cast<int32_t>(*interval);
  ra.intervalAnswer = static_cast<int16_t>(*interval);
  return true;
}

bool CustomDialogue(EnduranceState& p) {
  bcrt::Console& console = p.console;
  RandomAccessSettings& ra = p.randomAccess;
  TestOptions& options = p.options;

  console.Write("Test Carrousel, Handler, Both [C,H,B] ");
  const uint8_t mode = AskKey(p, true);
  NewLine(p);
  if (mode == kEsc) return false;
  ra.mode = mode == 'C' || mode == 'H' ? static_cast<char>(mode) : 'B';

  if (ra.mode != 'C') {
    console.Write("Include X-fer Station ");
    const uint8_t station = AskKey(p, true);
    NewLine(p);
    if (station == kEsc) return false;
    options.transferStation = StationAnswer(StationRule::kAllButNo, station);
    console.Write("Blank Level [0=none]  ");
    const auto blank = ReadWholeNumber(p, 0, 65535);
    if (!blank) return false;
    options.blankLevel = static_cast<uint16_t>(*blank);
  }

  ra.carSelection = 0;
  if (p.geometry.cassetteCount >= kCarSelectionCassettes) {
    console.Write("PLN1000 1=Both Cars, 2=Left, 3=Right ");
    const auto selection = ReadWholeNumber(p, 0, 3);
    if (!selection) return false;
    ra.carSelection = static_cast<uint16_t>(*selection);
  }

  console.Write("Plate Tracing [Y/N] ");
  uint8_t key = AskKey(p, false);
  if (key == kEsc) return false;
  ra.plateTracing = key == 'Y';
  console.Write(ra.plateTracing ? "Y" : "N");
  NewLine(p);

  console.Write("Carousel Interpos. [Y/N] ");
  key = AskKey(p, false);
  if (key == kEsc) return false;
  ra.carouselInterpositioning = key != 'N';
  console.Write(ra.carouselInterpositioning ? "Y" : "N");
  NewLine(p);

  console.Write("Legacy DM0 Addressing  [Y/N] ");
  key = AskKey(p, false);
  if (key == kEsc) return false;
  options.lookUpAddressing = key == 'N';
  console.Write(options.lookUpAddressing ? "N" : "Y");
  ra.measurePlateReady = options.transferStation;
  NewLine(p);

  console.Write("Enter Interval Time [n=min,0=Random Sec,-1=sec]: ");
  const auto answer = ReadWholeNumber(p, -32768, 32767);
  if (!answer) return false;
  ra.intervalAnswer = static_cast<int16_t>(*answer);
  if (*answer > 0) {
    p.randomAccess.interval = static_cast<int32_t>(*answer * 60);
  } else if (*answer == 0) {
    console.Write("Enter Max. Random Interval [Sec]   ");
    const auto most = ReadWholeNumber(p, 0, kLongestPause);
    if (!most) return false;
    p.randomAccess.maxRandomInterval = static_cast<int32_t>(*most);
    p.randomAccess.interval = 0;
    p.randomAccess.countdownWidth = static_cast<uint16_t>(DecimalDigits(*most));
  } else {
    console.Write("Enter Interval Time (>1sec)        ");
    const auto interval = ReadWholeNumber(p, 0, kLongestPause);
    if (!interval) return false;
    p.randomAccess.interval = static_cast<int32_t>(*interval);
    p.randomAccess.countdownWidth = static_cast<uint16_t>(DecimalDigits(*interval));
  }
  return true;
}

// ---------------------------------------------------------- preparation

// The single plate of a one-plate test goes where the test expects it: at
// the transfer station, or on the shovel when the station is not used.
// False when the sensors could not be read: where the plate is decides what
// moves, so nothing does (p.endReason says which).
bool BringPlate(EnduranceState& p) {
  bcrt::Console& console = p.console;
  const bool station = p.options.transferStation;
  const std::optional<PlateSensors> sensors = ReadPlateSensors(p);
  if (!sensors) {
    p.endReason = KV_LibN::UnreadableText("relays 1812, 1813", "plate sensors") +
                  ": the plate was not brought to the test.";
    return false;
  }
  if (!sensors->atStation) {
    if (!sensors->onShovel) {
      if (station) {
        console.Write("Unld Plate from 1,1 ");
        AccessPlate(p, 1, 1, reg::kUnload);
      } else {
        console.Write("Get Plate from 1,1 ");
        AccessPlate(p, 1, 1, reg::kPick);
      }
    } else if (station) {
      console.Write("Unld Plate from Shovel ");
      AccessPlate(p, 1, 1, reg::kShovelToTransferStation);
    }
  } else if (!station) {
    console.Write("Get Plate from xFerStn ");
    AccessPlate(p, 1, 1, reg::kTransferStationToShovel);
  }
  WaitReady(p);
  NewLine(p);
  return true;
}

// ---------------------------------------------------------------- mode C

void CarouselCycles(EnduranceState& p) {
  const uint16_t port = p.menu.ComPort;
  bcrt::Console& console = p.console;
  RandomAccessSettings& ra = p.randomAccess;
  const int32_t positions = p.device.positionCount;
  while (!CheckEsc(p) && !p.keyboard.QuitRequested) {
    ++ra.cycle;
    const int32_t position = DrawPosition(p, positions);
    const int32_t wait = p.randomAccess.maxRandomInterval > 0
                             ? RandomBetween(p, 0, p.randomAccess.maxRandomInterval)
                             : p.randomAccess.interval;
    ra.intervalAnswer = static_cast<int16_t>(std::min(wait, kLongestPause));
    int32_t distance = position - ra.currentPosition;
    if (distance < 0) distance += positions;
    ra.currentPosition = position;

    WaitReady(p);
    console.Write(RightAligned(ra.cycle, 3) + kTraceBar + " P" + RightAligned(position, 2) + "  d" +
                  RightAligned(distance, 2) + kTraceBar);
    KV_LibN::WriteDM(p, port, reg::kAccessCassette, static_cast<uint16_t>(position));
    if (Quit(p)) continue;

    std::optional<AccessTiming> timing(std::in_place, p);
    const TimeStamp start = TakeStamp(p);
    console.Write(" *");
    WatchRotation(p, p.positionErrors);
    const int64_t t = MsSince(p, start);
    timing.reset();

    p.currentRotPos =
        static_cast<uint16_t>(KV_LibN::ReadDMValue(p, port, reg::kRotationalPosition));
    console.MoveCursor(kCarouselMarkColumn, console.CursorRow());
    console.Write(std::string(1, static_cast<char>(64 + p.currentRotPos)) + "* " + kTraceBar);
    console.Write("tP" + TraceSeconds(TaughtPositioningTime(p, distance)) + "  tA" +
                  TraceSeconds(t) + " " + kTraceBar + "Wt" + RightAligned(wait, 3) + "/");
    CountDown(p, wait, ra.countdownWidth);
    if (t > kShortestCarouselMs && t < kLongestHandlingMs && !p.keyboard.QuitRequested) {
      TrackReady(p.handlingTimes, t);
    } else {
      --ra.cycle;
    }
    NewLine(p);
  }
}

// ---------------------------------------------------------------- mode H

// One half of a handler cycle: the plate into (or out of) a level of the
// cassette in front of the handler, timed. False when the test cannot go
// on: the move failed and the store could not be brought back in step with
// it (p.endReason says why; the quit is chosen so that the test ends with
// its summary).
bool HandlerMove(EnduranceState& p, int32_t level, int32_t wait, bool load) {
  const uint16_t port = p.menu.ComPort;
  bcrt::Console& console = p.console;
  RandomAccessSettings& ra = p.randomAccess;
  const bool station = p.options.transferStation;

  WaitReady(p);
  console.Write(RightAligned(ra.cycle, 3) + " |Lvl" + RightAligned(level, 2));
  // The level and the procedure go as one: Esc is looked at before them,
  // never between them.
  const uint64_t linesLost = p.line.portsLost;
  const bool send = !CheckEsc(p);
  std::optional<KV_LibN::CommandUnit> unit;
  if (send) unit.emplace(p);
  auto shown = [&](const std::string& reply) {
    return send ? KV_LibN::Shown(p, reply, kShortReplyColumns) : std::string();
  };
  const std::string levelReply =
      send ? KV_LibN::WriteDM(p, port, reg::kAccessLevel, static_cast<uint16_t>(level)) : "";
  console.Write(" |Acs" + shown(levelReply));
  const bool levelSure =
      send && SureWrite(p, reg::kAccessLevel, static_cast<uint16_t>(level), levelReply);
  if (levelSure) p.console.Pause(load ? 200 : 100);
  const int32_t relay =
      load ? (station ? reg::kLoad : reg::kPlace) : (station ? reg::kUnload : reg::kPick);
  const char* name = load ? (station ? "Load" : "Plce") : (station ? "UnLd" : "Pick");
  const std::string relayReply = levelSure ? KV_LibN::SetRelay(p, port, relay) : "";
  unit.reset();
  // (A relay not sent has no answer to show: the last one is a check's.)
  console.Write(std::string(1, kTraceBar) + name + (levelSure ? shown(relayReply) : std::string()));

  std::optional<AccessTiming> timing(std::in_place, p);
  const TimeStamp start = TakeStamp(p);
  WaitReady(p);
  const int64_t t = MsSince(p, start);
  timing.reset();
  // Ready back is not success: the store's flag says whether the move was
  // made, and a move whose commands went unanswered may never have started.
  AccessOutcome outcome;
  if (p.line.portsLost != linesLost) {
    outcome.failed = true;  // the line went under it
  } else if (!p.keyboard.QuitRequested && !p.keyboard.EscLatch) {
    if (levelSure && relayReply == "OK") {
      outcome = ReadAccessOutcome(p);
    } else {
      outcome.failed = true;
    }
  }
  console.Write(std::string(1, kTraceBar) + (load ? " AcsTime " : " AcsTm ") + TraceSeconds(t) +
                " s " +
                KV_LibN::Shown(p, KV_LibN::ReadDM(p, port, reg::kAccessLevel), kWordReplyColumns));
  if (outcome.failed) console.Write(FailureMark(outcome));
  WaitReady(p);
  console.Write(std::string(1, kTraceBar) + " Wt " +
                (load ? std::to_string(wait) : RightAligned(wait, 3)) + "/");
  WaitReady(p);
  CountDown(p, wait, 0);

  // A time cut short by the quit is no handling time.
  const int64_t shortest = load ? 0 : kShortestHandlerMs;
  HandlingTimeStats& stats = p.handlingTimes;
  stats.lastOutcome = outcome;
  if (outcome.failed) {
    ++stats.failedAccesses;
  } else if (t > shortest && t < kLongestHandlingMs && !p.keyboard.QuitRequested) {
    TrackReady(stats, t);
  } else if (ra.cycle > 0) {
    // The running mean once more: the mean stays as it was.
    stats.readySum += stats.readySum / ra.cycle;
  }
  // A failed move may have moved the plate or not: the sensors tell, and
  // the test goes on from where the plate is (the next move would be
  // refused, and every one after it).
  if (outcome.failed && !p.keyboard.QuitRequested && !p.keyboard.EscLatch &&
      BringInStep(p, std::nullopt, static_cast<uint16_t>(level), relay, stats.failedAccesses) !=
          Resync::kInStep) {
    p.keyboard.QuitRequested = true;
    NewLine(p);
    return false;
  }
  NewLine(p);
  return true;
}

void HandlerCycles(EnduranceState& p) {
  RandomAccessSettings& ra = p.randomAccess;
  const int32_t levels = p.device.levelCount;
  const uint16_t blank = p.options.blankLevel;
  // With every level blank there is nothing to draw.
  const bool anyLevel = levels > 1 || (levels == 1 && blank != 1);
  int32_t wait = p.randomAccess.interval;
  while (anyLevel && !Quit(p)) {
    ++ra.cycle;
    int32_t level = 0;
    do {
      level = RandomBetween(p, 1, levels);
    } while (level == blank);
    if (p.randomAccess.maxRandomInterval > 0)
      wait = RandomBetween(p, 1, p.randomAccess.maxRandomInterval);
    ra.intervalAnswer = static_cast<int16_t>(std::min(wait, kLongestPause));
    if (HandlerMove(p, level, wait, true)) HandlerMove(p, level, wait, false);
  }
}

// ---------------------------------------------------------------- mode B

// After an access: the lift to a random height and the carousel to a random
// position, so that the next access starts from somewhere else.
void Interpose(EnduranceState& p) {
  const uint16_t port = p.menu.ComPort;
  bcrt::Console& console = p.console;
  RandomAccessSettings& ra = p.randomAccess;
  if (!ra.bigCarousel && KV_LibN::ReadRelay(p, port, reg::kTurnOut) == "1") {
    const uint16_t height = RandomBetween(p, 0, 1) == 0 ? 0 : ra.liftValue;
    KV_LibN::WriteDM(p, port, reg::kLiftTarget, height);
  }
  const int32_t position = DrawPosition(p, p.device.positionCount);
  // The mark goes at the end of the access's line: the line above, when the
  // access ended its line, else the line in hand (an access labelled "0"
  // does not end it, and the next would write over it).
  const int row =
      console.CursorColumn() > 1 ? console.CursorRow() : std::max(1, console.CursorRow() - 1);
  console.MoveCursor(kInterpositionColumn, row);
  if (ra.carouselInterpositioning && !ra.neighbourPlate) {
    console.Write(" " + RightAligned(position, 3));
    RotateTo(p, static_cast<uint16_t>(position));
    if (WaitReady(p)) KV_LibN::SetRelay(p, port, reg::kEndAccess);
  } else {
    console.Write(" --");
    NewLine(p);
  }
}

// One timed access to the current slot. False when the test cannot go on:
// the access failed and the store could not be brought back in step with
// it (p.endReason says why; the quit is chosen so that the test ends with
// its summary).
bool Access(EnduranceState& p, int32_t relay, char label) {
  const RandomAccessSettings& ra = p.randomAccess;
  const TimedAccessPlan plan{.sweep = p.cassettes.sweep,
                             .cassette = ra.currentPosition,
                             .level = ra.currentLevel,
                             .interval = ra.interval,
                             .maxRandomInterval = ra.maxRandomInterval,
                             .countdownWidth = ra.countdownWidth};
  const AccessStart started = BeginAccessRow(p);
  TimedAccess(p, plan, p.handlingTimes, p.histogram, relay, label, ra.measurePlateReady);
  RecordTimedAccess(p, started, plan, label);
  if (!p.handlingTimes.lastOutcome.failed || p.keyboard.QuitRequested) return true;
  // A failed access may have moved the plate or not: the sensors tell, and
  // the test goes on from where the plate is, never from where it was
  // believed to be (every access after would be refused).
  const Resync resync =
      BringInStep(p, static_cast<uint16_t>(plan.cassette), static_cast<uint16_t>(plan.level), relay,
                  p.handlingTimes.failedAccesses);
  if (resync == Resync::kInStep) return true;
  p.keyboard.QuitRequested = true;
  return false;
}

void BothCycles(EnduranceState& p) {
  const uint16_t port = p.menu.ComPort;
  RandomAccessSettings& ra = p.randomAccess;
  const bool station = p.options.transferStation;
  const bool inverse = p.options.inverseMode == 'Y';
  const int32_t first =
      station ? (inverse ? reg::kUnload : reg::kLoad) : (inverse ? reg::kPick : reg::kPlace);
  const int32_t second =
      station ? (inverse ? reg::kLoad : reg::kUnload) : (inverse ? reg::kPlace : reg::kPick);
  const char firstLabel = ra.neighbourPlate ? '0' : inverse ? 'U' : 'L';
  const char secondLabel = ra.neighbourPlate ? '0' : inverse ? 'L' : 'U';

  RefreshStatus(p);
  while (!Quit(p)) {
    const Slot slot = ChooseSlot(p, ra.carSelection);
    ra.currentPosition = slot.position;
    ra.currentLevel = slot.level;
    if (p.testFirmware >= kAddressingFirmware) {
      if (p.options.lookUpAddressing) {
        ra.currentPosition = -slot.position;
      } else {
        // The store moves by the cassette's level count: a slot whose count
        // it may not hold is not served (the plate is still at home).
        const auto levels =
            static_cast<uint16_t>(p.cassettes.levels[static_cast<size_t>(slot.position)]);
        if (!SureWrite(p, reg::kLevelCount, levels,
                       KV_LibN::WriteDM(p, port, reg::kLevelCount, levels))) {
          PauseTenths(p, 5);
          continue;
        }
      }
    }
    if (!Quit(p) && Access(p, first, firstLabel) && !Quit(p)) Interpose(p);
    PauseTenths(p, 5);
    if (!Quit(p) && Access(p, second, secondLabel) && !Quit(p)) Interpose(p);
    PauseTenths(p, 5);
    p.console.Pause(RandomBetween(p, 0, kLongestRestMs));
  }
}

// ------------------------------------------------------------ geometry

// The most levels and positions the cassette table keeps.
constexpr uint16_t kMostLevels = 200;
constexpr uint16_t kMostPositions = 500;
// Readings of the level count, looking for two that agree.
constexpr int kLevelReadings = 10;

// The level count, once two readings running agree; nothing when no two do
// within kLevelReadings (a line that loses or mixes up replies) or Esc came.
std::optional<uint16_t> AgreedLevelCount(EnduranceState& p) {
  const uint16_t port = p.menu.ComPort;
  std::optional<uint16_t> levels = KV_LibN::ReadDMWord(p, port, reg::kLevelCount);
  for (int i = 1; i < kLevelReadings && !CheckEsc(p); ++i) {
    PauseTenths(p, 2);
    const std::optional<uint16_t> again = KV_LibN::ReadDMWord(p, port, reg::kLevelCount);
    if (levels && again == levels) return levels;
    levels = again;
  }
  return std::nullopt;
}

bool PossibleLevels(std::optional<uint16_t> levels) {
  return levels && *levels >= 1 && *levels <= kMostLevels;
}

// The height of the top level, in full: a level count of 0 would make it
// negative, and it must not wrap into a 16-bit height the lift cannot reach.
int64_t LiftValue(const EnduranceState& p) {
  const DeviceDescription& d = p.device;
  const DeviceGeometry& g = p.geometry;
  if (p.randomAccess.bigCarousel) return g.liftBase;
  return int64_t{d.levelPitch} * (int64_t{d.levelCount} - 1) + g.liftBase +
         (d.positionCount > g.cassetteCount ? g.upperOffset : 0);
}

std::string Impossible() { return ": impossible, check the line"; }

// A value that moves the store could not be read, or could not be what was
// read: the test says so and goes back to the menu before anything has
// moved.
void RefuseReading(EnduranceState& p, const std::string& text) {
  bcrt::Console& console = p.console;
  NewLine(p);
  console.Write("\a" + text);
  NewLine(p);
  console.Write("Press a key to return to the menu.");
  if (console.ReadKeyCode() == 0) console.ReadKeyCode();
}

}  // namespace

void RunRandomAccessTest(EnduranceState& p) {
  const uint16_t port = p.menu.ComPort;
  bcrt::Console& console = p.console;
  DeviceDescription& device = p.device;
  RandomAccessSettings& ra = p.randomAccess;

  // A port that goes away is reopened, and the gap written down.
  ReopenLostLineWhileRunning reopening(p);
  p.lineGap = [&p](const TimeStamp& lost, const TimeStamp& back) { NoteLineGap(p, lost, back); };
  p.endReason.clear();
  // The whole screen, cleared: the menu's window and text stay behind
  // otherwise.
  FullWindow(p);
  ClearWithStatus(p);
  p.positionErrors = 0;
  ra.intervalAnswer = 0;
  ra.cycle = 0;
  p.randomAccess.maxRandomInterval = 0;
  p.options.blankLevel = 0;
  p.handlingTimes = HandlingTimeStats{};
  p.histogram = HandlingTimeHistogram{};
  p.currentRotPos = kNoPositionSeen;
  p.randomAccess.countdownWidth = 0;

  // The level count, once two readings agree. It sets how far the lift
  // goes: a reading that cannot be is read again once, and then refused.
  std::optional<uint16_t> levels = AgreedLevelCount(p);
  if (!PossibleLevels(levels) && !CheckEsc(p)) levels = AgreedLevelCount(p);
  if (CheckEsc(p)) return;
  if (!PossibleLevels(levels)) {
    RefuseReading(p, levels ? "Levels (DM25) read as " + std::to_string(*levels) + Impossible()
                            : KV_LibN::UnreadableText("DM25", "levels") + ": nothing was moved.");
    return;
  }
  device.levelCount = *levels;

  StirRandom(p);
  if (!LoadCassetteTable(p)) {
    RefuseReading(p, p.endReason);
    p.endReason.clear();
    return;
  }

  const uint16_t positions = device.positionCount;
  if (positions < 1 || positions > kMostPositions) {
    RefuseReading(p, "Positions (DM29) read as " + std::to_string(positions) + Impossible());
    return;
  }
  if (p.geometry.cassetteCount < 1) {
    RefuseReading(
        p, "Cassettes (DM46) read as " + std::to_string(p.geometry.cassetteCount) + Impossible());
    return;
  }
  ra.bigCarousel = positions > kBigCarousel;
  int64_t lift = LiftValue(p);
  if (lift < 0 || lift > 65535) {
    // Its terms read once more: one of them may have been lost on the line.
    for (uint16_t dm : {reg::kLevelPitch, reg::kLiftBase, reg::kUpperOffset}) {
      const std::optional<uint16_t> word = KV_LibN::ReadDMWord(p, port, dm);
      if (!word) continue;
      if (dm == reg::kLevelPitch) device.levelPitch = *word;
      if (dm == reg::kLiftBase) p.geometry.liftBase = *word;
      if (dm == reg::kUpperOffset) p.geometry.upperOffset = *word;
    }
    lift = LiftValue(p);
  }
  if (lift < 0 || lift > 65535) {
    RefuseReading(p, "Lift (DM20, DM23, DM47) read as " + std::to_string(lift) + Impossible());
    return;
  }
  ra.liftValue = static_cast<uint16_t>(lift);
  NewLine(p);
  console.Write("Lift " + std::to_string(ra.liftValue));
  ra.neighbourPlate = false;
  if (ra.bigCarousel) {
    const std::optional<bool> neighbour = KV_LibN::CheckedReadRelay(p, port, reg::kNeighbourPlate);
    if (!neighbour) {
      RefuseReading(p, KV_LibN::UnreadableText("1609", "neighbour plate") + ": nothing was moved.");
      return;
    }
    ra.neighbourPlate = *neighbour;
    console.Write(std::string(" no lift interpositioning, Neighbor Plate ") +
                  (ra.neighbourPlate ? "ON" : "OFF"));
  }
  NewLine(p);
  PauseTenths(p, 10);

  console.Write("Standard Test [Y/N] ");
  const uint8_t standard = AskKey(p, true);
  NewLine(p);
  if (standard == kEsc) return;
  if (!(standard == 'N' ? CustomDialogue(p) : StandardDialogue(p))) return;
  console.Write("Invers. Mode [Y/N]    ");
  const uint8_t inverse = AskKey(p, false);
  if (inverse == kEsc) return;
  p.options.inverseMode = inverse == 'Y' ? 'Y' : 'N';
  console.Write(std::string(1, p.options.inverseMode));
  NewLine(p);

  // Preparation.
  RefreshStatus(p);
  console.Write("Levels detected: " + std::to_string(device.levelCount) +
                "    RotPos detected: " + std::to_string(positions));
  console.Write("; Access " + KV_LibN::Shown(p, KV_LibN::SetRelay(p, port, reg::kCarouselActive),
                                             kShortReplyColumns));
  console.Write("; Waiting for Ready ");
  WaitReady(p);
  NewLine(p);

  if (!CreateDataFile(p)) {
    console.Write("Press a key to return to the menu.");
    if (console.ReadKeyCode() == 0) console.ReadKeyCode();
    return;
  }
  const ClimateLogging climateLogging(p, [&p] {
    ClimateStep(p);
    LivePageStep(p);
  });
  SectionHeader(p, "System Data Summary");
  WriteDataLine(p, "");
  SectionHeader(p, "Climate Logging Data (Interal = 60s)");
  WriteDataLine(p, "Temp  Hmd   CO2   Opt");
  SyncDataFile(p);
  CreateAccessRecord(p);
  WriteTestFacts(p, p.dataFile.name, FactsOf::kRandomAccess);
  WriteLivePage(p, true);
  // The headers cleared the name from the screen: it stands under them for
  // as long as the test runs.
  console.Write("Saving Data to File: " + DataFilesText(p));
  NewLine(p);
  StartClimateLog(p);
  p.status.lineTimer = TakeStamp(p);
  p.status.lineDrawn = true;
  // The carousel's position is where the first turn is measured from.
  const std::optional<uint16_t> position =
      KV_LibN::CheckedReadDM(p, port, reg::kRotationalPosition);
  if (!position) {
    p.endReason = KV_LibN::UnreadableText("DM1", "carousel position") + ".";
  } else {
    ra.currentPosition = *position;
  }
  if (p.endReason.empty() && ra.mode != 'C' && p.options.inverseMode != 'Y') BringPlate(p);

  switch (p.endReason.empty() ? ra.mode : '\0') {
    case '\0':
      break;
    case 'C':
      CarouselCycles(p);
      break;
    case 'H':
      HandlerCycles(p);
      break;
    default:
      BothCycles(p);
      break;
  }

  ReportTestEnd(p);
}

}  // namespace pellin
