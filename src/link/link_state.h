// The program-wide state of the device link layer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "console/console_state.h"
#include "link/line_trace.h"
#include "platform/serial_device.h"

namespace pellin {

inline constexpr uint16_t kFirstComPort = 1;
inline constexpr uint16_t kLastComPort = 128;

// The open serial ports by COM number, 1 to 128. An empty entry is a port
// that is not open.
struct PortTable {
  std::array<std::unique_ptr<SerialDevice>, kLastComPort + 1> entries;
  SerialFactory factory;  // makes the device behind a port number

  static bool Valid(uint16_t port) { return port >= kFirstComPort && port <= kLastComPort; }
  SerialDevice* Device(uint16_t port) const { return Valid(port) ? entries[port].get() : nullptr; }
};

struct LinkState : ConsoleState {
  using ConsoleState::ConsoleState;

  PortTable ports;
  // What went over the line, when the program was asked to trace it.
  LineTrace trace;
  // The random generator of the tests. It starts at 0 on every run and is
  // only ever advanced by drawing, so a run's sequence of slots differs from
  // the last only by the clock-dependent number of draws that stir it.
  uint32_t RandomState = 0;
};

}  // namespace pellin
