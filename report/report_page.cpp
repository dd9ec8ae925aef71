/*
 * Renders a RunRecord as one HTML page built up as a string: the verdict with the test's facts,
 * any reading notes, summary, counts, line gaps, handling-time histogram, handling time per access
 * and one chart per climate value. Each section depends only on the record, and a missing source
 * gives a short note instead. The charts share a fixed SVG frame: MakeScale fits a Scale to the
 * data, Axes draws grid and numbers, and Rect and Lines place marks through X, Y and Column. Large
 * records are thinned per pixel column. EscapeHtml keeps the record's text plain ASCII.
 */
#include "report/report_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace pellin::report {
namespace {

// The plot's frame within its SVG: room on the left for the scale's
// numbers, below for the time axis.
constexpr double kLeft = 70, kTop = 20, kPlotWidth = kPlotColumns, kPlotHeight = 200;
// The whole SVG is the plot plus margins: 20 px on the right, and 45 px below for the tick numbers
// and the axis label; with a 200 px plot the height is 20 + 200 + 45 = 265.
constexpr double kWidth = kLeft + kPlotWidth + 20, kHeight = kTop + kPlotHeight + 45;
// The running median takes at least this many valid accesses.
constexpr size_t kMedianWindow = 25;
// Caps the tick marks each axis loop in Axes draws.
constexpr int kMostMarks = 40;

// printf rounding with a fixed number of decimals, e.g. Fixed(2.25, 0) gives "2" and
// Fixed(3.14159, 1) gives "3.1".
std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Hours wrap at 24 and whole days go in front: 90061 s gives 1 day and "01:01:01", so "1 d
// 01:01:01"; under a day only the clock text is returned.
std::string DurationText(int64_t seconds) {
  char text[64];
  const int64_t days = seconds / 86400;
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld",
                static_cast<long long>(seconds / 3600 % 24),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return days > 0 ? std::to_string(days) + " d " + text : std::string(text);
}

// A step of 1, 2 or 5 times a power of ten that cuts the range into about
// `ticks` parts.
double NiceStep(double range, int ticks) {
  // A zero, negative or NaN range gets a step of 1.
  if (!(range > 0)) return 1;
  const double raw = range / ticks;
  // The power of ten at or below raw; the first multiple of 1, 2 or 5 of it that reaches raw wins.
  // For a range of 37 in 5 ticks, raw is 7.4 and power 1, so the step is 10; for 0.9, raw 0.18 and
  // power 0.1 give 0.2.
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0}) {
    if (raw <= m * power) return m * power;
  }
  return 10 * power;
}

// Enough decimals to tell the scale's steps apart.
int Decimals(double step) { return std::max(0, static_cast<int>(-std::floor(std::log10(step)))); }

// The time axis counts minutes in a short run and hours in a long one.
struct TimeAxis {
  // 60 or 3600; every time on the axis is seconds divided by this.
  double secondsPerUnit;
  std::string_view label;
};
TimeAxis TimeAxisFor(double lastSeconds) {
  // Up to 7200 s the axis is in minutes; a three-hour run is drawn on an axis of 0 to 3 hours.
  if (lastSeconds <= 2 * 3600) return {60, "time since the start [min]"};
  return {3600, "time since the start [h]"};
}

// Maps data coordinates to SVG pixels inside the plot frame; the 0..1 defaults keep the divisions
// away from zero.
struct Scale {
  double xMin = 0, xMax = 1, yMin = 0, yMax = 1;
  double X(double x) const { return kLeft + (x - xMin) / (xMax - xMin) * kPlotWidth; }
  // SVG y grows downward, so yMin lands on the frame's bottom edge and yMax on its top.
  double Y(double y) const { return kTop + kPlotHeight - (y - yMin) / (yMax - yMin) * kPlotHeight; }
  // The pixel column of x, 0 .. kPlotColumns - 1.
  size_t Column(double x) const {
    const double c = std::floor((x - xMin) / (xMax - xMin) * kPlotColumns);
    // x equal to xMax would give kPlotColumns, and x outside the range would fall off either side;
    // clamping puts both in the edge columns.
    return static_cast<size_t>(std::clamp(c, 0.0, static_cast<double>(kPlotColumns - 1)));
  }
};

// Rounds the y range out to whole steps, so the scale's numbers are round.
// A range narrower than `leastSpan` is widened to it around its middle (not
// below 0 for readings that are never negative): a change within the
// sensor's noise then looks as small as it is, and a reading that never
// moves is a flat line in the middle of a scale of its own unit.
Scale MakeScale(double xMin, double xMax, double yMin, double yMax, double leastSpan) {
  Scale s;
  // An empty or reversed time range becomes one unit wide, so X and Column never divide by zero.
  if (!(xMax > xMin)) xMax = xMin + 1;
  if (!(leastSpan > 0)) leastSpan = 1;
  // Humidity from 50 to 52 with a least span of 5: middle 51, range 48.5 to 53.5.
  if (!(yMax - yMin >= leastSpan)) {
    const bool neverNegative = yMin >= 0;
    const double middle = (yMin + yMax) / 2;
    yMin = middle - leastSpan / 2;
    yMax = middle + leastSpan / 2;
    // A never-negative reading that the widening took below zero is shifted to 0..leastSpan
    // instead: a count of 0 with span 1 gets 0..1, not -0.5..0.5.
    if (neverNegative && yMin < 0) {
      yMin = 0;
      yMax = leastSpan;
    }
  }
  // Floor and ceil round outward to whole steps: 48.5..53.5 has step 1 and becomes 48..54. Axes
  // takes its own step from the rounded range (2 for 48..54), so the marks are 48, 50, 52, 54.
  const double step = NiceStep(yMax - yMin, 5);
  s.xMin = xMin;
  s.xMax = xMax;
  s.yMin = std::floor(yMin / step) * step;
  s.yMax = std::ceil(yMax / step) * step;
  return s;
}

// Labels of charts and axes are this program's own texts, written as HTML.
std::string SvgOpen(std::string_view label) {
  // The label goes into aria-label as given. The white frame is drawn first, so later marks lie on
  // top of it; the caller closes the element with "</svg>".
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Fixed(kWidth, 0) + "\" height=\"" +
         Fixed(kHeight, 0) + "\" viewBox=\"0 0 " + Fixed(kWidth, 0) + " " + Fixed(kHeight, 0) +
         "\" shape-rendering=\"crispEdges\" role=\"img\" aria-label=\"" + std::string(label) +
         "\">\n<rect x=\"" + Fixed(kLeft, 0) + "\" y=\"" + Fixed(kTop, 0) + "\" width=\"" +
         Fixed(kPlotWidth, 0) + "\" height=\"" + Fixed(kPlotHeight, 0) +
         "\" fill=\"#ffffff\" stroke=\"#999999\"/>\n";
}

// Horizontal grid lines with numbers at each y step from yMin up, then numbers along the time
// axis, then both axis labels.
std::string Axes(const Scale& s, std::string_view xLabel, std::string_view yLabel) {
  std::string svg;
  const double yStep = NiceStep(s.yMax - s.yMin, 5);
  // At most a few dozen marks: a step too small to move a huge value
  // (readings of 1e15 that differ in the last digit) must not loop forever.
  int marks = 0;
  // A thousandth of a step of slack keeps the top mark when repeated additions land just past
  // yMax.
  for (double y = s.yMin; y <= s.yMax + yStep / 1000 && marks < kMostMarks; y += yStep, ++marks) {
    const std::string at = Fixed(s.Y(y), 1);
    svg += "<line x1=\"" + Fixed(kLeft - 4, 0) + "\" x2=\"" + Fixed(kLeft + kPlotWidth, 0) +
           "\" y1=\"" + at + "\" y2=\"" + at + "\" stroke=\"#e4e4e4\"/>";
    svg += "<text x=\"" + Fixed(kLeft - 6, 0) + "\" y=\"" + Fixed(s.Y(y) + 4, 1) +
           "\" text-anchor=\"end\">" + Fixed(y, Decimals(yStep)) + "</text>\n";
  }
  const double xStep = NiceStep(s.xMax - s.xMin, 8);
  marks = 0;
  // Time marks start at the first multiple of the step at or above xMin, so 0 when the axis starts
  // at 0.
  for (double x = std::ceil(s.xMin / xStep) * xStep;
       x <= s.xMax + xStep / 1000 && marks < kMostMarks; x += xStep, ++marks) {
    svg += "<text x=\"" + Fixed(s.X(x), 1) + "\" y=\"" + Fixed(kTop + kPlotHeight + 16, 0) +
           "\" text-anchor=\"middle\">" + Fixed(x, Decimals(xStep)) + "</text>";
  }
  svg += "<text x=\"" + Fixed(kLeft + kPlotWidth / 2, 0) + "\" y=\"" + Fixed(kHeight - 6, 0) +
         "\" text-anchor=\"middle\">" + std::string(xLabel) + "</text>\n";
  // The y label is turned a quarter to the left about its own anchor, so it reads upward along the
  // left margin.
  svg += "<text x=\"14\" y=\"" + Fixed(kTop + kPlotHeight / 2, 0) +
         "\" text-anchor=\"middle\" transform=\"rotate(-90 14 " + Fixed(kTop + kPlotHeight / 2, 0) +
         ")\">" + std::string(yLabel) + "</text>\n";
  return svg;
}

std::string Rect(double x, double y, double w, double h, std::string_view colour) {
  return "<rect x=\"" + Fixed(x, 1) + "\" y=\"" + Fixed(y, 1) + "\" width=\"" + Fixed(w, 1) +
         "\" height=\"" + Fixed(h, 1) + "\" fill=\"" + std::string(colour) + "\"/>";
}

// A polyline per run of points without a gap.
std::string Lines(const std::vector<std::vector<std::pair<double, double>>>& runs,
                  std::string_view colour, const Scale& s) {
  std::string svg;
  // Each inner vector becomes its own polyline, so no line bridges the gap between two runs.
  for (const auto& run : runs) {
    if (run.empty()) continue;
    svg += "<polyline fill=\"none\" stroke=\"" + std::string(colour) +
           "\" stroke-width=\"2\" points=\"";
    for (const auto& [x, y] : run) svg += Fixed(s.X(x), 1) + "," + Fixed(s.Y(y), 1) + " ";
    // A run of one point still shows as a dot.
    if (run.size() == 1)
      svg += Fixed(s.X(run[0].first) + 2, 1) + "," + Fixed(s.Y(run[0].second), 1);
    svg += "\"/>\n";
  }
  return svg;
}

// The text is escaped here, so callers pass plain text, not HTML.
std::string Note(std::string_view text) {
  return "<p class=\"none\">" + EscapeHtml(text) + "</p>\n";
}

// What must not be parted by a page's end when the page is printed: a
// heading with what it heads, a chart with its key, a table.
std::string Keep(const std::string& html) { return "<div class=\"keep\">\n" + html + "</div>\n"; }

// ------------------------------------------------------------- sections

std::string Facts(const RunRecord& r) {
  // A fact no file holds: an older tool wrote no facts file.
  const std::string unknown =
      r.haveFacts || !r.haveDataFile ? "not in the record" : "not recorded (no facts file)";
  // An empty value shows the record's "unknown" wording; the wording itself is a fixed text and is
  // not escaped.
  auto row = [&](std::string_view name, std::string_view value) {
    return "<tr><th>" + EscapeHtml(name) + "</th><td>" +
           (value.empty() ? unknown : EscapeHtml(value)) + "</td></tr>\n";
  };
  std::string start = r.start.Known() ? r.start.date + " " + r.start.time : std::string();
  std::string end = r.end.Known() ? r.end.date + " " + r.end.time : std::string();
  // An all-slots record without its facts: its rows' times.
  if (r.startFromRows) start += " (the first access)";
  if (r.endFromRows) end += " (the last access began)";
  // Duration comes from the first source that gives one: the latest access while running, then the
  // recorded start and end, then the last access as a lower bound.
  std::string duration;
  // While running, End says so whatever end was recorded, and the duration runs only to the latest
  // access.
  if (r.running && !r.accesses.empty()) {
    duration = DurationText(static_cast<int64_t>(r.accesses.back().seconds)) +
               " so far (to the latest access)";
    end = "the test is running";
  } else if (const auto seconds = DurationSeconds(r.start, r.end)) {
    duration = DurationText(*seconds);
  } else if (!r.accesses.empty()) {
    const auto last = static_cast<int64_t>(r.accesses.back().seconds);
    duration = "at least " + DurationText(last) + " (to the last access in the record)";
    if (end.empty())
      end = "not recorded; the last access came " + DurationText(last) + " after the start";
  }
  std::string html = "<table class=\"facts\">\n";
  html += row("Store model", r.model);
  html += row("Serial number", r.serial);
  html += row("Firmware", r.firmware);
  if (r.haveDataFile) html += row("Maker", r.maker);
  html += row("Operator", r.operatorName);
  html += row("Port", r.port);
  // Without a recorded tool version, the record's title takes its place.
  html += row("Tool version", r.toolVersion.empty() ? r.title : r.toolVersion);
  html += row("Start", start);
  html += row("End", end);
  html += row("Duration", duration);
  // The settings group heading appears only when there are settings; each setting gets the same
  // "unknown" fallback.
  if (!r.settings.empty()) html += "<tr class=\"group\"><th colspan=\"2\">Settings</th></tr>\n";
  for (const auto& [name, value] : r.settings) html += row(name, value);
  return html + "</table>\n";
}

// The rules the verdict is given by, each with its count; an empty count
// is one the record cannot show.
struct Rule {
  // text is the rule as the page states it, counted names what is counted, and from names the
  // source of the count.
  std::string_view text, counted;
  std::optional<size_t> count;
  std::string_view from;
};

std::vector<Rule> Rules(const RunRecord& r) {
  std::vector<Rule> rules;
  // A count from the summary wins over counting the record; with neither, the count stays empty
  // and the rule shows as not recorded.
  Rule failed{"No failed access", "failed accesses", {}, ""};
  if (r.failedAccesses) {
    failed.count = *r.failedAccesses;
    failed.from = "the summary";
  } else if (r.haveAccessRecord) {
    failed.count = static_cast<size_t>(std::count_if(
        r.accesses.begin(), r.accesses.end(), [](const AccessPoint& a) { return a.failed; }));
    failed.from = "the access record";
  }
  rules.push_back(failed);
  Rule position{"No carousel position error", "carousel position errors", {}, ""};
  // The record's position errors are read from its last access, as the run's total, and only for a
  // random-access test with a non-empty record.
  if (r.positionErrors) {
    position.count = *r.positionErrors;
    position.from = "the summary";
  } else if (r.haveDataFile && r.haveAccessRecord && !r.accesses.empty()) {
    // Only the random-access test watches the carousel turn: the all-slots
    // record's column counts nothing.
    position.count = r.accesses.back().positionErrors;
    position.from = "the access record";
  }
  rules.push_back(position);
  Rule gaps{"No line gap", "gaps in the serial line", {}, ""};
  if (r.haveDataFile) {
    // With a data file, zero gaps is a known count, so the rule can hold; without one it stays
    // unknown.
    gaps.count = r.lineGaps.size();
    gaps.from = "the data file";
  }
  rules.push_back(gaps);
  Rule readings{"No missing reading", "missing climate readings", {}, ""};
  if (r.haveDataFile) {
    readings.count = r.missingReadings;
    // Names which climate source the missing readings were counted in.
    readings.from = r.climateFromRows ? "the climate rows" : "the climate log";
  }
  rules.push_back(readings);
  return rules;
}

// The block the engineer reads first: passed or not, and by which rules.
std::string Verdict(const RunRecord& r) {
  const std::vector<Rule> rules = Rules(r);
  bool broken = false, unknown = false;
  for (const Rule& rule : rules) {
    // One count above zero breaks the verdict; one missing count leaves it unknown.
    broken = broken || (rule.count && *rule.count > 0);
    unknown = unknown || !rule.count;
  }
  const bool passed = !broken && !unknown;
  // A broken rule outweighs an unknown one: two failed accesses and no gap count give NOT PASSED,
  // not NOT SHOWN.
  std::string word = passed ? "PASSED" : broken ? "NOT PASSED" : "NOT SHOWN";
  std::string why = passed   ? "every rule below holds"
                    : broken ? "a rule below is broken"
                             : "the record cannot show every rule below";
  if (r.running) {
    word = "SO FAR " + word;
    why += "; the test is still running";
  }
  // Only a pass gets the "pass" class; NOT PASSED and NOT SHOWN share "fail".
  std::string html = "<div class=\"verdict " + std::string(passed ? "pass" : "fail") +
                     "\">\n<h2>Verdict: <span class=\"word\">" + word + "</span></h2>\n<p>" +
                     "The store passes when all four rules hold: " + why + ".</p>\n" +
                     "<table class=\"rules\">\n";
  for (const Rule& rule : rules) {
    // A rule gets a tick only for a known count of zero; an unknown count gets a cross like a
    // broken one.
    const bool holds = rule.count && *rule.count == 0;
    html += "<tr class=\"" + std::string(holds ? "ok" : "bad") + "\"><td class=\"mark\">" +
            (holds ? "&#10003;" : "&#10007;") + "</td><th>" + std::string(rule.text) + "</th><td>" +
            (rule.count ? std::string(rule.counted) + ": " + std::to_string(*rule.count) +
                              " (from " + std::string(rule.from) + ")"
                        : "not recorded by this test") +
            "</td></tr>\n";
  }
  return html + "</table>\n</div>\n";
}

std::string Summary(const RunRecord& r) {
  // A record without a data file and a data file without a summary get different notes.
  if (!r.haveDataFile) return Note("This test keeps no data file, and so no summary.");
  if (r.summaryLines.empty()) return Note("The data file holds no test summary.");
  // Lines are escaped one by one and joined with newlines inside pre, which keeps their spacing.
  std::string html = "<pre class=\"summary\">";
  for (const std::string& line : r.summaryLines) html += EscapeHtml(line) + "\n";
  return html + "</pre>\n";
}

std::string HistogramChart(const RunRecord& r) {
  // Only element 0 of each row's Ready and PlateReady counts is drawn; the tallest of them sets
  // the top of the scale.
  uint32_t most = 0;
  for (const HistogramRow& row : r.histogram)
    most = std::max({most, row.ready[0], row.plateReady[0]});
  if (r.histogram.empty() || most == 0)
    return Note("The data file holds no handling-time histogram.");
  // The x range ends half a second after the last bin's lower edge, so the last bin's bars fit;
  // counts start at 0 with a least span of 1.
  const Scale s = MakeScale(r.histogram.front().lowerSeconds, r.histogram.back().lowerSeconds + 0.5,
                            0, most, 1);
  std::string svg = SvgOpen("Handling-time histogram");
  svg += Axes(s, "handling time [s]", "accesses [count]");
  // Half the pixel width of a half-second bin: Ready takes the left half and PlateReady the right,
  // each 1 px narrower to leave a gap, but at least 1 px wide. A bin 10 px wide gives two 4 px
  // bars, at x and at x + 5.
  const double half = (s.X(0.5) - s.X(0)) / 2;
  for (const HistogramRow& row : r.histogram) {
    const double x = s.X(row.lowerSeconds);
    // A zero count draws no bar.
    if (row.ready[0] > 0)
      svg += Rect(x, s.Y(row.ready[0]), std::max(half - 1, 1.0), s.Y(0) - s.Y(row.ready[0]),
                  kReadyBarColour);
    if (row.plateReady[0] > 0)
      svg += Rect(x + half, s.Y(row.plateReady[0]), std::max(half - 1, 1.0),
                  s.Y(0) - s.Y(row.plateReady[0]), kPlateBarColour);
  }
  svg += "</svg>\n";
  return svg + "<p class=\"key\"><span style=\"color:" + std::string(kReadyBarColour) +
         "\">&#9632; Ready</span> <span style=\"color:" + std::string(kPlateBarColour) +
         "\">&#9632; PlateReady</span> (all accesses; each bar half a second)</p>\n";
}

std::string HandlingChart(const RunRecord& r) {
  if (!r.haveAccessRecord)
    return Note(
        "There is no access record beside this data file, so the handling time of "
        "each access cannot be shown; the histogram above sums them up.");
  if (r.accesses.empty()) return Note("The access record holds no access.");
  // The scale fits the valid accesses: one not valid of 100 s would squash
  // a week of 10 s accesses into a line. Marks above it sit on its top edge.
  double top = 0;
  // Ready times are in ms and the chart is in seconds.
  for (const AccessPoint& a : r.accesses)
    if (a.valid && !a.failed) top = std::max(top, a.readyMs / 1000.0);
  // If no access is both valid and not failed, or all of those took 0 ms, the scale fits all
  // accesses; if the top is still 0, MakeScale widens it to 0..1.
  if (top == 0)
    for (const AccessPoint& a : r.accesses) top = std::max(top, a.readyMs / 1000.0);
  // The last access's time sets both the unit and the axis end, so the record is taken to be in
  // time order.
  const TimeAxis axis = TimeAxisFor(r.accesses.back().seconds);
  const double unit = axis.secondsPerUnit;
  // The axis is at least one unit long: a 20-second record still spans 0 to 1 minute.
  const Scale s = MakeScale(0, std::max(r.accesses.back().seconds / unit, 1.0), 0, top, 1);

  // Per pixel column the fastest and the slowest valid access; every other
  // access is marked, up to a bound, then those by column too.
  constexpr size_t kNone = std::numeric_limits<size_t>::max();
  // Index of the fastest and slowest valid access per pixel column; kNone marks a column without
  // one.
  std::vector<size_t> fastest(kPlotColumns, kNone), slowest(kPlotColumns, kNone);
  std::vector<size_t> marked;
  size_t markedCount = 0;
  // Failed or not valid accesses are only counted in this pass; the rest fill the per-column
  // extremes, and a tie keeps the earlier access.
  for (size_t i = 0; i < r.accesses.size(); ++i) {
    const AccessPoint& a = r.accesses[i];
    if (!a.valid || a.failed) {
      ++markedCount;
      continue;
    }
    const size_t c = s.Column(a.seconds / unit);
    if (fastest[c] == kNone || a.readyMs < r.accesses[fastest[c]].readyMs) fastest[c] = i;
    if (slowest[c] == kNone || a.readyMs > r.accesses[slowest[c]].readyMs) slowest[c] = i;
  }
  // Within the bound, every failed or not valid access is marked; above it, only each column's
  // lowest and highest of them, at most two per column.
  if (markedCount <= kMostMarked) {
    for (size_t i = 0; i < r.accesses.size(); ++i)
      if (!r.accesses[i].valid || r.accesses[i].failed) marked.push_back(i);
  } else {
    std::vector<size_t> low(kPlotColumns, kNone), high(kPlotColumns, kNone);
    for (size_t i = 0; i < r.accesses.size(); ++i) {
      const AccessPoint& a = r.accesses[i];
      if (a.valid && !a.failed) continue;
      const size_t c = s.Column(a.seconds / unit);
      if (low[c] == kNone || a.readyMs < r.accesses[low[c]].readyMs) low[c] = i;
      if (high[c] == kNone || a.readyMs > r.accesses[high[c]].readyMs) high[c] = i;
    }
    for (size_t c = 0; c < kPlotColumns; ++c)
      for (const size_t i : {low[c], high[c]})
        if (i != kNone) marked.push_back(i);
  }

  std::string svg = SvgOpen("Handling time of each access over the run");
  svg += Axes(s, axis.label, "Ready time [s]");
  // A 3 x 3 px square centred on the access.
  auto point = [&](size_t i) {
    const AccessPoint& a = r.accesses[i];
    svg += Rect(s.X(a.seconds / unit) - 1, s.Y(a.readyMs / 1000.0) - 1, 3, 3, kAccessColour);
  };
  for (size_t c = 0; c < kPlotColumns; ++c) {
    if (fastest[c] != kNone) point(fastest[c]);
    // A column with one valid access has the same fastest and slowest, and draws it once.
    if (slowest[c] != kNone && slowest[c] != fastest[c]) point(slowest[c]);
  }

  // The running median of the valid accesses, one point per column: the
  // median of the latest window that ends in the column.
  std::vector<double> validTimes;
  // For each column, how many valid times there are up to and including its last one: an end index
  // into validTimes.
  std::vector<size_t> columnEnd(kPlotColumns, kNone);
  for (const AccessPoint& a : r.accesses) {
    if (!a.valid || a.failed) continue;
    validTimes.push_back(a.readyMs / 1000.0);
    columnEnd[s.Column(a.seconds / unit)] = validTimes.size();
  }
  // The window grows when there are more than 25 valid accesses per column on average, so each
  // median covers at least a column's share.
  const size_t window = std::max(kMedianWindow, validTimes.size() / kPlotColumns);
  // A single run, so the median line goes straight across columns that have no valid access.
  std::vector<std::vector<std::pair<double, double>>> median(1);
  std::vector<double> part;
  for (size_t c = 0; c < kPlotColumns; ++c) {
    if (columnEnd[c] == kNone) continue;
    // Early columns take what there is: an end of 10 with a window of 25 uses values 0 to 9.
    const size_t end = columnEnd[c], begin = end > window ? end - window : 0;
    part.assign(validTimes.begin() + static_cast<std::ptrdiff_t>(begin),
                validTimes.begin() + static_cast<std::ptrdiff_t>(end));
    // nth_element puts the element at size/2 in place; for an even count that is the upper of the
    // two middle values, e.g. index 2 of 4.
    const auto middle = part.begin() + static_cast<std::ptrdiff_t>(part.size() / 2);
    std::nth_element(part.begin(), middle, part.end());
    // The point sits at the middle of its column, not at the time of any one access.
    median[0].emplace_back(
        s.xMin + (static_cast<double>(c) + 0.5) / kPlotColumns * (s.xMax - s.xMin), *middle);
  }
  svg += Lines(median, kMedianColour, s);

  for (const size_t i : marked) {
    const AccessPoint& a = r.accesses[i];
    // Marked accesses are drawn last, over the valid ones and the median, as 7 x 7 squares; the
    // title gives a hover text with the access number and its error.
    const double x = s.X(a.seconds / unit), y = s.Y(std::min(a.readyMs / 1000.0, s.yMax));
    svg += "<g><title>access " + std::to_string(a.access) +
           (a.failed ? ", failed, error " + std::to_string(a.error) : ", not valid") + "</title>" +
           Rect(x - 3, y - 3, 7, 7, kMarkedColour) + "</g>";
  }
  svg += "</svg>\n";
  std::string key =
      "<p class=\"key\"><span style=\"color:" + std::string(kAccessColour) +
      "\">&#9632; valid access</span> <span style=\"color:" + std::string(kMarkedColour) +
      "\">&#9632; failed or not valid (" + std::to_string(markedCount) +
      "; those above the scale on its top edge)</span> <span style=\"color:" +
      std::string(kMedianColour) + "\">&#9644; running median of " + std::to_string(window) +
      " accesses</span>";
  // Valid accesses are always thinned to each column's extremes, but the key says so only when
  // there are more than two accesses per column on average.
  if (r.accesses.size() > 2 * kPlotColumns)
    key += "<br>Of " + std::to_string(r.accesses.size()) +
           " accesses each pixel column shows its fastest and its slowest";
  if (markedCount > kMostMarked) key += "; of the failed and not valid ones too";
  return svg + key + ".</p>\n";
}

// `lead`: the section's heading, kept with the first chart.
std::string ClimateCharts(const RunRecord& r, std::string lead) {
  // The section heading is kept with the note.
  if (r.climate.empty()) return Keep(lead + Note("The record holds no climate line."));
  // The names hold HTML entities and are used unescaped in headings, aria labels and axis labels.
  static constexpr std::string_view kNames[4] = {"Temperature [&#176;C]", "Humidity [% RH]",
                                                 "CO2 [%]", "O2 [%]"};
  // The least span of each scale: about what the sensor's noise spans, so
  // that noise does not look like a swing.
  static constexpr double kLeastSpan[4] = {1.0, 5.0, 0.5, 0.5};
  // Decimals for the "From ... to ..." text under each chart.
  static constexpr int kReadingDecimals[4] = {1, 1, 2, 1};
  std::string html;
  const TimeAxis axis = TimeAxisFor(r.climate.back().seconds);
  const double unit = axis.secondsPerUnit;
  // All four charts share one time axis, at least one unit long.
  const double last = std::max(r.climate.back().seconds / unit, 1.0);
  for (size_t v = 0; v < 4; ++v) {
    // low and high start crossed; if the value has no reading at all they stay crossed, and that
    // case gets a note.
    double low = std::numeric_limits<double>::max(), high = std::numeric_limits<double>::lowest();
    for (const ClimatePoint& p : r.climate) {
      if (!p.values[v]) continue;
      low = std::min(low, *p.values[v]);
      high = std::max(high, *p.values[v]);
    }
    // std::exchange hands the section heading to the first value only and empties it, so the
    // heading stays with the first chart or note.
    const std::string heading =
        std::exchange(lead, "") + "<h3>" + std::string(kNames[v]) + "</h3>\n";
    if (low > high) {
      html += Keep(heading + Note("No reading of this value."));
      continue;
    }
    const Scale s = MakeScale(0, last, low, high, kLeastSpan[v]);
    // Per pixel column its lowest and its highest reading, in the order
    // they came; a missing reading breaks the line.
    std::vector<std::vector<std::pair<double, double>>> runs(1);
    // No real column has this index, so the first reading always starts a new column.
    size_t column = kPlotColumns;
    const ClimatePoint* lowest = nullptr;
    const ClimatePoint* highest = nullptr;
    // Emits the column's lowest and highest readings in the order they came, or one point when the
    // same reading is both. Readings of 37.1 at 60 s, 36.9 at 120 s and 37.3 at 180 s in one
    // column give (120, 36.9) then (180, 37.3); 37.1 is dropped.
    auto flush = [&] {
      if (lowest == nullptr) return;
      // When both came at the same second, the lowest goes first.
      const ClimatePoint* first = lowest->seconds <= highest->seconds ? lowest : highest;
      const ClimatePoint* second = first == lowest ? highest : lowest;
      runs.back().emplace_back(first->seconds / unit, *first->values[v]);
      if (second != first) runs.back().emplace_back(second->seconds / unit, *second->values[v]);
      lowest = highest = nullptr;
    };
    for (const ClimatePoint& p : r.climate) {
      if (!p.values[v]) {
        flush();
        // A new run is started only if the current one has points, so several missing readings in
        // a row leave no empty runs.
        if (!runs.back().empty()) runs.emplace_back();
        continue;
      }
      const size_t c = s.Column(p.seconds / unit);
      // A reading in a new column first emits what the previous column gathered.
      if (c != column) {
        flush();
        column = c;
      }
      // Strict comparisons keep the first of equal readings.
      if (lowest == nullptr || *p.values[v] < *lowest->values[v]) lowest = &p;
      if (highest == nullptr || *p.values[v] > *highest->values[v]) highest = &p;
    }
    flush();
    // Only an exact equality of the extremes counts as steady.
    std::string range = low == high
                            ? "Steady at " + Fixed(low, kReadingDecimals[v]) + " throughout."
                            : "From " + Fixed(low, kReadingDecimals[v]) + " to " +
                                  Fixed(high, kReadingDecimals[v]) + ".";
    html +=
        Keep(heading + SvgOpen(kNames[v]) + Axes(s, axis.label, kNames[v]) +
             Lines(runs, kClimateColours[v], s) + "</svg>\n<p class=\"key\">" + range + "</p>\n");
  }
  if (!r.climateFromRows)
    html +=
        "<p class=\"key\">Times from the data file, which has no clock for its climate "
        "lines: one a minute from the start.</p>\n";
  return html;
}

std::string Counts(const RunRecord& r) {
  // Both name and value are escaped here, unlike Facts, whose fallback text is not.
  auto row = [](std::string_view name, const std::string& value) {
    return "<tr><th>" + EscapeHtml(name) + "</th><td>" + EscapeHtml(value) + "</td></tr>\n";
  };
  std::string html = "<table class=\"counts\">\n";
  // Summary counts appear only when the summary gave them.
  if (r.totalAccesses) html += row("Valid accesses (summary)", std::to_string(*r.totalAccesses));
  if (r.failedAccesses) html += row("Failed accesses (summary)", std::to_string(*r.failedAccesses));
  if (r.positionErrors)
    html += row("Carousel position errors (summary)", std::to_string(*r.positionErrors));
  if (r.haveAccessRecord) {
    // The flags are added as 0 or 1.
    size_t valid = 0, failed = 0, loads = 0, unloads = 0;
    for (const AccessPoint& a : r.accesses) {
      valid += a.valid;
      failed += a.failed;
      loads += a.label == 'L';
      unloads += a.label == 'U';
    }
    html += row("Accesses in the record", std::to_string(r.accesses.size()));
    html += row("Valid", std::to_string(valid));
    // Not valid is derived as all accesses minus the valid ones; Failed is counted separately from
    // its own flag.
    html += row("Not valid", std::to_string(r.accesses.size() - valid));
    html += row("Failed", std::to_string(failed));
    html += row("Loads", std::to_string(loads));
    html += row("Unloads", std::to_string(unloads));
    // As in Rules, the record's position errors are shown only for a test with a data file.
    if (!r.accesses.empty() && r.haveDataFile)
      html += row("Carousel position errors (record)",
                  std::to_string(r.accesses.back().positionErrors));
  }
  // Rows from a data file show zeros as real counts; without one they are left out, not shown as
  // zero.
  if (r.haveDataFile) html += row("Gaps in the serial line", std::to_string(r.lineGaps.size()));
  // The all-slots test logs no climate.
  if (r.haveDataFile) {
    html += row("Climate lines", std::to_string(r.climate.size()));
    html += row("Missing climate readings", std::to_string(r.missingReadings));
  }
  return html + "</table>\n";
}

// The data file's dates ("07-12-26") in a line, as the page writes dates
// ("2026-12-07").
std::string WithIsoDates(std::string_view line) {
  std::string text;
  for (size_t i = 0; i < line.size();) {
    // An 8-character field is a candidate if it starts the line or follows a space, and either
    // ends the line or is not followed by '-'. In "gap 07-12-26 10:00" the field at 4 is.
    const bool alone = (i == 0 || line[i - 1] == ' ') &&
                       (i + 8 == line.size() || (i + 8 < line.size() && line[i + 8] != '-'));
    const std::string iso = alone && i + 8 <= line.size() ? IsoDate(line.substr(i, 8)) : "";
    // IsoDate's result is used only when it is 10 characters long; otherwise one character is
    // copied and the scan moves on by one.
    if (iso.size() == 10) {
      text += iso;
      i += 8;
    } else {
      text += line[i++];
    }
  }
  return text;
}

std::string LineGaps(const RunRecord& r) {
  // Without gaps the section is left out entirely, heading and all; Counts still shows the zero.
  if (r.lineGaps.empty()) return {};
  std::string html = "<h2>Gaps in the serial line</h2>\n<ul class=\"gaps\">\n";
  // Dates are rewritten before escaping, so the date search sees the raw line.
  for (const std::string& gap : r.lineGaps)
    html += "<li>" + EscapeHtml(WithIsoDates(gap)) + "</li>\n";
  return Keep(html + "</ul>\n");
}

}  // namespace

std::string EscapeHtml(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The five characters special in HTML become entities, so the text can stand in element
    // content or in a quoted attribute.
    switch (c) {
      case '&':
        escaped += "&amp;";
        continue;
      case '<':
        escaped += "&lt;";
        continue;
      case '>':
        escaped += "&gt;";
        continue;
      case '"':
        escaped += "&quot;";
        continue;
      case '\'':
        escaped += "&#39;";
        continue;
      default:
        break;
    }
    const auto byte = static_cast<unsigned char>(c);
    // Printable ASCII is copied as is; tab, newline and other control bytes fall through to the
    // replacement mark, so callers add any newline after escaping, as Summary does.
    if (byte >= 0x20 && byte < 0x7f) {
      escaped += c;
      continue;
    }
    // A character beyond ASCII (the readers hand over UTF-8) as its number,
    // so that the page stays plain ASCII; control bytes, and bytes that are
    // no UTF-8, as a replacement mark.
    const size_t length = byte >= 0xf0 && byte < 0xf5   ? 4
                          : byte >= 0xe0 && byte < 0xf0 ? 3
                          : byte >= 0xc2 && byte < 0xe0 ? 2
                                                        : 0;
    // The lead byte gives the sequence length: 0xc2 to 0xdf two bytes, 0xe0 to 0xef three, 0xf0 to
    // 0xf4 four, anything else 0. Its low bits start the code; with length 0 the code is never
    // used.
    char32_t code = length == 4 ? byte & 0x07u : length == 3 ? byte & 0x0fu : byte & 0x1fu;
    // The whole sequence must lie within the text.
    bool good = length > 0 && i + length <= text.size();
    for (size_t k = 1; good && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      good = (next & 0xc0) == 0x80;
      // Each continuation byte adds six bits: 0xC3 0xA9 gives 3, then (3 << 6) | 0x29 = 233,
      // written "&#233;".
      code = (code << 6) | (next & 0x3fu);
    }
    // Rejects C1 controls below 0xa0, surrogates, values past the last code point and overlong
    // three- and four-byte forms; a lead of 0xc2 or more already rules out overlong two-byte
    // forms.
    good = good && code >= 0xa0 && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff) &&
           !(length == 3 && code < 0x800) && !(length == 4 && code < 0x10000);
    if (good) {
      escaped += "&#" + std::to_string(static_cast<uint32_t>(code)) + ";";
      // The continuation bytes are skipped. On failure only the lead byte is replaced and the scan
      // resumes at the next byte, so a broken sequence can give several marks.
      i += length - 1;
    } else {
      escaped += "&#65533;";
    }
  }
  return escaped;
}

std::string ReportPage(const RunRecord& r, int refreshSeconds) {
  // Records with a data file are called a random-access test, others an access record with their
  // source; serial, model and start are added when known.
  std::string title = r.haveDataFile ? "Random-access test" : "Access record " + r.source;
  if (!r.serial.empty()) title += " of store " + r.serial;
  if (!r.model.empty()) title += " (" + r.model + ")";
  if (r.start.Known()) title += ", " + r.start.date + " " + r.start.time;
  std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n";
  // Only while the test runs: the page reloads itself to show the run so
  // far. The finished page has nothing that changes it.
  if (refreshSeconds > 0)
    html += "<meta http-equiv=\"refresh\" content=\"" + std::to_string(refreshSeconds) + "\">\n";
  // The title is escaped in both <title> and <h1>; the style sheet goes in as it is.
  html += "<title>" + EscapeHtml(title) + "</title>\n<style>\n" + std::string(kPageStyle) +
          "</style></head><body>\n<h1>" + EscapeHtml(title) + "</h1>\n";
  // The running notice depends on the record alone and states refreshSeconds as the reload
  // interval.
  if (r.running)
    html +=
        "<p class=\"running\">The test is still running: this page shows the run so far. The "
        "tool writes it anew every 10 minutes and at the end of the test; it reloads itself "
        "every " +
        std::to_string(refreshSeconds) + " s.</p>\n";
  // Verdict and facts share one block, so a printed page does not part the verdict from the facts
  // it is about.
  html += Keep(Verdict(r) + "<h2>The test</h2>\n" + Facts(r));
  if (!r.notes.empty()) {
    std::string notes = "<div class=\"notes\"><h2>What could not be read</h2><ul>\n";
    for (const std::string& note : r.notes) notes += "<li>" + EscapeHtml(note) + "</li>\n";
    html += Keep(notes + "</ul></div>\n");
  }
  html += Keep("<h2>Summary</h2>\n" + Summary(r));
  html += Keep("<h2>Counts</h2>\n" + Counts(r));
  // Unlike the other sections, LineGaps adds nothing at all when there are no gaps.
  html += LineGaps(r);
  html += Keep("<h2>Handling times</h2>\n" + HistogramChart(r));
  html += Keep("<h2>Handling time over the run</h2>\n" + HandlingChart(r));
  // The climate heading goes in as the lead, so it is printed with the first chart rather than
  // alone.
  html += ClimateCharts(r, "<h2>Climate over the run</h2>\n");
  return html + "</body></html>\n";
}

}  // namespace pellin::report
