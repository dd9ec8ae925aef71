#include "endurance/all_slots_run.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "console/keyboard.h"
#include "console/number_prompt.h"
#include "console/number_text.h"
#include "console/screen_ops.h"
#include "device/line_recovery.h"
#include "device/plate_transfer.h"
#include "device/ready_waits.h"
#include "endurance/access_record.h"
#include "endurance/answer_keys.h"
#include "endurance/cassette_table.h"
#include "endurance/test_facts.h"
#include "link/clock_services.h"
#include "link/kv_link.h"
#include "link/registers.h"
#include "shell/status_line.h"
#include "tools/quit_question.h"

namespace pellin {
namespace {

int32_t CassetteCount(const EnduranceState& p) { return p.geometry.cassetteCount; }

int32_t InRelay(const EnduranceState& p) {
  return p.options.transferStation ? reg::kLoad : reg::kPlace;
}
int32_t OutRelay(const EnduranceState& p) {
  return p.options.transferStation ? reg::kUnload : reg::kPick;
}

void Access(EnduranceState& p, int32_t position, int32_t level, int32_t relay) {
  // After an Esc or a quit the access does not start: no row for it. (The
  // Esc, once seen, stays latched: AccessPlate sees it too.)
  const bool starts = !CheckEsc(p) && !p.keyboard.QuitRequested;
  const TimeStamp started = TakeStamp(p);
  // A negative position names the cassette through the PLC's table; on the
  // wire it is its 16-bit two's complement.
  const AccessOutcome outcome =
      AccessPlate(p, static_cast<uint16_t>(position), static_cast<uint16_t>(level), relay);
  if (starts) RecordAllSlotsAccess(p, started, p.allSlots.cycle, relay, position, level, outcome);
  if (!starts || !outcome.failed || p.keyboard.QuitRequested) return;
  // The test goes on from where the sensors see the plate, never from where
  // it was believed to be; when it cannot, it ends saying why.
  uint32_t failed = 0;
  if (BringInStep(p, static_cast<uint16_t>(position), static_cast<uint16_t>(level), relay,
                  failed) != Resync::kInStep) {
    p.keyboard.QuitRequested = true;
  }
}

// Why the test ended by itself, when it did, with a key to go on.
void TellEndReason(EnduranceState& p) {
  if (p.endReason.empty()) return;
  bcrt::Console& console = p.console;
  NewLine(p);
  console.Write("\a" + p.endReason);
  p.endReason.clear();
  NewLine(p);
  console.Write("Press a key to return to the menu.");
  if (console.ReadKeyCode() == 0) console.ReadKeyCode();
}

// The cassette's DM0 value and, with the table, its own level count, which
// then becomes the level count in use.
CassetteAddress Address(EnduranceState& p, int32_t cassette) {
  const CassetteAddress address = AddressCassette(p, cassette);
  if (UsesLookUpTable(p)) p.device.levelCount = static_cast<uint16_t>(address.levels);
  return address;
}

// False when the operator left with Esc.
bool CustomDialogue(EnduranceState& p) {
  bcrt::Console& console = p.console;
  TestOptions& options = p.options;
  AllSlotsSettings& s = p.allSlots;

  console.Write("X-fer Station [Y/N] ");
  const uint8_t station = AskKey(p, true);
  NewLine(p);
  if (station == kEsc) return false;
  options.transferStation = StationAnswer(StationRule::kOnlyYes, station);

  console.Write("Legacy DM0 Addressing  [Y/N] ");
  const uint8_t legacy = AskKey(p, false);
  if (legacy == kEsc) return false;
  options.lookUpAddressing = legacy == 'N';

  console.Write("Quick Test [Y/N]   ");
  const uint8_t quick = AskKey(p, true);
  NewLine(p);
  if (quick == kEsc) return false;
  s.quick = static_cast<char>(quick);

  if (!options.transferStation) {
    const int32_t cassettes = CassetteCount(p);
    console.Write("Enter 1st Cassette [1.." + std::to_string(cassettes) + "]  ");
    const auto first = ReadWholeNumber(p, 1, std::max(cassettes, 1));
    if (!first) return false;
    s.firstCassette = static_cast<int32_t>(*first);
    console.Write("Enter Start Level [1]       ");
    // Any level is taken: the start level is brought inside the cassette
    // below.
    const auto level = ReadWholeNumber(p, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max());
    if (!level) return false;
    s.startLevel = static_cast<int32_t>(*level);
    console.Write("Enter Start Slot [1]        ");
    const auto slot = ReadWholeNumber(p, 1, std::max(cassettes, 1));
    if (!slot) return false;
    s.startSlot = static_cast<int32_t>(*slot);
    console.Write("Enter Blank Level [0=none]  ");
    const auto blank = ReadWholeNumber(p, 0, 65535);
    if (!blank) return false;
    options.blankLevel = static_cast<uint16_t>(*blank);
  }
  return true;
}

// Settings kept from an earlier test, or never set, may name no cassette
// or no level; such a value starts at the first instead.
void KeepInsideTheStore(EnduranceState& p) {
  AllSlotsSettings& s = p.allSlots;
  const int32_t cassettes = CassetteCount(p);
  if (s.firstCassette < 1 || s.firstCassette > cassettes) s.firstCassette = 1;
  if (s.startSlot < 1 || s.startSlot > cassettes) s.startSlot = 1;
  s.startLevel = std::max(1, std::min<int32_t>(s.startLevel, p.device.levelCount));
}

// The two moves of one visit of a slot.
void Visit(EnduranceState& p, int32_t position, int32_t level) {
  bcrt::Console& console = p.console;
  AllSlotsSettings& s = p.allSlots;
  const bool station = p.options.transferStation;
  if (p.options.inverseMode == 'Y') {
    console.Write(station ? "UnLoad " : "Pick ");
    Access(p, position, level, OutRelay(p));
    NewLine(p);
    console.Write(station ? "Load " : "Place ");
    Access(p, position, level, InRelay(p));
  } else if (s.firstVisit) {
    // The plate has just been fetched from the first slot: nothing to do.
    NewLine(p);
    s.firstVisit = false;
  } else {
    console.Write(station ? "Load " : "Place ");
    Access(p, position, level, InRelay(p));
    NewLine(p);
    console.Write(station ? "UnLoad " : "Pick ");
    Access(p, position, level, OutRelay(p));
  }
  NewLine(p);
}

// One cycle over the slots; false when it ended on the operator's quit.
// visited tells whether any slot was on the way.
bool StandardCycle(EnduranceState& p, bool& visited) {
  AllSlotsSettings& s = p.allSlots;
  int32_t cassette = s.firstCassette;
  if (s.firstVisit) {
    cassette = s.startSlot;
    if (p.options.inverseMode == 'Y') s.firstVisit = false;
  }
  for (; cassette <= CassetteCount(p); ++cassette) {
    const CassetteAddress address = Address(p, cassette);
    for (int32_t level = s.startLevel; level <= address.levels; ++level) {
      if (level == p.options.blankLevel) continue;
      visited = true;
      p.console.Write("Cyc " + RightAligned(s.cycle, 3) + "  Lvl " + RightAligned(level, 2) +
                      "  Pos " + RightAligned(address.position, 2) + "   ");
      Visit(p, address.position, level);
      // The quit question is also the way out of an Esc that came while
      // no wait was running: every access would be skipped from then on.
      if (CheckQuit(p, p.menu.ComPort)) return false;
    }
  }
  return true;
}

bool QuickCycle(EnduranceState& p, bool& visited) {
  bcrt::Console& console = p.console;
  AllSlotsSettings& s = p.allSlots;
  const bool inverse = p.options.inverseMode == 'Y';
  for (int32_t cassette = s.firstCassette; cassette <= CassetteCount(p); ++cassette) {
    const CassetteAddress address = Address(p, cassette);
    visited = true;
    for (const int32_t level : {1, address.levels}) {
      console.Write("Cyc " + RightAligned(s.cycle, 3) + "  Lvl " + RightAligned(level, 2) +
                    "  Pos " + RightAligned(address.position, 2));
      if (inverse) {
        console.Write("  UnLd ");
        Access(p, address.position, level, OutRelay(p));
        console.Write("  Load ");
        Access(p, address.position, level, InRelay(p));
      } else {
        console.Write("  Laod ");
        Access(p, address.position, level, InRelay(p));
        console.Write("  Unload ");
        Access(p, address.position, level, OutRelay(p));
      }
      NewLine(p);
    }
    if (CheckQuit(p, p.menu.ComPort)) return false;
  }
  return true;
}

}  // namespace

void RunAllSlotsTest(EnduranceState& p) {
  ReopenLostLineWhileRunning reopening(p);  // a port that goes away is reopened
  const uint16_t port = p.menu.ComPort;
  bcrt::Console& console = p.console;
  AllSlotsSettings& s = p.allSlots;
  TestOptions& options = p.options;

  // The whole screen, cleared: the menu's window and text stay behind
  // otherwise.
  FullWindow(p);
  ClearWithStatus(p);
  s.cycle = 1;
  s.firstVisit = true;
  p.endReason.clear();
  if (!LoadCassetteTable(p)) {
    NewLine(p);
    console.Write("\a" + p.endReason);
    p.endReason.clear();
    NewLine(p);
    console.Write("Press a key to return to the menu.");
    if (console.ReadKeyCode() == 0) console.ReadKeyCode();
    return;
  }

  PauseTenths(p, 5);
  NewLine(p);
  console.Write("             ! WARNING !");
  NewLine(p);
  console.Write("! Remove all Plates from Cassettes except one !");
  NewLine(p);
  console.Write("!      Put Plate in Pos 1.1                   !");
  NewLine(p);
  console.Write("\a\a");
  console.Write("Detected Levels: " + std::to_string(p.device.levelCount) +
                "            CarPos: " + std::to_string(p.device.positionCount));
  NewLine(p);
  NewLine(p);

  console.Write("Standard Test [Y/Q/N] ");
  const uint8_t standard = AskKey(p, true);
  NewLine(p);
  if (standard == kEsc) return;
  if (standard != 'N') {
    options.transferStation = false;
    s.startLevel = 1;
    s.startSlot = 1;
    options.blankLevel = 0;
    s.firstCassette = 1;
    // The standard test is the full loop unless "Q" asked for the quick one.
    s.quick = standard == 'Q' ? 'Y' : 'N';
  } else if (!CustomDialogue(p)) {
    return;
  }
  KeepInsideTheStore(p);

  console.Write("Inverse Mode [Y/N]         ");
  const uint8_t inverse = AskKey(p, false);
  if (inverse == kEsc) return;
  options.inverseMode = inverse == 'Y' ? 'Y' : 'N';
  console.Write(std::string(1, options.inverseMode));
  NewLine(p);

  PauseTenths(p, 1);
  WaitReady(p);
  console.Write(
      "Activate Carousel " +
      KV_LibN::Shown(p, KV_LibN::SetRelay(p, port, reg::kCarouselActive), kShortReplyColumns));
  NewLine(p);
  console.Write("Check Ready: ");
  WaitReady(p);
  if (options.inverseMode == 'N') {
    // The plate the operator put in the first slot goes where it travels
    // between visits: the transfer station, or the shovel.
    if (options.transferStation) {
      console.Write("Unload Plate from 1,1: ");
      AccessPlate(p, 1, 1, reg::kUnload);
    } else {
      console.Write("Pick Plate from 1,1: ");
      AccessPlate(p, 1, 1, reg::kPick);
    }
  }
  NewLine(p);
  RefreshStatus(p);

  CreateAllSlotsRecord(p);
  const AccessRecordScope record(p);
  if (p.accessRecord.IsOpen()) WriteTestFacts(p, p.accessRecord.accessName, FactsOf::kAllSlots);
  const TestFactsScope facts(p);
  for (;;) {
    bool visited = false;
    const bool goOn = s.quick == 'Y' ? QuickCycle(p, visited) : StandardCycle(p, visited);
    ++s.cycle;
    if (!goOn || p.keyboard.QuitRequested) {
      TellEndReason(p);
      return;
    }
    if (!visited) {
      // Start level and blank level leave no slot: the loop would spin.
      console.Write("\aNo slot to visit: the start level and the blank level leave none.");
      NewLine(p);
      if (console.ReadKeyCode() == 0) console.ReadKeyCode();
      return;
    }
  }
}

}  // namespace pellin
