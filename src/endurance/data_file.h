// The test data file of the random-access test: a plain-text record (CR LF
// line ends) with a header, a climate log of one line a minute, and at the
// end the handling-time histogram and the test summary.
//
// A test may run for days and the file is its record, so nothing in it may
// be lost: the file is created new (an existing file is never overwritten),
// every line is written when it is reported, and the file is synced to disk
// after the header, after every climate line and after the summary. A write
// that fails (a full or failing disk) closes the file, keeps the reason in
// p.dataFile.writeError and ends the test as the operator's quit would;
// what was written stays readable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "endurance/endurance_state.h"

namespace pellin {

inline constexpr size_t kReportWidth = 55;
inline constexpr std::string_view kDataFileExtension = ".spf";

// "<serial>_NN" (without the extension): the first index whose file is
// neither in the current directory nor in a directory of PATH. Past 99 the
// index takes three digits. A pending Esc stops the search at the index in
// hand.
std::string NextDataFileName(ConsoleState& p, uint16_t serial, std::string_view extension);

// Creates the next free data file in the current directory, sets
// DataFileOpen and says "Saving Data to File: " and its name. False, with
// the reason on the screen, when no file could be created.
bool CreateDataFile(EnduranceState& p);
// "1234_00.spf (records 1234_00.csv, 1234_00_climate.csv)": the data file
// and, while they are kept, the access and climate records beside it.
std::string DataFilesText(const EnduranceState& p);
// The text as one line to the data file only, if it is open.
void WriteDataLine(EnduranceState& p, std::string_view text);
// Forces what was written to the disk.
void SyncDataFile(EnduranceState& p);
void CloseDataFile(EnduranceState& p);
// The screen's words for a data file that could not be written; empty if
// nothing went wrong.
std::string DataFileFailure(const EnduranceState& p);

// The text as one line to the data file (while one is open) and then to the
// console, followed by a new line.
void ReportLine(EnduranceState& p, std::string_view text);
// Clears the window and reports the nine header lines of a section.
void SectionHeader(EnduranceState& p, std::string_view title);
// The nine header lines of a section, dated now.
std::vector<std::string> SectionHeaderLines(EnduranceState& p, std::string_view title);

// A lost line and its return. The data file's climate section holds only
// climate lines, and the programs that read the file read it by position:
// the gaps are kept and written at the end, after the summary, in a section
// of their own (file only, and only when there was one). The access and
// climate records get a row at once.
inline constexpr std::string_view kLineGapTitle = "Line Losses";
std::string LineGapText(const TimeStamp& lost, const TimeStamp& back);
void NoteLineGap(EnduranceState& p, const TimeStamp& lost, const TimeStamp& back);
void WriteLineGaps(EnduranceState& p);

std::string RuleLine();
// Label, blanks, value: the blanks make the total width (none when there is
// no room).
std::string PadLine(std::string_view label, std::string_view value, size_t width);
// (width - length) / 2 blanks, then the text.
std::string CentreLine(std::string_view text, size_t width);

// The climate log: starts its 15-second timer; then each step, run from the
// status refresh, reads one of the four climate words when the timer has
// run and writes a line to the data file after the fourth.
void StartClimateLog(EnduranceState& p);
void ClimateStep(EnduranceState& p);
// "Temp  Hmd   CO2   Opt" values as the log writes them: four numbers of
// five columns with one decimal.
// A climate field whose reading never arrived: five columns, no digit.
inline constexpr std::string_view kMissingClimateField = "  ---";
using ClimateWord = std::optional<uint16_t>;
std::string ClimateLine(ClimateWord temperatureWord, ClimateWord humidityWord, ClimateWord co2Word,
                        ClimateWord fourthWord);

}  // namespace pellin
