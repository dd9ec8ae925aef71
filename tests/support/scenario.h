// The whole program as a technician meets it, on the memory console with
// the simulated PLC under the virtual clock: keys are typed when the screen
// shows a text, one step after another, and the run always ends (a script
// that waits for a text that never comes runs into the clock's limit).
#pragma once

#include <cstdint>

#include "app/program.h"
#include "shell/main_menu.h"
#include "support/shell_fixture.h"

namespace pellin::testing {

class Scenario : public ProgramFixture<Program> {
 protected:
  Scenario() { clock.SetLimit(2LL * 3600 * 1000); }

  ShellOutcome Run() { return RunServiceTool(program, MakeToolTable(program)); }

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
};

}  // namespace pellin::testing
