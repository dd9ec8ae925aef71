// The device's lifetime figures (the hidden main-menu key "S", behind an
// access code): operating hours, total cycles, climate on-time, the
// accesses per hour and the climate's on-percentage.
#pragma once

#include <cstdint>

#include "maintenance/maintenance_state.h"

namespace pellin {

// The PLC holds each figure as two 16-bit words, combined as
// high x 65535 + low. Low and high are what ReadDMValue gave (up to
// 2147483647 for a reply that is no 16-bit word); the result always fits.
int64_t CombinedFigure(int32_t low, int32_t high);

void ShowOperatingStatistics(MaintenanceState& p);

}  // namespace pellin
