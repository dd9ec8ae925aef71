/*
 * Reads the files of one test run into a RunRecord, with ReadRun as the entry point. A ".csv" path
 * is taken as a lone access record. Any other path is a data file: it is decoded from CP850, cut
 * into sections at rule lines, and each section's body goes to the climate, histogram or summary
 * reader by its title. The sibling access record and "_climate.csv" rows are read next, and the
 * climate rows replace the data file's climate. The facts file is read last, so its values win.
 * Damaged input never stops reading: each reader keeps going and adds a note to record.notes
 * naming the lines it left out.
 */
#include "report/run_record.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <type_traits>

#include "platform/code_pages.h"

namespace pellin::report {
namespace {

// A section header is a rule line and the eight lines after it; of these, the code reads lines
// i+1, i+2, i+4, i+5 and i+7, and the body starts at i+9.
constexpr size_t kHeaderLines = 9;
// The data file's climate lines carry no time of their own: the nth line counted is placed at n
// times this, so the first one is at 60 s, not 0.
constexpr double kClimateLineSeconds = 60;
// A note names this many damaged lines and counts the rest.
constexpr size_t kNamedLines = 5;
// A histogram row: the row's time and two groups of three counts, five
// columns each, five blanks between the groups.
constexpr size_t kHistogramLine = 40;
// A gap in the serial line, as the test writes it down.
constexpr std::string_view kLineGap = "Line lost ";

// The views point into the text given to SplitLines and are valid only while that text lives.
struct Lines {
  std::vector<std::string_view> lines;
  // The text ended without a line end: its last line may be cut off.
  bool torn = false;
};

// Splits at '\n' and drops one '\r' before it, so CRLF files read like LF ones. A last piece with
// no '\n' is still kept but marks the result torn. Text that ends in '\n' gives no empty last
// line, and empty text gives no lines at all. Example: "a\r\nb" gives {"a", "b"} and torn.
Lines SplitLines(std::string_view text) {
  Lines result;
  // A capacity guess of about 40 characters a line; any text size works.
  result.lines.reserve(text.size() / 40 + 1);
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      result.lines.push_back(text.substr(start));
      result.torn = true;
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    result.lines.push_back(line);
    start = end + 1;
  }
  return result;
}

// Blanks and tabs go at both ends, '\r' only at the end.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// The whole trimmed field must be the number. from_chars rejects a leading '+', so it is skipped
// here first. For integer types a value that overflows, or a minus sign for an unsigned type,
// gives nothing. Example: " +7 " gives 7, and "7x" gives nothing.
template <typename T>
std::optional<T> Number(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return {};
  // "inf" and "nan" are numbers to from_chars, but no reading.
  if constexpr (std::is_floating_point_v<T>) {
    if (!std::isfinite(value)) return {};
  }
  return value;
}

// A time since the test's start, as the records write it: a number no run
// can reach (negative, or beyond a lifetime of running) is damage, and would
// not survive the page's whole-second arithmetic.
std::optional<double> Seconds(std::string_view text) {
  // Anything above this, and any negative time, is taken as damage.
  constexpr double kLongestRun = 1e9;  // about 31 years
  const auto seconds = Number<double>(text);
  if (!seconds || *seconds < 0 || *seconds > kLongestRun) return {};
  return seconds;
}

// What a note shows of a line: short, and only printable ASCII (the page
// escapes it again).
std::string Shown(std::string_view line) {
  // A byte outside printable ASCII, including each byte of a multibyte character, becomes '?', so
  // a line of 60 bytes never grows beyond them.
  std::string shown;
  for (const char c : line.substr(0, 60)) {
    shown += c >= ' ' && c < 127 ? c : '?';
  }
  if (line.size() > 60) shown += "...";
  return shown;
}

// Example: {3, 8, 9, 12, 20, 31, 40} gives "3, 8, 9, 12, 20 and 2 more".
std::string LineList(const std::vector<size_t>& numbers) {
  std::string text;
  for (size_t i = 0; i < numbers.size() && i < kNamedLines; ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(numbers[i]);
  }
  if (numbers.size() > kNamedLines)
    text += " and " + std::to_string(numbers.size() - kNamedLines) + " more";
  return text;
}

bool IsRule(std::string_view line) {
  // The size test keeps short underscore lines from starting a section.
  return line.size() >= 20 && line.find_first_not_of('_') == std::string_view::npos;
}

// "label<blanks>value" with a value of known width at the end.
void SplitPadded(std::string_view line, size_t valueWidth, std::string& label, std::string& value) {
  line = Trim(line);
  const size_t cut = line.size() > valueWidth ? line.size() - valueWidth : 0;
  label = std::string(Trim(line.substr(0, cut)));
  value = std::string(line.substr(cut));
}

// The number after a summary line's label, as in "Total Accesses:   11".
std::optional<uint32_t> LabelledCount(const std::vector<std::string>& lines,
                                      std::string_view label) {
  for (const std::string& line : lines) {
    if (line.starts_with(label))
      return Number<uint32_t>(std::string_view(line).substr(label.size()));
  }
  return {};
}

// The body is the half-open range of line indices [bodyStart, bodyEnd). bodyEnd is the next rule
// line, or the end of the text.
struct Section {
  std::string title;
  HeaderTime time;
  size_t bodyStart = 0, bodyEnd = 0;  // line indices
};

// Each reading is a field five characters wide, four fields a line. Header and line-gap lines are
// skipped, and the first blank line ends the log.
void ReadClimateLines(const std::vector<std::string_view>& lines, const Section& section,
                      std::string_view name, RunRecord& record) {
  std::vector<size_t> missing, damaged;
  size_t count = 0;
  for (size_t i = section.bodyStart; i < section.bodyEnd; ++i) {
    const std::string_view line = lines[i];
    if (line.starts_with("Temp") || line.starts_with(kLineGap)) continue;
    if (Trim(line).empty()) break;
    ClimatePoint point;
    // The count grows before the line is checked, so a damaged line still uses up its minute and
    // the lines after it keep their times.
    point.seconds = static_cast<double>(++count) * kClimateLineSeconds;
    bool any = false, gap = false;
    for (size_t v = 0; v < 4; ++v) {
      // A field past the line's end is empty and reads as a missing value.
      const std::string_view field = line.size() > v * 5 ? line.substr(v * 5, 5) : "";
      point.values[v] = Number<double>(field);
      any = any || point.values[v].has_value();
      gap = gap || !point.values[v];
    }
    // More than 20 characters means the line is not four fields of five. A line with no readable
    // field at all is dropped as well.
    if (line.size() > 20 || !any) {
      // i is an index from the file's first line, so i + 1 is the line number a reader of the file
      // sees.
      damaged.push_back(i + 1);
      record.missingReadings += point.values.size();
      continue;
    }
    if (gap) missing.push_back(i + 1);
    // Each missing reading adds 1, as a bool converts to 0 or 1.
    for (const auto& value : point.values) record.missingReadings += !value;
    record.climate.push_back(point);
  }
  if (!missing.empty())
    record.notes.push_back(std::to_string(missing.size()) + " climate line(s) of " +
                           std::string(name) + " lack a reading (line " + LineList(missing) +
                           "); the charts leave a gap there.");
  if (!damaged.empty())
    record.notes.push_back(std::to_string(damaged.size()) + " line(s) of the climate log in " +
                           std::string(name) + " could not be read (line " + LineList(damaged) +
                           ") and were left out.");
}

// Unlike the climate log, blank lines here are skipped and do not end the table.
void ReadHistogram(const std::vector<std::string_view>& lines, const Section& section,
                   std::string_view name, RunRecord& record) {
  std::vector<size_t> damaged;
  for (size_t i = section.bodyStart; i < section.bodyEnd; ++i) {
    const std::string_view line = Trim(lines[i]);
    if (line.empty() || line.starts_with("Time") || line.starts_with("[s]")) continue;
    // The first column is the class's lower bound in seconds, the other six
    // are counts: a count is read as a whole number that fits, never as a
    // double cast down (a damaged "1e12" or "-3" is no count).
    std::array<std::string_view, 7> columns{};
    size_t found = 0;
    bool good = true;
    const std::string_view full = lines[i];
    // Fixed columns are used only for the exact 40-character layout with a blank gap at 20–24. The
    // untrimmed line is used because the positions count from its first character.
    if (full.size() == kHistogramLine && Trim(full.substr(20, 5)).empty()) {
      // Five columns a number: a count of five digits leaves no blank
      // before it, so the columns decide, not the blanks.
      for (const size_t at : {0, 5, 10, 15, 25, 30, 35}) columns[found++] = full.substr(at, 5);
    } else {
      // A count of six digits or more widens its column: then only blanks
      // can part the numbers.
      std::string_view rest = line;
      // Takes one blank-parted token per turn. An eighth token sets good to false and ends the
      // loop, so a row with too many numbers is damaged.
      while (!(rest = Trim(rest)).empty() && good) {
        const size_t blank = rest.find(' ');
        good = found < columns.size();
        if (good) columns[found++] = rest.substr(0, blank);
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank);
      }
    }
    HistogramRow row;
    // Fewer than seven columns is damage too. The row is dropped whenever good ends false, so the
    // value_or defaults below are never kept.
    if (good && found == columns.size()) {
      const auto lower = Number<double>(columns[0]);
      good = lower.has_value();
      row.lowerSeconds = lower.value_or(0);
      for (size_t c = 0; c < 3 && good; ++c) {
        const auto ready = Number<uint32_t>(columns[1 + c]);
        const auto plateReady = Number<uint32_t>(columns[4 + c]);
        good = ready && plateReady;
        row.ready[c] = ready.value_or(0);
        row.plateReady[c] = plateReady.value_or(0);
      }
    } else {
      good = false;
    }
    if (!good) {
      damaged.push_back(i + 1);
      continue;
    }
    record.histogram.push_back(row);
  }
  if (!damaged.empty())
    record.notes.push_back(std::to_string(damaged.size()) + " histogram row(s) of " +
                           std::string(name) + " could not be read (line " + LineList(damaged) +
                           ") and were left out.");
}

// Column positions by name, so that a record with more columns (or in
// another order) still reads.
using Columns = std::map<std::string, size_t, std::less<>>;

Columns ColumnsOf(std::string_view header) {
  Columns columns;
  size_t index = 0;
  for (size_t start = 0;; ++index) {
    const size_t comma = header.find(',', start);
    // When no comma is left, comma - start is too large and substr stops at the end of the header,
    // which gives the last name.
    columns.emplace(std::string(Trim(header.substr(start, comma - start))), index);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return columns;
}

// Fields are not trimmed and every comma parts them. Example: "a,,b" gives {"a", "", "b"}.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    const size_t comma = line.find(',', start);
    fields.push_back(line.substr(start, comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return fields;
}

// Called only when the split is torn, so there is a last line to show.
void NoteTorn(const Lines& split, std::string_view name, RunRecord& record) {
  record.notes.push_back("The file " + std::string(name) +
                         " ends in the middle of a line (a full disk, or a copy taken while the "
                         "test ran): its last line, \"" +
                         Shown(split.lines.back()) + "\", was left out.");
}

}  // namespace

void ReadDataFileText(std::string_view text, std::string_view name, RunRecord& record) {
  // The decoded string must outlive every view in lines, which point into it.
  const std::string decoded = Cp850ToUtf8(text);
  Lines split = SplitLines(decoded);
  if (split.torn) {
    // A test that runs writes its next line now and then: no damage.
    if (!record.running) NoteTorn(split, name, record);
    // The cut-off line is dropped while running too; only the note is left out then.
    split.lines.pop_back();
  }
  const std::vector<std::string_view>& lines = split.lines;
  for (const std::string_view line : lines)
    if (line.starts_with(kLineGap)) record.lineGaps.emplace_back(Trim(line));

  std::vector<Section> sections;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!IsRule(lines[i])) continue;
    // A rule line ends the section before it, so each body stops where the next header starts.
    if (!sections.empty()) sections.back().bodyEnd = i;
    // The header needs lines i to i+8. Example: with 100 lines, a rule at index 93 fails (93 + 9 >
    // 100) and scanning stops; one at 91 passes with an empty body.
    if (i + kHeaderLines > lines.size()) {
      record.notes.push_back("The section header at line " + std::to_string(i + 1) + " of " +
                             std::string(name) + " is incomplete.");
      break;
    }
    Section section;
    // Maker, operator, title and serial are set only while empty, so the first complete header
    // gives them.
    section.title = std::string(Trim(lines[i + 5]));
    std::string label;
    SplitPadded(lines[i + 1], 8, label, section.time.date);
    section.time.date = IsoDate(section.time.date);
    if (record.maker.empty()) record.maker = label;
    SplitPadded(lines[i + 2], 8, label, section.time.time);
    if (record.operatorName.empty()) record.operatorName = label;
    if (record.title.empty()) record.title = std::string(Trim(lines[i + 4]));
    const std::string_view ids = lines[i + 7];
    // The ids line reads "SNr. # " and the serial up to the next blank, and a firmware text after
    // "Firmware " if there is one.
    if (record.serial.empty() && ids.starts_with("SNr. # ")) {
      const std::string_view rest = ids.substr(7);
      record.serial = std::string(rest.substr(0, rest.find(' ')));
      const size_t firmware = ids.find("Firmware ");
      if (firmware != std::string_view::npos)
        record.firmware = std::string(Trim(ids.substr(firmware + 9)));
    }
    section.bodyStart = i + kHeaderLines;
    section.bodyEnd = lines.size();
    sections.push_back(section);
    // Together with the loop's ++i this moves past the header, so a rule line inside it never
    // starts a section.
    i += kHeaderLines - 1;
  }

  bool summary = false;
  // Sections are handled in file order. A "System Data Summary" always sets the start, while
  // climate sets it only if still unknown. A histogram section always sets the end, while the
  // summary sets it only if still unknown.
  for (const Section& section : sections) {
    if (section.title == "System Data Summary") {
      record.start = section.time;
    } else if (section.title.starts_with("Climate Logging Data")) {
      if (!record.start.Known()) record.start = section.time;
      ReadClimateLines(lines, section, name, record);
    } else if (section.title == "Handling Times Statistics") {
      record.end = section.time;
      ReadHistogram(lines, section, name, record);
    } else if (section.title == "Complete Test Summary") {
      summary = true;
      if (!record.end.Known()) record.end = section.time;
      // Blank lines inside the summary are kept so the page shows its layout; only the trailing
      // ones are removed below.
      for (size_t i = section.bodyStart; i < section.bodyEnd; ++i)
        if (!lines[i].starts_with(kLineGap)) record.summaryLines.emplace_back(Trim(lines[i]));
      while (!record.summaryLines.empty() && record.summaryLines.back().empty())
        record.summaryLines.pop_back();
      record.totalAccesses = LabelledCount(record.summaryLines, "Total Accesses:");
      record.failedAccesses = LabelledCount(record.summaryLines, "Failed Accesses:");
      record.positionErrors = LabelledCount(record.summaryLines, "Car. Pos. Errs");
    }
  }
  if (sections.empty()) {
    record.notes.push_back("The file " + std::string(name) +
                           " has no section header: it is not a test data file, or its start "
                           "is lost.");
  } else if (!summary && !record.running) {
    record.notes.push_back("The file " + std::string(name) +
                           " has no test summary: the test did not reach its end (a full disk, "
                           "a power cut), or the file was copied while it ran.");
  }
}

// The first line names the columns. Only "seconds" and "ready_ms" are required; a missing optional
// column gives SIZE_MAX, its field reads empty and its value falls back to 0 or false. These rows
// are not decoded from CP850.
void ReadAccessRows(std::string_view text, std::string_view name, RunRecord& record) {
  Lines split = SplitLines(text);
  if (split.torn) {
    if (!record.running) NoteTorn(split, name, record);
    split.lines.pop_back();
  }
  if (split.lines.empty()) {
    record.notes.push_back("The access record " + std::string(name) + " is empty.");
    return;
  }
  const Columns columns = ColumnsOf(split.lines.front());
  auto column = [&](std::string_view key) {
    const auto found = columns.find(key);
    return found == columns.end() ? SIZE_MAX : found->second;
  };
  const size_t seconds = column("seconds"), ready = column("ready_ms");
  if (seconds == SIZE_MAX || ready == SIZE_MAX) {
    record.notes.push_back("The access record " + std::string(name) +
                           " has no columns \"seconds\" and \"ready_ms\"; it was not used.");
    return;
  }
  const size_t sweep = column("sweep"), access = column("access"), label = column("label"),
               cassette = column("cassette"), level = column("level"),
               plate = column("plate_ready_ms"), valid = column("valid"), failed = column("failed"),
               error = column("error"), positionErrors = column("car_pos_errors"),
               wallTime = column("wall_time");
  // Set once the header reads, even if every row later turns out damaged.
  record.haveAccessRecord = true;
  record.accesses.reserve(split.lines.size());
  std::vector<size_t> damaged;
  for (size_t i = 1; i < split.lines.size(); ++i) {
    // An empty row is skipped silently and is not counted as damage.
    if (split.lines[i].empty()) continue;
    const std::vector<std::string_view> fields = Fields(split.lines[i]);
    auto field = [&](size_t index) {
      return index < fields.size() ? fields[index] : std::string_view();
    };
    const auto at = Seconds(field(seconds));
    const auto readyMs = Number<int32_t>(field(ready));
    // A row needs both a valid time and a whole ready time. Anything else in it may be missing.
    if (!at || !readyMs) {
      damaged.push_back(i + 1);
      continue;
    }
    AccessPoint point;
    point.seconds = *at;
    point.readyMs = *readyMs;
    point.plateReadyMs = Number<int32_t>(field(plate)).value_or(0);
    point.sweep = Number<uint32_t>(field(sweep)).value_or(0);
    point.access = Number<uint32_t>(field(access)).value_or(0);
    const std::string_view labelText = field(label);
    // A label must be exactly one character; anything else, empty included, becomes '?'.
    point.label = labelText.size() == 1 ? labelText[0] : '?';
    point.cassette = Number<int32_t>(field(cassette)).value_or(0);
    point.level = Number<int32_t>(field(level)).value_or(0);
    // Only the exact text "1" counts; "true" or " 1" reads as false because fields are not
    // trimmed.
    point.valid = field(valid) == "1";
    point.failed = field(failed) == "1";
    point.error = Number<int32_t>(field(error)).value_or(0);
    point.positionErrors = Number<uint32_t>(field(positionErrors)).value_or(0);
    record.accesses.push_back(point);
    // "2026-12-07 08:00:09.899": the date and the whole seconds.
    const std::string_view wall = field(wallTime);
    // The first row with a wall time sets firstAccess. lastAccess is the last such row in file
    // order, not the latest time.
    if (wall.size() >= 19 && wall[10] == ' ') {
      const HeaderTime began{std::string(wall.substr(0, 10)), std::string(wall.substr(11, 8))};
      if (!record.firstAccess.Known()) record.firstAccess = began;
      record.lastAccess = began;
    }
  }
  if (!damaged.empty())
    record.notes.push_back(std::to_string(damaged.size()) + " row(s) of " + std::string(name) +
                           " could not be read (line " + LineList(damaged) +
                           ") and were left out.");
}

// Fewer than two lines means no header or no rows, and then nothing is done and nothing is noted.
void ReadClimateRows(std::string_view text, std::string_view name, RunRecord& record) {
  Lines split = SplitLines(text);
  if (split.torn) {
    if (!record.running) NoteTorn(split, name, record);
    split.lines.pop_back();
  }
  if (split.lines.size() < 2) return;
  const Columns columns = ColumnsOf(split.lines.front());
  const auto seconds = columns.find("seconds");
  if (seconds == columns.end()) {
    record.notes.push_back("The climate record " + std::string(name) +
                           " has no column \"seconds\"; it was not used.");
    return;
  }
  // A value column that is absent keeps SIZE_MAX, so that reading is missing in every row.
  std::array<size_t, 4> index{};
  const std::array<std::string_view, 4> names{"temperature", "humidity", "co2", "o2"};
  for (size_t v = 0; v < 4; ++v) {
    const auto found = columns.find(names[v]);
    index[v] = found == columns.end() ? SIZE_MAX : found->second;
  }
  std::vector<ClimatePoint> climate;
  std::vector<size_t> missing, damaged;
  size_t missingReadings = 0;
  for (size_t i = 1; i < split.lines.size(); ++i) {
    if (split.lines[i].empty()) continue;
    const std::vector<std::string_view> fields = Fields(split.lines[i]);
    const auto at =
        seconds->second < fields.size() ? Seconds(fields[seconds->second]) : std::nullopt;
    if (!at) {
      damaged.push_back(i + 1);
      // A row without a time counts all four readings as missing.
      missingReadings += 4;
      continue;
    }
    ClimatePoint point;
    point.seconds = *at;
    bool gap = false;
    for (size_t v = 0; v < 4; ++v) {
      if (index[v] < fields.size()) point.values[v] = Number<double>(fields[index[v]]);
      gap = gap || !point.values[v];
      missingReadings += !point.values[v];
    }
    if (gap) missing.push_back(i + 1);
    climate.push_back(point);
  }
  if (!missing.empty())
    record.notes.push_back(std::to_string(missing.size()) + " climate row(s) of " +
                           std::string(name) + " lack a reading (line " + LineList(missing) +
                           "); the charts leave a gap there.");
  if (!damaged.empty())
    record.notes.push_back(std::to_string(damaged.size()) + " row(s) of " + std::string(name) +
                           " could not be read (line " + LineList(damaged) +
                           ") and were left out.");
  // The rows replace the data file's climate, and with it its missing count, only if at least one
  // row was kept. The data file's climate notes stay either way.
  if (!climate.empty()) {
    record.climate = std::move(climate);
    record.climateFromRows = true;
    record.missingReadings = missingReadings;
  }
}

namespace {

// A file's whole text; nothing when it is not there. A path that is there
// but is no regular file (a directory, a pipe that would never end) is not
// opened: a note says so, and the page is made without it.
std::optional<std::string> ReadWhole(const std::filesystem::path& path, RunRecord& record) {
  // A path that is absent, or whose status cannot be read, gives nothing without a note. ReadRun
  // notes this only for the file it was asked to read.
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status)) return {};
  if (!std::filesystem::is_regular_file(status)) {
    record.notes.push_back(path.filename().string() +
                           " is not a regular file (a directory or a pipe); it was left out.");
    return {};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text;
  // The size is taken by seeking to the end. If tellg fails, the buffer stays empty and nothing is
  // read.
  in.seekg(0, std::ios::end);
  const auto size = in.tellg();
  in.seekg(0);
  if (size > 0) text.resize(static_cast<size_t>(size));
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // gcount trims the buffer to the bytes actually read, if the file shrank in between.
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

// "YYYY-MM-DD hh:mm:ss" is split at its first blank. Text with no blank is all date, with an empty
// time.
HeaderTime WallTime(std::string_view text) {
  text = Trim(text);
  const size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return {std::string(text), ""};
  return {std::string(text.substr(0, blank)), std::string(Trim(text.substr(blank + 1)))};
}

// The serial number in an all-slots record's name: "1234_00_all_slots.csv".
std::string SerialFromName(std::string_view name) {
  // The name must start with at least one digit, followed by '_'. "all_slots.csv" and "1234.csv"
  // both give an empty serial.
  const size_t digits = name.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string_view::npos || name[digits] != '_') return {};
  return std::string(name.substr(0, digits));
}

}  // namespace

// The facts file sits beside the data file: its stem with kFactsSuffix added.
std::filesystem::path FactsFileFor(const std::filesystem::path& dataFile) {
  std::filesystem::path facts = dataFile;
  facts.replace_filename(dataFile.stem().string() + std::string(kFactsSuffix));
  return facts;
}

// Reads "key = value" lines. Lines that are empty, start with '#' or have no '=' are skipped, as
// are unknown keys. An empty value is skipped, so it never clears a value read before. A key given
// twice keeps its last value, except "setting." keys, which all keep their order with the prefix
// cut off.
void ReadFactsText(std::string_view text, RunRecord& record) {
  record.haveFacts = true;
  for (const std::string_view line : SplitLines(text).lines) {
    if (line.empty() || line.front() == '#') continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, equals));
    const std::string value(Trim(line.substr(equals + 1)));
    if (value.empty()) continue;
    if (key == "model") {
      record.model = value;
    } else if (key == "serial") {
      record.serial = value;
    } else if (key == "firmware") {
      record.firmware = value;
    } else if (key == "tool") {
      record.toolVersion = value;
    } else if (key == "operator") {
      record.operatorName = value;
    } else if (key == "port") {
      record.port = value;
    } else if (key == "start") {
      record.start = WallTime(value);
      // A start from the facts file is not one taken from access rows, so the flag is cleared.
      record.startFromRows = false;
    } else if (key == "end") {
      record.end = WallTime(value);
      record.endFromRows = false;
    } else if (key.starts_with("setting.")) {
      record.settings.emplace_back(key.substr(8), value);
    }
  }
}

RunRecord ReadRun(const std::filesystem::path& dataFile, bool running) {
  RunRecord record;
  record.running = running;
  const std::string name = dataFile.filename().string();
  record.source = name;
  const auto text = ReadWhole(dataFile, record);
  if (!text) {
    record.notes.push_back("The file " + name + " could not be read.");
    return record;
  }
  // A path ending in ".csv" is taken as an all-slots access record; any other extension, or a
  // ".CSV" in capitals, goes to the data-file branch.
  if (dataFile.extension() == ".csv") {
    // An access record alone: the all-slots test's, which has no data file.
    // Its name holds the serial number, its rows the times.
    ReadAccessRows(*text, name, record);
    record.serial = SerialFromName(name);
    // The run's times come from the first and last rows that carry a wall time. The flags tell the
    // page they were taken from rows.
    record.start = record.firstAccess;
    record.end = record.lastAccess;
    record.startFromRows = record.start.Known();
    record.endFromRows = record.end.Known();
  } else {
    record.haveDataFile = true;
    ReadDataFileText(*text, name, record);
    std::filesystem::path accesses = dataFile;
    // "run.x" gives "run.csv" beside it.
    accesses.replace_extension(".csv");
    // An older test wrote no access record: the page then shows what the
    // data file holds, and says so where the record's chart would be.
    if (const auto rows = ReadWhole(accesses, record))
      ReadAccessRows(*rows, accesses.filename().string(), record);
    std::filesystem::path climate = dataFile;
    // "run.x" gives "run_climate.csv".
    climate.replace_filename(dataFile.stem().string() + "_climate.csv");
    if (const auto rows = ReadWhole(climate, record))
      ReadClimateRows(*rows, climate.filename().string(), record);
  }
  // An older tool wrote no facts file: the page then says which facts are
  // not recorded.
  if (const auto facts = ReadWhole(FactsFileFor(dataFile), record)) ReadFactsText(*facts, record);
  return record;
}

// ASCII bytes are copied as they are, and every other byte is mapped through the code page table.
// The reserve is only a lower bound, since a mapped byte takes two or three bytes in UTF-8.
std::string Cp850ToUtf8(std::string_view text) {
  std::string utf8;
  utf8.reserve(text.size());
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x80) {
      utf8 += c;
    } else {
      AppendUtf8(utf8, Cp850ToUnicode(static_cast<uint8_t>(c)));
    }
  }
  return utf8;
}

// "dd-mm-yy" becomes "20yy-mm-dd", so a two-digit year is always placed in the 2000s. Any other
// shape is returned unchanged.
std::string IsoDate(std::string_view date) {
  if (date.size() != 8 || date[2] != '-' || date[5] != '-') return std::string(date);
  for (const size_t at : {0, 1, 3, 4, 6, 7})
    if (date[at] < '0' || date[at] > '9') return std::string(date);
  return "20" + std::string(date.substr(6, 2)) + "-" + std::string(date.substr(3, 2)) + "-" +
         std::string(date.substr(0, 2));
}

// Parses "YYYY-MM-DD" and "hh:mm:ss" by position; the separators are not checked. The date is
// turned into days since the epoch on the civil calendar, so month lengths and leap years count.
// Example: 23:59:50 on one day to 00:00:10 on the next gives 20. An end before the start, or any
// unreadable part, gives nothing.
std::optional<int64_t> DurationSeconds(const HeaderTime& start, const HeaderTime& end) {
  auto at = [](const HeaderTime& t) -> std::optional<int64_t> {
    if (t.date.size() != 10 || t.time.size() != 8) return {};
    const auto year = Number<int>(std::string_view(t.date).substr(0, 4));
    const auto month = Number<unsigned>(std::string_view(t.date).substr(5, 2));
    const auto day = Number<unsigned>(std::string_view(t.date).substr(8, 2));
    const auto hour = Number<int64_t>(std::string_view(t.time).substr(0, 2));
    const auto minute = Number<int64_t>(std::string_view(t.time).substr(3, 2));
    const auto second = Number<int64_t>(std::string_view(t.time).substr(6, 2));
    if (!day || !month || !year || !hour || !minute || !second) return {};
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(*month),
                                           std::chrono::day(*day)};
    // Catches impossible dates such as month 13 or day 31 in a 30-day month; hours and minutes are
    // not range-checked.
    if (!date.ok()) return {};
    const int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
    return days * 86400 + *hour * 3600 + *minute * 60 + *second;
  };
  const auto from = at(start), to = at(end);
  if (!from || !to || *to < *from) return {};
  return *to - *from;
}

}  // namespace pellin::report
