/*
 * Ends a random-access test: the handling-time histogram goes to the data file only, then the
 * summary to the file and the console, then the line gaps. After that the file is closed, the
 * test's end is written, the last live page is written, and the outcome is put on the screen
 * before a key is awaited. Summary lines start at column 1 in the file but at column 11 on the
 * console. The failure message is read only after the file is closed, so it covers every line
 * written before it.
 */
#include "endurance/handling_summary.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "console/keyboard.h"
#include "console/number_text.h"
#include "console/screen_ops.h"
#include "endurance/data_file.h"
#include "endurance/test_facts.h"

namespace pellin {
namespace {

// Console column of the summary lines and of the "Saved in" line.
constexpr int kSummaryColumn = 11;

std::string Format(const char* format, double value) {
  char text[48];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// A summary line: in the file from column 1, on the console from column 11.
void SummaryLine(EnduranceState& p, const std::string& text) {
  WriteDataLine(p, text);
  // An empty line only moves to a new line on the console; the cursor is not moved to the column.
  if (!text.empty()) {
    p.console.MoveCursor(kSummaryColumn, p.console.CursorRow());
    p.console.Write(text);
  }
  NewLine(p);
}

void TimeLines(EnduranceState& p, const char* minLabel, const char* maxLabel, const char* meanLabel,
               int32_t readyMin, int32_t readyMax, double readySum, int32_t plateMin,
               int32_t plateMax, double plateSum, uint32_t count) {
  // Guards the means against a count of zero. The sums are already in seconds, because TrackReady
  // adds ms / 1000, while min and max are in ms: a readyMin of 4321 prints as "  4.3".
  const double divisor = count > 0 ? static_cast<double>(count) : 1.0;
  SummaryLine(p, std::string(minLabel) + Format("%5.1f", readyMin / 1000.0) + "  PR " +
                     Format("%4.1f", plateMin / 1000.0));
  SummaryLine(p, std::string(maxLabel) + Format("%5.1f", readyMax / 1000.0) + "  PR " +
                     Format("%4.1f", plateMax / 1000.0));
  SummaryLine(p, std::string(meanLabel) + Format("%5.1f", readySum / divisor) + "  PR " +
                     Format("%4.1f", plateSum / divisor));
}

}  // namespace

HistogramSpan HistogramRows(const HandlingTimeStats& stats) {
  const int rowMs = HandlingTimeHistogram::kRowMs;
  HistogramSpan span;
  // Integer rows below the shortest PlateReady time: a plateMin of 3.2 rows gives row 3, so first
  // is 1. Under two rows it gives 0, never a negative row.
  span.first = stats.plateMin >= 2 * rowMs ? stats.plateMin / rowMs - 2 : 0;
  // Capped at the last counter row, so the loop in WriteHandlingTimeStatistics stays inside
  // histogram.rows.
  span.last = std::min(stats.readyMax / rowMs + 2, HandlingTimeHistogram::kRows - 1);
  return span;
}

std::string HistogramLine(const HandlingTimeHistogram& histogram, int row) {
  const auto& counters = histogram.rows[static_cast<size_t>(row)];
  // The row's lower edge is row / 2.0 seconds: row 7 is labelled "  3.5".
  std::string line = Format("%5.1f", row / 2.0);
  for (int c : {HandlingTimeHistogram::kReadyAll, HandlingTimeHistogram::kReadyLoad,
                HandlingTimeHistogram::kReadyUnload}) {
    line += RightAligned(counters[static_cast<size_t>(c)], 5);
  }
  // Separates the Ready and PlateReady counters under the two header lines written in
  // WriteHandlingTimeStatistics.
  line += "     ";
  for (int c : {HandlingTimeHistogram::kPlateAll, HandlingTimeHistogram::kPlateLoad,
                HandlingTimeHistogram::kPlateUnload}) {
    line += RightAligned(counters[static_cast<size_t>(c)], 5);
  }
  return line;
}

void WriteHandlingTimeStatistics(EnduranceState& p) {
  ReportLine(p, "");
  SectionHeader(p, "Handling Times Statistics");
  WriteDataLine(p, "Time      Ready             PlateReady");
  WriteDataLine(p, "[s]   Mean Min. Max.      Mean Min. Max.");
  const HistogramSpan span = HistogramRows(p.handlingTimes);
  // Rows are written only when first is below last, so a span of a single row writes none.
  if (span.first < span.last) {
    for (int row = span.first; row <= span.last; ++row)
      WriteDataLine(p, HistogramLine(p.histogram, row));
  }
  ResetKeyboard(p);
  WriteDataLine(p, "");
}

void WriteTestSummary(EnduranceState& p) {
  const HandlingTimeStats& s = p.handlingTimes;
  const TestOptions& options = p.options;
  SectionHeader(p, "Complete Test Summary");
  ReportLine(p,
             PadLine("Access: ", options.transferStation ? "Including Gate Cycle" : "No Gate Cycle",
                     kReportWidth));
  ReportLine(p, PadLine("Cassettes: ",
                        options.inverseMode == 'Y' ? "Filled Inverted Test Mode"
                                                   : "One-Plate Non-Inverted Test Mode",
                        kReportWidth));
  ReportLine(p, PadLine("PlateTrace: ", p.randomAccess.plateTracing ? "Actived" : "Not Activated",
                        kReportWidth));
  ReportLine(p, PadLine("Addressing: ",
                        options.lookUpAddressing ? "Cassettes Look-Up Table" : "Native DM-Values",
                        kReportWidth));
  ReportLine(p, PadLine("Cassette Levels: ", "Single Level", kReportWidth));
  ReportLine(p, "");

  SummaryLine(p, "Access Procedure:       Fast");
  SummaryLine(p, "");
  SummaryLine(p, "Total Accesses:        " + RightAligned(s.accesses, 5));
  // In modes C and H the cycle loops overwrite this each cycle, so it shows the latest pause.
  SummaryLine(p, "Access Interval [Sec]: " + RightAligned(p.randomAccess.intervalAnswer, 5));
  SummaryLine(p, "Car. Pos. Errs         " + RightAligned(p.positionErrors, 5));
  SummaryLine(p, "");
  TimeLines(p, "Min. Access Time:      ", "Max. Access Time:      ", "Mean Access Time:      ",
            s.readyMin, s.readyMax, s.readySum, s.plateMin, s.plateMax, s.plateSum, s.accesses);
  SummaryLine(p, "");
  TimeLines(p, "Min. Load Time:        ", "Max. Load Time:        ", "Mean Load Time:        ",
            s.loadReadyMin, s.loadReadyMax, s.loadReadySum, s.loadPlateMin, s.loadPlateMax,
            s.loadPlateSum, s.loadAccesses);
  SummaryLine(p, "");
  TimeLines(p, "Min. UnLoad Time:      ", "Max. UnLoad Time:      ", "Mean UnLoad Time:      ",
            s.unloadReadyMin, s.unloadReadyMax, s.unloadReadySum, s.unloadPlateMin,
            s.unloadPlateMax, s.unloadPlateSum, s.unloadAccesses);
  // After the lines other programs read by position, never between them;
  // without an empty line before it, so that on an 80 x 25 console the
  // summary keeps its first lines on the screen.
  SummaryLine(p, "Failed Accesses:       " + RightAligned(s.failedAccesses, 5));
  // The summary is forced to disk before the gaps and the close.
  SyncDataFile(p);
}

void ReportTestEnd(EnduranceState& p) {
  WriteHandlingTimeStatistics(p);
  WriteTestSummary(p);
  WriteLineGaps(p);
  CloseDataFile(p);
  WriteTestEnd(p);
  // The last page, whole and without the reload: the test is over.
  WriteLivePage(p, false);
  const std::string failure = DataFileFailure(p);
  // "Saved in" appears only when a file was created and nothing failed.
  if (failure.empty() && !p.dataFile.name.empty()) {
    p.console.MoveCursor(kSummaryColumn, p.console.CursorRow());
    p.console.Write("Saved in " + DataFilesText(p));
    NewLine(p);
  }
  if (!failure.empty()) {
    NewLine(p);
    // The bell marks a failed data file.
    p.console.Write("\a" + failure);
    NewLine(p);
  }
  // Why the test ended without the operator's quit, when it did.
  if (!p.endReason.empty()) {
    NewLine(p);
    p.console.Write("\a");
    std::string_view rest = p.endReason;
    // The reason may span several lines. Each part up to a '\n' is written and followed by a new
    // line: "A\nB" prints A, then B, each on its own line.
    for (size_t end; (end = rest.find('\n')) != std::string_view::npos;) {
      p.console.Write(rest.substr(0, end));
      NewLine(p);
      rest.remove_prefix(end + 1);
    }
    p.console.Write(rest);
    NewLine(p);
    // Cleared once shown, so it is not shown again after a later test.
    p.endReason.clear();
  }
  if (!p.livePage.failure.empty()) {
    NewLine(p);
    p.console.Write("The page of the test could not be written: " + p.livePage.failure + ".");
    NewLine(p);
  }
  // The cycle loops stop on this flag, so left set it would end the next test's loops at once.
  p.keyboard.QuitRequested = false;
  // A stop request or a keyboard that is gone answers at once.
  if (p.console.ReadKeyCode() == 0) p.console.ReadKeyCode();
}

}  // namespace pellin
