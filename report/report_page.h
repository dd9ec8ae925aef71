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

// The style of the page, on screen and on paper (A4 or Letter, whichever
// the printer has): white, every table and chart whole on its page, each
// heading with what follows it.
inline constexpr std::string_view kPageStyle =
    "body{font-family:sans-serif;margin:1em 2em;color:#222;background:#fafafa}\n"
    "h1{font-size:150%}\n"
    "table th{text-align:left;padding-right:1em;font-weight:normal;color:#555}\n"
    "tr.group th{font-weight:bold;color:#222;padding-top:.5em}\n"
    "pre.summary{background:#fff;border:1px solid #ccc;padding:.5em;display:inline-block;"
    "margin:0}\n"
    "svg{display:block;background:#fff;font-size:12px;max-width:100%;height:auto}\n"
    "svg text{fill:#333}\n"
    ".verdict{border:3px solid;padding:.2em 1em .6em;margin-bottom:1em;"
    "-webkit-print-color-adjust:exact;print-color-adjust:exact}\n"
    ".verdict.pass{border-color:#137333;background:#e6f4ea}\n"
    ".verdict.fail{border-color:#a50e0e;background:#fce8e6}\n"
    ".verdict h2{margin:.3em 0}\n"
    ".verdict.pass .word{color:#137333}.verdict.fail .word{color:#a50e0e}\n"
    ".rules th{color:#222;font-weight:bold}\n"
    ".rules td.mark{font-weight:bold;padding-right:.5em}\n"
    ".rules tr.ok td{color:#137333}.rules tr.bad td{color:#a50e0e}\n"
    ".running{border:2px solid #8a6d00;background:#fff8dc;padding:.3em 1em}\n"
    ".notes{border:2px solid #b00;background:#fff4f4;padding:.3em 1em}\n"
    ".key{margin-top:0;font-size:90%}\n.none{font-style:italic}\n"
    "h1,h2,h3,td,th{overflow-wrap:normal}\n"
    "@page{margin:14mm 12mm}\n"
    "@media print{\n"
    "body{background:#fff;margin:0;font-size:10pt}\n"
    "h1{font-size:15pt}\n"
    "svg{width:100%}\n"
    ".keep,table,pre,svg{break-inside:avoid;page-break-inside:avoid}\n"
    "h1,h2,h3{break-after:avoid;page-break-after:avoid}\n"
    ".notes,.running{background:#fff}\n"
    "}\n";

// The page of a record. With `refreshSeconds` above 0 the page reloads
// itself that often: for a test that is still running.
std::string ReportPage(const RunRecord& record, int refreshSeconds = 0);
std::string EscapeHtml(std::string_view text);

}  // namespace pellin::report
