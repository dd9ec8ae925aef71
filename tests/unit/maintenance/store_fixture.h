// The maintenance tools' world: the program's state down to the maintenance
// layer (or the whole program, for a scenario), with a simulated plate
// store behind the PLC when a test needs a device that moves.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "maintenance/maintenance_state.h"
#include "sim/plate_store.h"
#include "sim/profiles.h"
#include "support/scenario.h"
#include "support/shell_fixture.h"

namespace pellin::testing {

// A notable moment of the store (a turn begun, Ready back), in virtual ms.
struct StoreEvent {
  double atMs;
  std::string text;
};

template <typename Base>
class WithStore : public Base {
 protected:
  // A built-in profile, changed by the test where it needs another store.
  static sim::Profile Profile(const char* name) { return *sim::FindProfile(name); }

  // Puts a plate store of the profile behind the PLC; its identification
  // words and relays are in the PLC's memory from then on. Unlike
  // UseStore(name), the profile may be one the test changed (another
  // size, another firmware), and the store's notable moments are kept in
  // events.
  sim::PlateStore& UseProfile(const sim::Profile& profile,
                              sim::PlateLayout layout = sim::PlateLayout::kOne) {
    device_.reset();  // a store leaving detaches itself from the PLC
    device_ = std::make_unique<sim::PlateStore>(this->plc, profile, 1, layout);
    device_->SetEventSink([this](int64_t atUs, const std::string& text) {
      events.push_back({static_cast<double>(atUs) / 1000.0, text});
    });
    return *device_;
  }
  sim::PlateStore& device() { return *device_; }

  // What the menu preamble and the identification would have set.
  void Describe(const sim::Profile& profile) {
    DeviceDescription& s = this->program.device;
    s.SerialNumber = profile.serial;
    s.firmwareNumber = profile.firmware;
    s.ExtendedStatus = profile.firmware >= 7;
    s.positionCount = profile.positions;
    s.levelCount = profile.levels;
    this->program.geometry.DirectTransfer = profile.direct_transfer;
  }

  // A script of keys, as Scenario::When gives the whole program: when the
  // screen shows text, type keys; a step whose text was already showing
  // when the step before it typed waits until the screen has been cleared
  // and the text drawn anew.
  void Then(std::string text, std::string keys) {
    if (!scriptHooked_) {
      scriptHooked_ = true;
      this->clock.OnWait([this] { ScriptStep(); });
    }
    script_.push_back({std::move(text), std::move(keys)});
  }
  bool ScriptDone() const { return script_.empty(); }

  // Answers the quit question, each time it is asked anew (it sounds a
  // bell with each asking), with the next of the answers.
  void AnswerQuestions(std::vector<std::string> answers) {
    auto left = std::make_shared<std::deque<std::string>>(answers.begin(), answers.end());
    auto tones = std::make_shared<size_t>(0);
    this->clock.OnWait([this, left, tones] {
      if (left->empty() || this->screen.EventCount() != 0 || !this->screen.Shows("Quit/Term ?") ||
          this->screen.Tones().size() == *tones) {
        return;
      }
      *tones = this->screen.Tones().size();
      this->screen.Type(left->front());
      left->pop_front();
    });
  }

  // Types keys whenever the screen shows a text and no key is pending:
  // each rule fires at most `times` times.
  void Whenever(std::string text, std::string keys, int times = 1) {
    auto left = std::make_shared<int>(times);
    this->clock.OnWait([this, text, keys, left] {
      if (*left == 0 || this->screen.EventCount() != 0 || !this->screen.Shows(text)) return;
      --*left;
      this->screen.Type(keys);
    });
  }
  // Types keys once, as soon as the condition holds.
  void Once(std::function<bool()> condition, std::string keys) {
    auto done = std::make_shared<bool>(false);
    this->clock.OnWait([this, condition, keys, done] {
      if (*done || !condition()) return;
      *done = true;
      this->screen.Type(keys);
    });
  }

  // How many of the commands the PLC received match, counted on as the run
  // goes: cheap enough to ask at every wait of a long run.
  std::function<size_t()> Counter(std::function<bool(const std::string&)> match) {
    auto seen = std::make_shared<size_t>(0);
    auto count = std::make_shared<size_t>(0);
    return [this, match, seen, count] {
      const auto& log = this->session.Log();
      if (*seen > log.size()) *seen = 0;  // the log was cleared
      for (; *seen < log.size(); ++*seen) {
        const sim::WireRecord& record = log[*seen];
        if (record.direction == sim::WireRecord::Direction::kToPlc && match(record.text)) ++*count;
      }
      return *count;
    };
  }

  // The commands the PLC received, without the status line's own polls.
  std::vector<std::string> ToolCommands() const {
    std::vector<std::string> commands = this->Commands();
    std::erase_if(commands, [](const std::string& c) {
      return c == "RD DM200" || c == "RD DM204" || c == "RD DM205";
    });
    return commands;
  }

  std::vector<StoreEvent> events;

 private:
  struct ScriptStepKeys {
    std::string text, keys;
  };
  void ScriptStep() {
    if (script_.empty()) return;
    if (mustRedraw_ && this->screen.Clears() == clearsAtStep_) return;
    if (!this->screen.Shows(script_.front().text) || this->screen.EventCount() != 0) return;
    this->screen.Type(script_.front().keys);
    script_.pop_front();
    mustRedraw_ = !script_.empty() && this->screen.Shows(script_.front().text);
    clearsAtStep_ = this->screen.Clears();
  }

  std::unique_ptr<sim::PlateStore> device_;
  std::deque<ScriptStepKeys> script_;
  bool scriptHooked_ = false;
  bool mustRedraw_ = false;
  size_t clearsAtStep_ = 0;
};

using MaintenanceFixture = WithStore<ProgramFixture<MaintenanceState>>;
using MaintenanceScenario = WithStore<Scenario>;

}  // namespace pellin::testing
