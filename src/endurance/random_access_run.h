// Main-menu entry "Test Sequence Random Access" (key 7): the endurance test
// of the device. Serves random slots (mode B), turns the carousel to random
// positions (mode C) or moves the handler to random levels (mode H) until
// the operator quits, timing every access, and records the run in a test
// data file ending with the handling-time statistics and a summary.
#pragma once

#include "endurance/endurance_state.h"

namespace pellin {

void RunRandomAccessTest(EnduranceState& p);

}  // namespace pellin
