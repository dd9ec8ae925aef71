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

template <typename Base>
class WithStore : public Base {
 protected:
  WithStore() { this->keepStoreEvents = true; }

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
};

using MaintenanceFixture = WithStore<ProgramFixture<MaintenanceState>>;
using MaintenanceScenario = WithStore<Scenario>;

}  // namespace pellin::testing
