#include "maintenance/report_columns.h"

#include <cmath>
#include <cstdio>

namespace pellin {

std::string AlignedFixed(double value, int width, int decimals) {
  // A value that rounds to zero from below shows as 0.0, not -0.0.
  const double scale = std::pow(10.0, decimals);
  if (std::round(value * scale) == 0) value = 0;
  char text[64];
  std::snprintf(text, sizeof text, "%*.*f", width, decimals, value);
  return text;
}

std::string AlignedSeconds(int64_t ms, int width) {
  return AlignedFixed(static_cast<double>(ms) / 1000.0, width, 1);
}

}  // namespace pellin
