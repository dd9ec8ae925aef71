// The one-key answers of the endurance tests' dialogues.
#pragma once

#include <cstdint>

#include "endurance/endurance_state.h"

namespace pellin {

// One key, upper-cased; a special key gives 0. With echo the key comes from
// WaitKey and is shown; without, from ReadKeyCode. 27 for Esc, and for a
// stop request or a keyboard that is gone.
uint8_t AskKey(EnduranceState& p, bool echo);

}  // namespace pellin
