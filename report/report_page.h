// The page pellin-report writes: one self-contained HTML file that any
// browser shows without network or scripts. Charts are inline SVG; every
// text that comes from a file is escaped.
//
// A week-long run has 100,000 accesses; drawn one by one they would make a
// page of tens of megabytes that no browser draws quickly. The handling-time
// chart keeps, for every pixel column of its plot, the fastest and the
// slowest valid access of that column, and every access that was not valid
// or failed (up to kMostMarked of them, then those too by column); the
// climate lines keep the lowest and the highest reading of each column.
// The running median is drawn from all accesses.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "report/run_record.h"

namespace pellin::report {

// The colours of the charts' marks, each used for nothing else on the page,
// so that a picture of the page tells which chart has marks in it.
inline constexpr std::string_view kReadyBarColour = "#1f5fbf";
inline constexpr std::string_view kPlateBarColour = "#e08a00";
inline constexpr std::string_view kAccessColour = "#2a7fd4";
inline constexpr std::string_view kMarkedColour = "#d01010";
inline constexpr std::string_view kMedianColour = "#10a040";
inline constexpr std::string_view kClimateColours[4] = {"#c03080", "#3050a0", "#308030", "#8040c0"};

inline constexpr int kPlotColumns = 900;
inline constexpr size_t kMostMarked = 20000;

std::string ReportPage(const RunRecord& record);
std::string EscapeHtml(std::string_view text);

}  // namespace pellin::report
