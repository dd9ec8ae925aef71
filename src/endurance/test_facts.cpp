/*
 * Writes the facts file that sits beside a test's record and keeps the live page current.
 * WriteTestFacts builds the file name from the record name, creates the file new, appends the text
 * from TestFactsText, and only then stores the name in p.factsName. WriteTestEnd appends the end
 * line only while that name is set, then clears it. Any write failure is reported on the console
 * and the test goes on. LivePageStep rewrites the page through p.livePage.write once
 * kLivePageEveryMs have passed since the last write.
 */
#include "endurance/test_facts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/screen_ops.h"
#include "endurance/access_record.h"
#include "platform/code_pages.h"
#include "platform/version.h"
#include "shell/status_line.h"

namespace pellin {
namespace {

// The tool's name in its version line, as --version says it.
constexpr std::string_view kToolName = "pellin-service-tool";

// A value on one line of the facts file: code page 850 in UTF-8, and no
// control byte (a line end would start another fact).
std::string FactText(std::string_view cp850) {
  // Control bytes become '?' and every other byte is mapped through code page 850 to UTF-8, so one
  // value never splits into two lines; a tab (0x09) is written as "?".
  std::string text;
  for (const char c : cp850) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x20 || byte == 0x7f) {
      text += '?';
    } else {
      AppendUtf8(text, Cp850ToUnicode(byte));
    }
  }
  return text;
}

// "2026-12-07 08:00:02": the access record's wall time to the second.
std::string SecondText(const TimeStamp& stamp) { return WallTimeText(stamp).substr(0, 19); }

std::string YesNo(bool yes) { return yes ? "yes" : "no"; }

// The file is opened without O_CREAT, so this fails unless the file already exists. It returns
// true only when every byte was written, synced and the file closed.
bool Append(const std::string& name, const std::string& text) {
  const int fd = open(name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  std::string_view rest(text);
  bool good = true;
  while (good && !rest.empty()) {
    const ssize_t written = write(fd, rest.data(), rest.size());
    // An interrupted write is retried without consuming any text.
    if (written < 0 && errno == EINTR) continue;
    // A zero-byte write counts as failure, so the loop cannot spin forever; a partial write only
    // advances the rest.
    good = written > 0;
    if (good) rest.remove_prefix(static_cast<size_t>(written));
  }
  good = fdatasync(fd) == 0 && good;
  return close(fd) == 0 && good;
}

void SayNotWritten(EnduranceState& p, const std::string& name, int error) {
  NewLine(p);
  p.console.Write("\aThe facts file " + name + " could not be written: " + std::strerror(error) +
                  ". The test goes on without it.");
  NewLine(p);
}

}  // namespace

std::string TestFactsText(EnduranceState& p, const std::string& recordName, FactsOf test,
                          const TimeStamp& start) {
  const RandomAccessSettings& ra = p.randomAccess;
  const TestOptions& options = p.options;
  // ComPort 3 gives "COM3", followed by the port's description in parentheses when
  // trace.describePort is set.
  std::string port = "COM" + std::to_string(p.menu.ComPort);
  if (p.trace.describePort) port += " (" + FactText(p.trace.describePort(p.menu.ComPort)) + ")";
  // Drops the first three characters of FirmwareText's result.
  const std::string firmware = FirmwareText(p.testFirmware, p.device.firmwareBuild).substr(3);
  std::string text = "# The facts of the test in " + FactText(recordName) +
                     " that the record has no line for (pellin-report shows them).\r\n";
  auto fact = [&text](std::string_view name, const std::string& value) {
    text += std::string(name) + "=" + value + "\r\n";
  };
  fact("model", FactText(p.device.ModelName));
  fact("serial", std::to_string(p.device.SerialNumber));
  fact("firmware", firmware);
  fact("tool", VersionLine(kToolName));
  fact("operator", FactText(p.menu.OperatorName));
  fact("port", port);
  fact("start", SecondText(start));
  if (test == FactsOf::kAllSlots) {
    const AllSlotsSettings& s = p.allSlots;
    fact("setting.Test", s.quick == 'Y' ? "all slots, quick (the lowest and the highest level)"
                                        : "all slots, standard (every level)");
    fact("setting.Transfer station", YesNo(options.transferStation));
    fact("setting.Inverse mode",
         options.inverseMode == 'Y' ? "yes (every slot full)" : "no (one plate)");
    fact("setting.Blank level",
         options.blankLevel == 0 ? "none" : std::to_string(options.blankLevel));
  } else {
    fact("setting.Mode", ra.mode == 'C'   ? "C, the carousel only"
                         : ra.mode == 'H' ? "H, the handler only"
                                          : "B, plate accesses (carousel and handler)");
    // Mode C moves only the carousel, so the three plate-handling settings are left out; any mode
    // other than C or H is reported as B.
    if (ra.mode != 'C') {
      fact("setting.Transfer station", YesNo(options.transferStation));
      fact("setting.Inverse mode",
           options.inverseMode == 'Y' ? "yes (every slot full)" : "no (one plate)");
      fact("setting.Blank level",
           options.blankLevel == 0 ? "none" : std::to_string(options.blankLevel));
    }
    // A positive maxRandomInterval takes precedence: 30 gives "random, 0 to 30 s"; otherwise the
    // fixed interval is shown.
    fact("setting.Interval", ra.maxRandomInterval > 0
                                 ? "random, 0 to " + std::to_string(ra.maxRandomInterval) + " s"
                                 : std::to_string(ra.interval) + " s");
    // Any carSelection other than 2 or 3 is reported as all positions.
    fact("setting.Cars", ra.carSelection == 2   ? "the left carousel (odd positions)"
                         : ra.carSelection == 3 ? "the right carousel (even positions)"
                                                : "all positions");
    fact("setting.Plate tracing", YesNo(ra.plateTracing));
    fact("setting.Carousel interpositioning", YesNo(ra.carouselInterpositioning));
  }
  fact("setting.Addressing",
       options.lookUpAddressing ? "the cassettes' look-up table" : "native DM values");
  fact("setting.Store", std::to_string(p.device.positionCount) + " positions, " +
                            std::to_string(p.geometry.cassetteCount) + " cassettes, " +
                            std::to_string(p.device.levelCount) + " levels");
  return text;
}

void WriteTestFacts(EnduranceState& p, const std::string& recordName, FactsOf test) {
  // Cleared first, so a failed attempt leaves WriteTestEnd with nothing to do.
  p.factsName.clear();
  std::string stem = recordName;
  // "1234_00.dat" gives the stem "1234_00" and the name "1234_00_facts.txt".
  if (const size_t dot = stem.rfind('.'); dot != std::string::npos) stem.resize(dot);
  const std::string name = stem + std::string(kFactsFileSuffix);
  // Never over an existing file, as the data file.
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return SayNotWritten(p, name, errno);
  // The empty file is closed here; Append reopens it and stamps the start at the moment the text
  // is built.
  close(fd);
  if (!Append(name, TestFactsText(p, recordName, test, TakeStamp(p))))
    return SayNotWritten(p, name, errno);
  p.factsName = name;
}

void WriteTestEnd(EnduranceState& p) {
  // Clearing the name below makes a second call, such as the one from TestFactsScope's destructor,
  // do nothing.
  if (p.factsName.empty()) return;
  if (!Append(p.factsName, "end=" + SecondText(TakeStamp(p)) + "\r\n"))
    SayNotWritten(p, p.factsName, errno);
  p.factsName.clear();
}

void WriteLivePage(EnduranceState& p, bool running) {
  LivePage& page = p.livePage;
  if (!page.write || p.dataFile.name.empty()) return;
  // The stamp is taken before the write, so the next interval counts from the start of this one;
  // the writer's result is kept in page.failure.
  page.written = TakeStamp(p);
  page.failure = page.write(p.dataFile.name, running);
}

void LivePageStep(EnduranceState& p) {
  // A periodic write also needs the data file open, not only named.
  if (p.livePage.write && p.dataFile.IsOpen() && MsSince(p, p.livePage.written) >= kLivePageEveryMs)
    WriteLivePage(p, true);
}

}  // namespace pellin
