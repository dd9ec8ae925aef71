// The end of a random-access test: the handling-time histogram (data file
// only) and the complete test summary (data file and console).
#pragma once

#include <string>

#include "endurance/endurance_state.h"

namespace pellin {

// The rows the histogram shows: from two rows below the shortest
// PlateReady time (row 0 when it is under a second) to two rows above the
// longest Ready time. No rows when first > last.
struct HistogramSpan {
  int first = 0;
  int last = 0;
};
HistogramSpan HistogramRows(const HandlingTimeStats& stats);
// One row: its lower edge in seconds, the three Ready counters, five
// blanks, the three PlateReady counters.
std::string HistogramLine(const HandlingTimeHistogram& histogram, int row);

void WriteHandlingTimeStatistics(EnduranceState& p);
void WriteTestSummary(EnduranceState& p);

// The whole end of a test: histogram, summary, the file closed (with the
// reason on the screen if it could not be written), the quit cleared, and
// a key awaited.
void ReportTestEnd(EnduranceState& p);

}  // namespace pellin
