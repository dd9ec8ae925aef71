// The stop reasons of the console control handler: the control event's
// number above this base, so that none of them reads as "no reason" (0, the
// number of Ctrl+C).
#pragma once

namespace pellin {

inline constexpr int kStopReasonControlBase = 0x100;

}  // namespace pellin
