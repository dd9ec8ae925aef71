// How long characters take on the PLC's serial line.
//
// The store's PLC talks at 9600 baud, 8 data bits, even parity and one stop
// bit: with the start bit that is 11 bits, about 1.1458 ms, per character.
// A character time is not a whole number of microseconds, so the time of
// character k of a run is always computed from the start of the run
// (k * bits * 1e6 / baud, rounded down), never by adding one rounded
// character time after another: a long reply then lands on the same grid as
// a real UART's and does not drift.
#pragma once

#include <cstdint>

namespace pellin::sim {

struct LineTiming {
  int64_t baud = 9600;
  int64_t bits_per_char = 11;  // start + 8 data + parity + stop
  // What the PLC takes between the end of a command on the line and the
  // first character of its reply: it answers at the end of a scan.
  int64_t scan_delay_us = 5000;
};

// The time, in microseconds, that `chars` characters occupy the line.
constexpr int64_t WireTimeUs(int64_t chars, const LineTiming& timing = {}) {
  return chars * timing.bits_per_char * 1'000'000 / timing.baud;
}

}  // namespace pellin::sim
