// The timed plate access of the random-access test: start one procedure on
// the slot of p.accessPlan, measure how long the device takes, file the
// times into p.handlingTimes and p.histogram, trace the access on one line,
// and pause for the test's interval.
//
// Two times are measured, both from the moment the procedure relay's command
// has been answered: the PlateReady time (relay PlateReady or Ready), when
// asked for, and the Ready time, which includes a fixed one-second pause
// after the PlateReady wait.
#pragma once

#include <cstdint>
#include <string>

#include "device/device_state.h"

namespace pellin {

// Clears the statistics and the histogram for a new test.
void ResetHandlingTimes(DeviceState& p);

// True for the procedures that bring a plate into a slot (Load, Place).
bool IsLoadProcedure(int32_t relay);

// An access counts in the statistics only when its Ready time lies strictly
// between 500 ms and 100 s (and the operator did not quit during it).
bool ValidReadyTime(int64_t readyMs);

// The label is written into the trace line: 'L' for a load, 'U' for an
// unload, '0' for an access after which neither End Access is sent nor the
// line ended.
void TimedAccess(DeviceState& p, int32_t relay, char label, bool measurePlateReady);

// Texts of a trace line, shared by the tests that write one: a number right-
// aligned in width columns, and milliseconds as seconds ("%4.1f"). The
// PLC's replies in a trace go through ShownReply.
std::string TraceNumber(int64_t value, size_t width);
std::string TraceSeconds(int64_t ms);

}  // namespace pellin
