// The program-wide state of the console layer.
//
// The program keeps its state in one object that every operation takes
// first. Each layer adds its own part by deriving from the one below, so an
// operation of this layer takes a ConsoleState& and the whole program can be
// passed to it; a test builds a fresh one over the memory console and the
// virtual clock.
#pragma once

#include <string>

#include "console/bcrt.h"
#include "platform/clock.h"
#include "platform/console_device.h"

namespace pellin {

struct Keyboard {
  bool EscLatch = false;       // Esc has been seen and not yet reset
  std::string TypeAhead;       // keys taken by the Esc test and the key poll
  bool QuitRequested = false;  // the operator answered the quit question with quit
  int savedColumn = 1, savedRow = 1;
  int savedWidth = 80, savedHeight = 25;
};

struct ConsoleState {
  ConsoleState(ConsoleDevice& device, pellin::Clock& clock_in)
      : clock(clock_in), console(device, clock_in) {}
  ConsoleState(const ConsoleState&) = delete;
  ConsoleState& operator=(const ConsoleState&) = delete;

  pellin::Clock& clock;
  bcrt::Console console;
  Keyboard keyboard;
};

}  // namespace pellin
