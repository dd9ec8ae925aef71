// The shell's world for tests: the memory console and the virtual clock, a
// simulated PLC on COM1 through the in-process line, the link open and
// granted. The PLC's memory can be set directly, and changed at a virtual
// moment, to play the device.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "link/kv_link.h"
#include "link/serial_port.h"
#include "platform/memory_console.h"
#include "platform/virtual_clock.h"
#include "shell/shell_state.h"
#include "sim/plate_store.h"
#include "sim/plc.h"
#include "sim/plc_session.h"
#include "sim/profiles.h"
#include "support/sim_serial.h"

namespace pellin::testing {

// A notable moment of the store (a turn begun, Ready back), in virtual ms.
struct StoreEvent {
  double atMs;
  std::string text;
};

template <typename State>
class ProgramFixture : public ::testing::Test {
 protected:
  ProgramFixture() {
    clock.SetLimit(24LL * 3600 * 1000);
    program.ports.factory = [this](uint16_t) {
      return std::make_unique<SimSerial>(clock, session);
    };
    program.menu.ComPort = kPort;
    clock.OnWait([this] {
      TypeNextStep();
      for (ScreenShot& shot : shots_) {
        if (shot.screen.empty() && shot.due()) shot.screen = screen.Screen();
      }
    });
  }

  // Opens COM1 and asks for the link, as the menu does before every tool.
  void OpenLink() {
    ASSERT_EQ(KV_LibN::OpenLink(program, kPort), 0);
    ASSERT_EQ(KV_LibN::CommRequest(program, kPort), "CC");
    session.ClearLog();
  }

  // The commands the PLC received since the log was last cleared.
  std::vector<std::string> Commands() const {
    std::vector<std::string> commands;
    for (const sim::WireRecord& record : session.Log()) {
      if (record.direction == sim::WireRecord::Direction::kToPlc) commands.push_back(record.text);
    }
    return commands;
  }
  size_t Count(const std::string& command) const {
    size_t n = 0;
    for (const std::string& c : Commands()) n += c == command;
    return n;
  }

  bcrt::Console& console() { return program.console; }
  // A built-in simulator profile, which a test may change (another size,
  // another firmware) before it puts the store behind the PLC.
  static sim::Profile Profile(const std::string& name) {
    const sim::Profile* found = sim::FindProfile(name);
    EXPECT_NE(found, nullptr) << "no simulator profile " << name;
    return found ? *found : sim::DefaultProfile();
  }
  // Puts the simulated store behind the PLC: a complete device of the
  // profile, with its plates laid out, that moves plates and keeps book of
  // every violation. Its identification words and relays are in the PLC's
  // memory from then on; with keepStoreEvents, its notable moments are kept
  // in storeEvents.
  sim::PlateStore& UseStore(const sim::Profile& profile,
                            sim::PlateLayout layout = sim::PlateLayout::kOne) {
    store_.reset();  // the old store lets go of the PLC before the new one takes it
    store_ = std::make_unique<sim::PlateStore>(plc, profile, storeSeed, layout);
    if (keepStoreEvents) {
      store_->SetEventSink([this](int64_t atUs, const std::string& text) {
        storeEvents.push_back({static_cast<double>(atUs) / 1000.0, text});
      });
    }
    return *store_;
  }
  sim::PlateStore& store() { return *store_; }

  void SetRelay(int relay, bool on) { plc.Memory().SetRelay(relay, on); }
  void SetDm(int dm, uint16_t value) { plc.Memory().SetDm(dm, value); }
  // Changes the PLC's memory at a virtual moment.
  void At(int64_t ms, std::function<void()> change) { clock.At(ms, std::move(change)); }
  void TypeAt(int64_t ms, std::string keys) {
    clock.At(ms, [this, keys] { screen.Type(keys); });
  }
  void PressAt(int64_t ms, uint16_t virtual_key, uint8_t mods = 0) {
    clock.At(ms, [this, virtual_key, mods] { screen.PressKey(virtual_key, mods); });
  }

  // When the screen shows text, type keys. Steps run in order; a step whose
  // text was already on the screen when the step before it typed waits
  // until the screen has been cleared and the text drawn again, so that
  // "the menu again" means the menu drawn anew.
  void When(std::string text, std::string keys) {
    steps_.push_back({std::move(text), std::move(keys)});
  }
  // Presses a special key when the screen shows text.
  void WhenPress(std::string text, uint16_t virtual_key, uint8_t mods = 0) {
    steps_.push_back({std::move(text), {}, virtual_key, mods});
  }
  bool AllStepsTaken() const { return steps_.empty(); }

  // The first screen, as the program waited on it, that showed text (or
  // once the condition held): for looking at what is drawn over or scrolls
  // away before the run ends. Empty while it has not been shown.
  const std::string& ShotWhen(std::string text) {
    return ShotWhen([this, text = std::move(text)] { return screen.Shows(text); });
  }
  const std::string& ShotWhen(std::function<bool()> condition) {
    shots_.push_back({std::move(condition), {}});
    return shots_.back().screen;
  }

  static constexpr uint16_t kPort = 1;
  uint64_t storeSeed = 1;
  bool keepStoreEvents = false;
  std::vector<StoreEvent> storeEvents;
  MemoryConsole screen{80, 25, 0x07};
  VirtualClock clock;
  sim::Plc plc;
  sim::PlcSession session{plc};
  State program{screen, clock};

 private:
  struct StepKeys {
    std::string text;
    std::string keys;
    uint16_t virtual_key = 0;
    uint8_t mods = 0;
  };

  void TypeNextStep() {
    if (steps_.empty()) return;
    StepKeys& step = steps_.front();
    if (must_redraw_ && screen.Clears() == clears_at_step_) return;
    if (!screen.Shows(step.text) || screen.EventCount() != 0) return;
    if (step.virtual_key != 0) {
      screen.PressKey(step.virtual_key, step.mods);
    } else {
      screen.Type(step.keys);
    }
    steps_.pop_front();
    must_redraw_ = !steps_.empty() && screen.Shows(steps_.front().text);
    clears_at_step_ = screen.Clears();
  }

  std::deque<StepKeys> steps_;
  bool must_redraw_ = false;
  size_t clears_at_step_ = 0;
  struct ScreenShot {
    std::function<bool()> due;
    std::string screen;
  };
  std::deque<ScreenShot> shots_;  // a deque: the references handed out stay good
  // After the PLC, so that it goes first.
  std::unique_ptr<sim::PlateStore> store_;
};

using ShellFixture = ProgramFixture<ShellState>;

}  // namespace pellin::testing
