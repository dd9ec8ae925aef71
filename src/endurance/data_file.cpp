#include "endurance/data_file.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "console/keyboard.h"
#include "console/number_text.h"
#include "console/screen_ops.h"
#include "endurance/access_record.h"
#include "link/clock_services.h"
#include "link/kv_link.h"
#include "link/line_trace.h"
#include "link/registers.h"
#include "platform/operating_system.h"
#include "shell/status_line.h"

namespace pellin {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kMaker = "Tovarik AG";
constexpr std::string_view kTestTitle = "Pellin System Test * ";
// The operator name's room on the third header line: what fits before the
// time with two blanks between, as on the screen's header.
constexpr size_t kNameWidth = kReportWidth - 8 - 2;
constexpr int64_t kClimateStepMs = 15000;
constexpr int kClimateSteps = 4;
// A search that finds this many names taken has found something odd; the
// creation then fails with the system's own reason.
constexpr uint32_t kMostIndices = 10000;
constexpr int kCreateAttempts = 10;

// Two digits, as far as two digits go.
std::string IndexText(uint32_t index) {
  return index < 100 ? TwoDigits(index) : std::to_string(index);
}

bool FileExists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

bool FoundAnywhere(const std::string& file) {
  if (FileExists(file)) return true;
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest(path);
  for (;;) {
    const size_t colon = rest.find(':');
    const std::string_view directory = rest.substr(0, colon);
    // An empty entry of PATH is the current directory, searched already.
    if (!directory.empty() && FileExists(std::filesystem::path(directory) / file)) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

// The file is closed at the first failure: what is in it stays as it is,
// and the test ends as the operator's quit ends it.
void Fail(EnduranceState& p, int error) {
  DataFile& file = p.dataFile;
  if (file.writeError == 0) file.writeError = error;
  file.file.Close();
  p.keyboard.QuitRequested = true;
}

void WriteAll(EnduranceState& p, std::string_view bytes) {
  DataFile& file = p.dataFile;
  if (!file.IsOpen()) return;
  if (const int error = file.file.Write(bytes); error != 0) Fail(p, error);
}

bool Recording(const EnduranceState& p) { return p.menu.DataFileOpen && p.dataFile.IsOpen(); }

}  // namespace

std::string NextDataFileName(ConsoleState& p, uint16_t serial, std::string_view extension) {
  std::string name;
  for (uint32_t index = 0; index < kMostIndices; ++index) {
    name = std::to_string(serial) + "_" + IndexText(index);
    if (!FoundAnywhere(name + std::string(extension)) || CheckEsc(p)) break;
  }
  return name;
}

bool CreateDataFile(EnduranceState& p) {
  DataFile& file = p.dataFile;
  file = DataFile{};
  int error = 0;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    file.name = NextDataFileName(p, p.device.SerialNumber, kDataFileExtension) +
                std::string(kDataFileExtension);
    // Never over an existing file: should one appear between the search and
    // now, the search runs again.
    error = file.file.CreateNew(file.name);
    if (file.IsOpen()) break;
    if (!IsAlreadyExists(error) || CheckEsc(p)) break;
  }
  if (!file.IsOpen()) {
    NewLine(p);
    p.console.Write("\aCannot create the data file " + file.name + ": " + SystemErrorText(error) +
                    ".");
    NewLine(p);
    return false;
  }
  p.menu.DataFileOpen = true;
  TraceNote(p, "data file " + file.name + " created");
  p.console.Write("Saving Data to File: " + file.name);
  NewLine(p);
  return true;
}

std::string DataFilesText(const EnduranceState& p) {
  std::string text = p.dataFile.name;
  const AccessRecord& record = p.accessRecord;
  if (!record.accessName.empty() && record.writeError == 0)
    text += " (records " + record.accessName + ", " + record.climateName + ")";
  return text;
}

void WriteDataLine(EnduranceState& p, std::string_view text) {
  if (!Recording(p)) return;
  std::string line(text);
  line += kLineEnd;
  WriteAll(p, line);
}

void SyncDataFile(EnduranceState& p) {
  if (!p.dataFile.IsOpen()) return;
  if (const int error = p.dataFile.file.Sync(); error != 0) Fail(p, error);
}

void CloseDataFile(EnduranceState& p) {
  CloseAccessRecord(p);
  DataFile& file = p.dataFile;
  if (!file.IsOpen()) return;
  SyncDataFile(p);
  if (const int error = file.file.Close(); error != 0 && file.writeError == 0) {
    file.writeError = error;
  }
  TraceNote(p, "data file " + DataFilesText(p) + " closed");
}

std::string DataFileFailure(const EnduranceState& p) {
  if (p.dataFile.writeError == 0) return {};
  return "The data file " + p.dataFile.name +
         " could not be written: " + SystemErrorText(p.dataFile.writeError) +
         ". The test was ended there; what was written " + "before is in the file.";
}

void ReportLine(EnduranceState& p, std::string_view text) {
  WriteDataLine(p, text);
  p.console.Write(text);
  NewLine(p);
}

std::vector<std::string> SectionHeaderLines(EnduranceState& p, std::string_view title) {
  const TimeStamp now = TakeStamp(p);
  std::string name = p.menu.OperatorName;
  if (name.size() > kNameWidth) name.resize(kNameWidth);
  const std::string firmware = FirmwareText(p.testFirmware, p.device.firmwareBuild).substr(3);
  return {RuleLine(),
          PadLine(kMaker, DateText(now), kReportWidth),
          PadLine(name, TimeText(now), kReportWidth),
          "",
          CentreLine(std::string(kTestTitle) + kVersionText, kReportWidth),
          CentreLine(title, kReportWidth),
          "",
          PadLine("SNr. # " + std::to_string(p.device.SerialNumber), "Firmware " + firmware,
                  kReportWidth),
          ""};
}

void SectionHeader(EnduranceState& p, std::string_view title) {
  // The status line keeps its row at the top.
  p.console.ClearWindow();
  p.console.MoveCursor(1, 2);
  for (const std::string& line : SectionHeaderLines(p, title)) ReportLine(p, line);
}

void NoteLineGap(EnduranceState& p, const TimeStamp& lost, const TimeStamp& back) {
  const std::string text = LineGapText(lost, back);
  p.dataFile.lineGaps.push_back(text);
  RecordLineGap(p, lost, text);
}

std::string LineGapText(const TimeStamp& lost, const TimeStamp& back) {
  return "Line lost " + DateText(lost) + " " + TimeText(lost) + ", back " + DateText(back) + " " +
         TimeText(back);
}

void WriteLineGaps(EnduranceState& p) {
  if (p.dataFile.lineGaps.empty()) return;
  // File only, as the climate log is: the summary stays on the screen.
  WriteDataLine(p, "");
  for (const std::string& line : SectionHeaderLines(p, kLineGapTitle)) WriteDataLine(p, line);
  for (const std::string& line : p.dataFile.lineGaps) WriteDataLine(p, line);
  SyncDataFile(p);
}

std::string RuleLine() { return std::string(kReportWidth, '_'); }

std::string PadLine(std::string_view label, std::string_view value, size_t width) {
  std::string line(label);
  if (label.size() + value.size() < width) line.append(width - label.size() - value.size(), ' ');
  line += value;
  return line;
}

std::string CentreLine(std::string_view text, size_t width) {
  std::string line;
  if (text.size() < width) line.assign((width - text.size()) / 2, ' ');
  line += text;
  return line;
}

void StartClimateLog(EnduranceState& p) {
  p.dataFile.climateTimer = TakeStamp(p);
  // Four fresh readings make the first line, never one left from the test
  // before.
  p.dataFile.climateStep = 0;
  p.dataFile.temperature = p.dataFile.humidity = p.dataFile.co2 = p.dataFile.fourth = std::nullopt;
}

void ClimateStep(EnduranceState& p) {
  DataFile& file = p.dataFile;
  if (!Recording(p)) return;
  const int64_t elapsed = MsSince(p, file.climateTimer);
  if (elapsed <= kClimateStepMs) return;
  // The timer starts afresh from now: each reading comes more than 15 s
  // after the one before, however late a refresh came, so no line of the
  // log stands less than a minute after the last.
  file.climateTimer = TakeStamp(p);
  file.climateStep =
      file.climateStep >= kClimateSteps || file.climateStep == 0 ? 1 : file.climateStep + 1;

  const uint16_t port = p.menu.ComPort;
  auto read = [&](uint16_t dm) { return KV_LibN::ReadDMWord(p, port, dm); };
  switch (file.climateStep) {
    case 1:
      file.temperature = read(reg::kClimateTemperature);
      break;
    case 2:
      file.humidity = read(reg::kClimateHumidity);
      break;
    case 3:
      file.co2 = read(reg::kClimateCo2);
      break;
    default:
      file.fourth = read(reg::kClimateFourth);
      WriteDataLine(p, ClimateLine(file.temperature, file.humidity, file.co2, file.fourth));
      SyncDataFile(p);
      // The access record takes the climate only when all four readings came:
      // it has no form for a reading that did not.
      if (file.temperature && file.humidity && file.co2 && file.fourth) {
        RecordClimate(p, static_cast<int16_t>(*file.temperature), *file.humidity, *file.co2,
                      *file.fourth);
      }
      file.temperature = file.humidity = file.co2 = file.fourth = std::nullopt;
      break;
  }
}

std::string ClimateLine(ClimateWord temperatureWord, ClimateWord humidityWord, ClimateWord co2Word,
                        ClimateWord fourthWord) {
  // A reading that never came keeps its five columns but holds no digit, so
  // that nobody reading the file takes it for a value.
  auto field = [](ClimateWord word, double scale, bool is_signed) {
    if (!word) return std::string(kMissingClimateField);
    const int value = is_signed && *word >= 32768 ? *word - 65536 : *word;
    char text[32];
    std::snprintf(text, sizeof text, "%5.1f", value / scale);
    return std::string(text);
  };
  return field(temperatureWord, 10.0, true) + field(humidityWord, 10.0, false) +
         field(co2Word, 100.0, false) + field(fourthWord, 1.0, false);
}

}  // namespace pellin
