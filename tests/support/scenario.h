// The whole program as a technician meets it, on the memory console with
// the simulated PLC under the virtual clock: keys are typed when the screen
// shows a text, one step after another, and the run always ends (a script
// that waits for a text that never comes runs into the clock's limit).
#pragma once

#include <deque>
#include <string>
#include <utility>

#include "app/program.h"
#include "shell/main_menu.h"
#include "support/shell_fixture.h"

namespace pellin::testing {

class Scenario : public ProgramFixture<Program> {
 protected:
  Scenario() {
    clock.SetLimit(2LL * 3600 * 1000);
    clock.OnWait([this] { Step(); });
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

  ShellOutcome Run() { return RunServiceTool(program, MakeToolTable(program)); }
  bool AllStepsTaken() const { return steps_.empty(); }

  // The identity of a device on the PLC: serial, firmware, size.
  void Device(uint16_t serial, uint16_t firmware = 7104, uint16_t positions = 10,
              uint16_t levels = 20, uint16_t pitch = 900) {
    SetDm(109, serial);
    SetDm(108, firmware);
    SetDm(107, 3);
    SetDm(29, positions);
    SetDm(25, levels);
    SetDm(23, pitch);
    SetDm(22, 500);
    SetRelay(1915, true);
  }

 private:
  struct StepKeys {
    std::string text;
    std::string keys;
    uint16_t virtual_key = 0;
    uint8_t mods = 0;
  };

  void Step() {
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
};

}  // namespace pellin::testing
