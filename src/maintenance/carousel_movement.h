// The carousel movement test (component test "1"): the carousel turns to
// randomly drawn positions until the operator quits; every rotation is
// timed and compared with the taught positioning time for its number of
// steps, and a rotation access time summary ends the test.
//
// Times are shown in seconds with one decimal throughout. A rotation counts
// (in the minimum, maximum and mean) when it moved at least one step and
// took more than 0.5 s and less than 20 s; it is a deviation when it
// differs from the taught time by more than 0.6 s.
#pragma once

#include <cstdint>

#include "maintenance/maintenance_state.h"

namespace pellin {

inline constexpr int32_t kCarouselTestPositions = 9;
inline constexpr int64_t kShortestValidRotationMs = 500;    // exclusive
inline constexpr int64_t kLongestValidRotationMs = 20'000;  // exclusive
inline constexpr int64_t kDeviationLimitMs = 600;           // exclusive

// The steps from start to target on the test's nine positions, always
// forward (0 when they are the same); -1 when the start is no position
// of the nine.
int32_t RotationPath(int32_t start, int32_t target);

void RunCarouselTest(MaintenanceState& p);

}  // namespace pellin
