#include "maintenance/component_exercises.h"

#include <functional>
#include <optional>
#include <string>

#include "console/keyboard.h"
#include "console/number_prompt.h"
#include "console/number_text.h"
#include "console/screen_ops.h"
#include "device/ready_waits.h"
#include "link/clock_services.h"
#include "link/kv_link.h"
#include "link/registers.h"
#include "maintenance/carousel_movement.h"
#include "maintenance/error_counters.h"
#include "maintenance/report_columns.h"
#include "shell/status_line.h"
#include "tools/quit_question.h"

namespace pellin {
namespace {

constexpr const char* kMenuLines[] = {
    "Carrousel Movement  1", "Plate Movement      2", "Stack Movement      3",
    "Lift Movement       4", "Gate Movement       5", "Shovel Movement     6",
    "Turn Movement       7", "Error Counters      8", "SMC 1 Movement      9"};

constexpr const char* kPathPrompt = "Enter Path [h<65535] ";
constexpr const char* kPausePrompt = "Enter Pause [s]     ";
constexpr const char* kOpenTimePrompt = "Enter Open Time [s] ";
constexpr const char* kDelayPrompt = "Enter Delay [s]    ";
constexpr const char* kSwitchHit = "Lift hit z-Init Switch !!! ";

// Pauses are waited in tenths; a day is more than any exercise needs.
constexpr int64_t kLongestPause = 86'400;
constexpr int64_t kHighestPath = 0xFFFF;
constexpr int kCycleColumns = 6;
constexpr int kPlateStrokes = 10;
// Firmware above this number drives the shovel and the turn unit through
// the newer stroke relays.
constexpr int32_t kOldStrokeFirmware = 7000;

uint16_t Port(const MaintenanceState& p) { return p.menu.ComPort; }

std::string Cycle(int64_t cycle) { return RightAligned(cycle, kCycleColumns) + " "; }

constexpr const char* kPlateMoving = "Moving the plate (gate close, end access) 10 times:";
constexpr const char* kPlateKeyPrompt = "Press a key (Esc: main menu) ";

int Tenths(int64_t seconds) { return static_cast<int>(seconds * 10); }

// Drives an axis to and fro (out, pause, back, pause), a cycle a line,
// until the operator quits or the switch at its end has been reached; that
// is told, and waits for a key.
void ToAndFro(MaintenanceState& p, uint16_t port, int64_t& cycle, int pauseTenths,
              const std::function<std::string()>& out, const std::function<std::string()>& back,
              const std::function<bool()>& reached) {
  bcrt::Console& console = p.console;
  bool hit = false;
  while (!p.keyboard.QuitRequested && !hit) {
    ++cycle;
    console.Write(Cycle(cycle) + KV_LibN::Shown(p, out(), kShortReplyColumns));
    WaitReady(p);
    PauseTenths(p, pauseTenths);
    console.Write(" " + KV_LibN::Shown(p, back(), kShortReplyColumns));
    NewLine(p);
    CheckQuit(p, port);
    WaitReady(p);
    hit = reached();
    PauseTenths(p, pauseTenths);
  }
  if (hit) {
    console.Write(kSwitchHit);
    WaitKey(p);
  }
}

// A prompt and its number. Esc at the prompt leaves the exercise: the
// keyboard is reset so that the component-test menu shows again rather
// than reading the Esc as its own answer.
std::optional<int64_t> Ask(ConsoleState& p, const char* prompt, int64_t highest) {
  p.console.Write(prompt);
  std::optional<int64_t> value = ReadWholeNumber(p, 0, highest);
  if (!value) ResetKeyboard(p);
  return value;
}

int32_t StrokeRelay(MaintenanceState& p, int32_t newRelay, int32_t oldRelay) {
  // The firmware decides which relay moves the unit: one that does not
  // come is taken as the identification read it (a checked read too), never
  // as firmware 0.
  const std::optional<uint16_t> firmware = KV_LibN::CheckedReadDM(p, Port(p), reg::kFirmwareNumber);
  return firmware.value_or(p.device.firmwareNumber) > kOldStrokeFirmware ? newRelay : oldRelay;
}

// Waits until the turn unit is at rest. Nothing else ends this wait, so Esc
// asks the quit question; false when the operator quit.
bool WaitTurnUnitFree(MaintenanceState& p) {
  for (;;) {
    PauseTenths(p, 1);
    if (CheckEsc(p)) {
      if (CheckQuit(p, Port(p))) return false;
      continue;
    }
    if (KV_LibN::ReadRelay(p, Port(p), reg::kTurnUnitBusy) == "0") return true;
  }
}

void UnlockComponents(MaintenanceState& p) {
  KV_LibN::WriteDM(p, Port(p), reg::kServiceUnlock, reg::kServiceUnlockValue);
}

// A unit that strokes out and back under one relay: the shovel and the turn
// unit. They differ only in what tells that the unit may move again and in
// how the line of a stroke is laid out.
struct Stroke {
  int32_t relay;     // firmware above kOldStrokeFirmware
  int32_t oldRelay;  // older firmware
  // Waits until the unit may stroke out, and back; false when the
  // operator quit on the way.
  bool (*readyOut)(MaintenanceState& p);
  bool (*readyBack)(MaintenanceState& p);
  // The turn unit's reply to the way back follows on the stroke's line,
  // which then ends; the shovel's starts with the cycle number again.
  bool backOnSameLine;
};

constexpr Stroke kShovel{reg::kShovelStroke, reg::kShovelStrokeOld,
                         [](MaintenanceState& p) {
                           KV_LibN::WaitTimer(p, Port(p), reg::kShovelBackTimer);
                           return true;
                         },
                         [](MaintenanceState& p) {
                           KV_LibN::WaitTimer(p, Port(p), reg::kShovelFrontTimer);
                           return true;
                         },
                         false};

constexpr Stroke kTurnUnit{reg::kTurnStroke, reg::kTurnStrokeOld, WaitTurnUnitFree,
                           WaitTurnUnitFree, true};

void StrokeExercise(MaintenanceState& p, const Stroke& stroke) {
  bcrt::Console& console = p.console;
  const uint16_t port = Port(p);
  NewLine(p);
  const std::optional<int64_t> delay = Ask(p, kDelayPrompt, kLongestPause);
  if (!delay) return;
  UnlockComponents(p);
  const int32_t relay = StrokeRelay(p, stroke.relay, stroke.oldRelay);

  int64_t cycle = 0;
  while (!p.keyboard.QuitRequested) {
    ++cycle;
    if (!stroke.readyOut(p)) break;
    console.Write(Cycle(cycle) +
                  KV_LibN::Shown(p, KV_LibN::SetRelay(p, port, relay), kShortReplyColumns));
    PauseTenths(p, Tenths(*delay));
    if (!stroke.readyBack(p)) break;
    if (stroke.backOnSameLine) {
      console.Write("   " +
                    KV_LibN::Shown(p, KV_LibN::ResetRelay(p, port, relay), kShortReplyColumns));
      NewLine(p);
    } else {
      console.Write(Cycle(cycle) +
                    KV_LibN::Shown(p, KV_LibN::ResetRelay(p, port, relay), kShortReplyColumns));
    }
    PauseTenths(p, Tenths(*delay));
    CheckQuit(p, port);
  }
  ResetKeyboard(p);
  // The stroke relay this exercise drove: an Esc between its set and its
  // reset leaves it on.
  KV_LibN::ResetRelay(p, port, relay);
}

}  // namespace

void PlateMovement(MaintenanceState& p) {
  const uint16_t port = Port(p);
  bcrt::Console& console = p.console;
  // The strokes show no replies: the screen says what is going on, and
  // counts each pair as it is done.
  NewLine(p);
  console.Write(kPlateMoving);
  if (!WaitReady(p)) return;
  const TimeStamp start = TakeStamp(p);
  for (int i = 0; i < kPlateStrokes; ++i) {
    // Once the operator has quit, the strokes left are not sent: the
    // device would get them back to back, with no wait for Ready between.
    KV_LibN::SetRelay(p, port, reg::kGateClose);
    if (!WaitReady(p)) return;
    KV_LibN::SetRelay(p, port, reg::kEndAccess);
    if (!WaitReady(p)) return;
    console.Write(" " + std::to_string(i + 1));
  }
  NewLine(p);
  console.Write("Total Time " +
                AlignedFixed(static_cast<double>(MsSince(p, start)) / 1000.0, 8, 1) + " s ");
  NewLine(p);
  console.Write(kPlateKeyPrompt);
  p.menu.ToolKey = static_cast<char>(WaitKey(p));
}

void LiftMovement(MaintenanceState& p) {
  bcrt::Console& console = p.console;
  const uint16_t port = Port(p);
  NewLine(p);
  const std::optional<int64_t> path = Ask(p, kPathPrompt, kHighestPath);
  if (!path) return;
  const std::optional<int64_t> pause = Ask(p, kPausePrompt, kLongestPause);
  if (!pause) return;
  const auto target = static_cast<uint16_t>(*path);

  int64_t cycle = 0;
  WaitReady(p);
  console.Write(Cycle(cycle) + KV_LibN::Shown(p, KV_LibN::WriteDM(p, port, reg::kLiftTarget, 0),
                                              kShortReplyColumns));
  // The exercise ends when the switch shows the other state than now: a
  // state that could not be read ends it before anything more moves.
  const std::optional<bool> now = KV_LibN::CheckedReadRelay(p, port, reg::kZInitSwitch);
  if (!now) {
    NewLine(p);
    console.Write("\a" + KV_LibN::UnreadableText("relay 15", "z-init switch"));
    NewLine(p);
    return;
  }
  const std::string other = *now ? "0" : "1";
  ToAndFro(
      p, port, cycle, Tenths(*pause),
      [&] { return KV_LibN::WriteDM(p, port, reg::kLiftTarget, target); },
      [&] { return KV_LibN::WriteDM(p, port, reg::kLiftTarget, 0); },
      [&] { return KV_LibN::ReadRelay(p, port, reg::kZInitSwitch) == other; });
}

void GateMovement(MaintenanceState& p) {
  bcrt::Console& console = p.console;
  const uint16_t port = Port(p);
  NewLine(p);
  const std::optional<int64_t> pause = Ask(p, kPausePrompt, kLongestPause);
  if (!pause) return;
  const std::optional<int64_t> open = Ask(p, kOpenTimePrompt, kLongestPause);
  if (!open) return;

  int64_t cycle = 0;
  while (!p.keyboard.QuitRequested) {
    ++cycle;
    WaitReady(p);
    console.Write(Cycle(cycle) + KV_LibN::Shown(p, KV_LibN::SetRelay(p, port, reg::kGateOpen),
                                                kShortReplyColumns));
    PauseTenths(p, 5);
    PauseTenths(p, Tenths(*open));
    WaitReady(p);
    console.Write(
        " " + KV_LibN::Shown(p, KV_LibN::SetRelay(p, port, reg::kGateClose), kShortReplyColumns));
    NewLine(p);
    PauseTenths(p, 5);
    PauseTenths(p, Tenths(*pause));
    CheckQuit(p, port);
  }
}

void ShovelMovement(MaintenanceState& p) { StrokeExercise(p, kShovel); }

void TurnMovement(MaintenanceState& p) { StrokeExercise(p, kTurnUnit); }

void SmcMovement(MaintenanceState& p) {
  bcrt::Console& console = p.console;
  const uint16_t port = Port(p);
  NewLine(p);
  const std::optional<int64_t> path = Ask(p, kPathPrompt, kHighestPath);
  if (!path) return;
  const std::optional<int64_t> pause = Ask(p, kPausePrompt, kLongestPause);
  if (!pause) return;

  // SMC 1 takes a block of two words, DM300 (what) and DM301 (the value),
  // when DM51 names the block's length and DM50 says send.
  auto sendBlock = [&](uint16_t command, uint16_t value) {
    WaitReady(p);
    KV_LibN::WriteDM(p, port, reg::kSmcCommand301, value);
    KV_LibN::WriteDM(p, port, reg::kSmcCommand300, command);
    WaitReady(p);
    KV_LibN::WriteDM(p, port, reg::kSmcCommand51, reg::kSmcBlockLength);
    KV_LibN::WriteDM(p, port, reg::kSmcCommand50, reg::kSmcSendBlock);
  };
  int64_t cycle = 0;
  sendBlock(reg::kSmcSetReference, 0);
  sendBlock(reg::kSmcSetTarget, static_cast<uint16_t>(*path));
  WaitReady(p);
  console.Write(Cycle(cycle) +
                KV_LibN::Shown(p,
                               KV_LibN::WriteDM(p, port, reg::kSmcCommand50, reg::kSmcGoReference),
                               kShortReplyColumns));
  WaitReady(p);

  ToAndFro(
      p, port, cycle, Tenths(*pause),
      [&] { return KV_LibN::WriteDM(p, port, reg::kSmcCommand50, reg::kSmcGoTarget); },
      [&] { return KV_LibN::WriteDM(p, port, reg::kSmcCommand50, reg::kSmcGoReference); },
      [&] { return KV_LibN::ReadRelay(p, port, reg::kTurnIn) == "1"; });
}

void RunComponentTest(MaintenanceState& p) {
  bcrt::Console& console = p.console;
  for (;;) {
    // An exercise's result screen may have narrowed the window.
    FullWindow(p);
    ClearWithStatus(p);
    NewLine(p);
    for (const char* line : kMenuLines) {
      console.Write(line);
      NewLine(p);
    }
    NewLine(p);
    NewLine(p);
    console.Write("Select now      ");
    p.menu.ToolKey = static_cast<char>(UpperChar(WaitKey(p)));
    NewLine(p);
    // Each exercise is a tool of its own: a quit that ended the one before
    // must not end this one before it has begun.
    p.keyboard.QuitRequested = false;
    switch (p.menu.ToolKey) {
      case '1':
        RunCarouselTest(p);
        break;
      case '2':
        PlateMovement(p);
        break;
      case '4':
        LiftMovement(p);
        break;
      case '5':
        GateMovement(p);
        break;
      case '6':
        ShovelMovement(p);
        break;
      case '7':
        TurnMovement(p);
        break;
      case '8':
        ShowErrorCounters(p);
        break;
      case '9':
        SmcMovement(p);
        break;
      default:
        break;  // "3" and every other key: no exercise
    }
    KV_LibN::WriteDM(p, Port(p), reg::kServiceUnlock, 0);
    if (p.menu.ToolKey == static_cast<char>(kEsc)) return;
  }
}

}  // namespace pellin
