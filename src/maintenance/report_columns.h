// Numbers in columns, as the maintenance screens line them up.
#pragma once

#include <cstdint>
#include <string>

namespace pellin {

// value with the given decimals, right-aligned in width columns (wider in
// full), rounded to the nearest.
std::string AlignedFixed(double value, int width, int decimals);
// Milliseconds shown as seconds with one decimal.
std::string AlignedSeconds(int64_t ms, int width);

}  // namespace pellin
