// A port that goes away under a long test: a one-second USB dropout must
// not cost the rest of a week-long run. The tests that run for days watch
// for it in their waits, reopen the port once it is back, and go on.
#pragma once

#include "device/device_state.h"

namespace pellin {

// True when the test's port has gone away (EIO, a hang-up).
bool LineLost(DeviceState& p);

// Tries once a second to open the port again, the status line saying
// "Line lost: reopening COM<n>", until it opens and the store answers
// Ready's relay and its identification (true), or until Esc (false, with
// the quit chosen, so that the test ends with its summary). Another store
// answering ends the test the same way, p.endReason naming both. The gap
// goes to p.lineGap.
bool ReopenLine(DeviceState& p);

}  // namespace pellin
