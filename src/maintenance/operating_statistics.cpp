/*
 * Asks for an access code and compares it, case ignored, with a fixed code. Only a match goes on
 * to read four figures, each built from a pair of DM words. The screen shows those figures and two
 * ratios derived from them. The key that closes the screen becomes the tool key.
 */
#include "maintenance/operating_statistics.h"

#include <string>

#include "console/keyboard.h"
#include "console/number_prompt.h"
#include "console/number_text.h"
#include "console/screen_ops.h"
#include "link/kv_link.h"
#include "link/line_trace.h"
#include "link/registers.h"
#include "maintenance/report_columns.h"
#include "shell/status_line.h"

namespace pellin {
namespace {

constexpr const char* kAccessCode = "VKRM";
constexpr int64_t kHighWordWeight = 65535;

int64_t ReadFigure(MaintenanceState& p, uint16_t lowDm, uint16_t highDm) {
  const uint16_t port = p.menu.ComPort;
  const int32_t low = KV_LibN::ReadDMValue(p, port, lowDm);
  const int32_t high = KV_LibN::ReadDMValue(p, port, highDm);
  return CombinedFigure(low, high);
}

}  // namespace

int64_t CombinedFigure(int32_t low, int32_t high) {
  // The high word is weighted by 65535. Example: low 10, high 2 gives 2 * 65535 + 10 = 131080.
  return int64_t{high} * kHighWordWeight + int64_t{low};
}

void ShowOperatingStatistics(MaintenanceState& p) {
  bcrt::Console& console = p.console;
  FullWindow(p);
  ClearWithStatus(p);
  console.Write("Enter Passord ");
  std::string code;
  // The code's keys never reach the trace; only whether it was right, which
  // is all a replay of the trace needs to type.
  p.trace.keysMasked = true;
  const bool typed = ReadTextLine(p, code);
  // The mask is cleared right after the read, so later keys are traced again.
  p.trace.keysMasked = false;
  const bool accepted = typed && UpperText(code) == kAccessCode;
  TraceNote(p, 0, accepted ? "access code accepted" : "access code refused");
  // Esc leaves as a wrong code does: back to the menu, without a word.
  if (!typed) return;
  NewLine(p);
  if (!accepted) return;

  ClearWithStatus(p);
  const int64_t hours = ReadFigure(p, reg::kStatistics110, reg::kStatistics111);
  const int64_t cycles = ReadFigure(p, reg::kStatistics115, reg::kStatistics116);
  const int64_t climateOn = ReadFigure(p, reg::kStatistics117, reg::kStatistics118);
  const int64_t reference = ReadFigure(p, reg::kStatistics119, reg::kStatistics120);

  NewLine(p);
  console.Write("System Hobs [hours]   " + RightAligned(hours, 5));
  NewLine(p);
  console.Write("Total Cycles          " + RightAligned(cycles, 5));
  NewLine(p);
  console.Write("Climate On Time [s]   " + RightAligned(climateOn, 8));
  NewLine(p);
  // Each ratio is written only when its divisor is positive, so a zero figure skips the line
  // rather than dividing by zero.
  if (hours > 0) {
    console.Write("Avrg Acs/hour         " +
                  AlignedFixed(static_cast<double>(cycles) / static_cast<double>(hours), 5, 1));
    NewLine(p);
  }
  if (reference > 0) {
    // Example: climateOn 450 and reference 900 give 450 / 900 * 100 = 50.0.
    console.Write(
        "On Percent. [%]       " +
        AlignedFixed(static_cast<double>(climateOn) / static_cast<double>(reference) * 100.0, 5,
                     1));
    NewLine(p);
  }
  p.menu.ToolKey = static_cast<char>(WaitKey(p));
}

}  // namespace pellin
