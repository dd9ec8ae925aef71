// Main-menu entry "Test Sequence all Slots" (key 6): exercises the handler
// on every slot, cycle after cycle, until the operator quits. One plate
// travels through all slots (or, inverted, every slot's plate is taken out
// and put back); the quick variant visits only the lowest and the highest
// level of each cassette.
#pragma once

#include "endurance/endurance_state.h"

namespace pellin {

void RunAllSlotsTest(EnduranceState& p);

}  // namespace pellin
