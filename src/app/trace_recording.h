// What the trace keeps so that a run can be replayed (--replay): the
// random generator's start, the screen's size and the start-up's answers,
// written once after the trace's first line; then every key the program
// takes, when it takes it, and the moment it first notices a stop request.
//
// The lines are '*' lines of their own, and the replay reads them back:
//
//    * replay seed 1234567
//    * replay screen 80x25
//    * replay port 1
//    * replay operator J. Smith
//    * replay keys recorded
//    * key vk 0x26 ch 0x00 mods 0 waited
//    * key vk 0x31 ch 0x31 mods 0 ahead 2
//    * key masked waited                (a printable key of the access code)
//
// A key is written when the program takes it from the console's queue, not
// when it was typed, so that the replay can hand it over at that moment and
// the program finds it at the same look as it did: "waited" when the
// program found it on waiting for input (the replay hands it over at such
// a wait), else it was there at a look between (the replay hands it over
// in the sleep or wait before). "ahead N": N more keys were waiting behind
// it then (typed ahead), and are handed over with it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/program.h"
#include "platform/clock.h"
#include "platform/console_device.h"

namespace pellin {

// The header's texts (after "replay "), and the key line's.
inline constexpr std::string_view kReplaySeed = "replay seed ";
inline constexpr std::string_view kReplayScreen = "replay screen ";
inline constexpr std::string_view kReplayPort = "replay port ";
inline constexpr std::string_view kReplayOperator = "replay operator ";
inline constexpr std::string_view kReplayKeys = "replay keys recorded";
inline constexpr std::string_view kKeyLine = "key ";
inline constexpr std::string_view kMaskedKey = "key masked";
// The last line of a run that ended by itself: a replay must end there too
// (a trace without it was cut off, and is replayed up to its end).
inline constexpr std::string_view kRunEnded = "run ended";

// A key the program took, as its line tells it.
struct KeyLine {
  InputEvent event;     // nothing but the key's going down matters
  bool masked = false;  // a printable key typed while the trace was masked
  size_t ahead = 0;     // keys that were waiting behind it
  bool waited = false;  // found after a wait for input (not by a look between)
};
// "key vk 0x26 ch 0x00 mods 0", "key masked", then " ahead N" and
// " waited" when they apply.
std::string KeyLineText(const KeyLine& key);
// The key of such a text; nullopt for any other text.
std::optional<KeyLine> ParseKeyLine(std::string_view text);

// Writes the header lines after the trace's first line.
void WriteReplayHeader(Program& p, const std::optional<uint16_t>& port,
                       const std::optional<std::string>& operatorName);

// The console under the program, telling the trace of every key it takes.
class KeyRecordingConsole final : public ConsoleDevice {
 public:
  explicit KeyRecordingConsole(ConsoleDevice& inner) : inner_(inner) {}
  // Set once the program (and its trace) exists.
  Program* program = nullptr;

  int Width() const override { return inner_.Width(); }
  int Height() const override { return inner_.Height(); }
  uint8_t StartAttribute() const override { return inner_.StartAttribute(); }
  void WriteCells(int x, int y, std::span<const Cell> cells) override {
    inner_.WriteCells(x, y, cells);
  }
  void ScrollUp(int left, int top, int right, int bottom, Cell fill) override {
    inner_.ScrollUp(left, top, right, bottom, fill);
  }
  void Fill(int x, int y, int count, Cell fill) override { inner_.Fill(x, y, count, fill); }
  void SetCursor(int x, int y) override { inner_.SetCursor(x, y); }
  int CursorX() const override { return inner_.CursorX(); }
  int CursorY() const override { return inner_.CursorY(); }
  InputEvent PeekEvent(size_t index) override { return inner_.PeekEvent(index); }
  void DropEvents(size_t count) override;
  bool InputFailed() const override { return inner_.InputFailed(); }
  void Tone(int hertz, int milliseconds) override { inner_.Tone(hertz, milliseconds); }
  void SetTitle(std::string_view title) override { inner_.SetTitle(title); }
  void Flush() override { inner_.Flush(); }
  void Present() override { inner_.Present(); }
  WaitObject WaitOn() const override { return inner_.WaitOn(); }
  int64_t RecheckWithinMs() const override { return inner_.RecheckWithinMs(); }
  void WaitSaw(bool ready) override { inner_.WaitSaw(ready); }
  // The program's looks at the queue come through EventCount; the clock's,
  // when it waits for input, through InputReady.
  size_t EventCount() override;
  bool InputReady() override;

 private:
  ConsoleDevice& inner_;
  bool waitedSinceLook_ = false;
  bool foundAfterWait_ = false;
};

// The machine's clock, telling the trace the moment the program first sees
// a stop request (the signal itself may have come a while before).
class StopNoticingClock final : public Clock {
 public:
  explicit StopNoticingClock(Clock& inner) : inner_(inner) {}
  std::function<void()> onStopNoticed;

  LocalTime Now() override { return inner_.Now(); }
  int64_t MonotonicMs() override { return inner_.MonotonicMs(); }
  void Sleep(int64_t ms) override { inner_.Sleep(ms); }
  void WaitForInput(int64_t ms, std::span<InputSource* const> sources) override {
    inner_.WaitForInput(ms, sources);
  }
  using Clock::WaitForInput;
  bool StopRequested() override;
  int StopReason() const override { return inner_.StopReason(); }

 private:
  Clock& inner_;
  bool noticed_ = false;
};

}  // namespace pellin
