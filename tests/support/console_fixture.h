// A console on the memory device under the virtual clock: the smallest
// world in which the console layer's rules can be watched.
#pragma once

#include <gtest/gtest.h>

#include "console/console_state.h"
#include "link/link_state.h"
#include "platform/memory_console.h"
#include "platform/virtual_clock.h"

namespace pellin::testing {

class ConsoleFixture : public ::testing::Test {
 protected:
  ConsoleFixture() { clock.SetLimit(24LL * 3600 * 1000); }

  MemoryConsole screen{80, 25, 0x07};
  VirtualClock clock;
  LinkState program{screen, clock};
  bcrt::Console& console = program.console;

  // Keys pressed at a virtual moment, as a person would while the program runs.
  void TypeAt(int64_t at_ms, std::string text) {
    clock.At(at_ms, [this, text] { screen.Type(text); });
  }
  void PressAt(int64_t at_ms, uint16_t virtual_key, uint8_t mods = 0) {
    clock.At(at_ms, [this, virtual_key, mods] { screen.PressKey(virtual_key, mods); });
  }
};

}  // namespace pellin::testing
