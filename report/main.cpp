// pellin-report: turns the record of a random-access test into one HTML
// page: the verdict, the test's facts, its summary and charts of its
// handling times and climate.
//
//   pellin-report 1234_00.spf [-o page.html]
//   pellin-report 1234_00_all_slots.csv [-o page.html]
//
// The access record (1234_00.csv, 1234_00_climate.csv) and the facts file
// (1234_00_facts.txt) are found beside the data file. The page goes beside
// it too (1234_00.html) unless -o names another place.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/version.h"
#include "report/page_file.h"
#include "report/report_page.h"
#include "report/run_record.h"

namespace {

constexpr const char* kName = "pellin-report";

constexpr const char* kUsage =
    "Usage: pellin-report DATAFILE.spf|RECORD.csv [-o PAGE.html]\n"
    "\n"
    "Writes the page of a test's record: the verdict (no failed access, no\n"
    "carousel position error, no line gap, no missing reading), the test's\n"
    "facts, its summary and counts, and charts of its handling times and its\n"
    "climate. One HTML file that any browser shows and prints, without\n"
    "network or scripts.\n"
    "\n"
    "  DATAFILE.spf   a random-access test's data file; its access record\n"
    "                 (.csv), climate rows (_climate.csv) and facts\n"
    "                 (_facts.txt) are read from beside it\n"
    "  RECORD.csv     an all-slots test's record (NNNN_NN_all_slots.csv)\n"
    "  -o PAGE.html   where the page goes (default: beside the record, .html)\n"
    "  --help         this text\n"
    "  --version      the program's version\n";

int Usage(const std::string& mistake) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kName, mistake.c_str(), kName);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path dataFile, page;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (argument == "--version") {
      std::printf("%s\n", pellin::VersionLine(kName).c_str());
      return 0;
    }
    if (argument == "-o") {
      if (i + 1 >= argc) return Usage("-o needs the page's name");
      page = argv[++i];
    } else if (!argument.empty() && argument[0] != '-' && dataFile.empty()) {
      dataFile = argument;
    } else {
      return Usage(dataFile.empty() || argument.starts_with("-")
                       ? "unknown option '" + std::string(argument) + "'"
                       : "one record at a time");
    }
  }
  if (dataFile.empty()) return Usage("no record named");
  std::error_code error;
  if (!std::filesystem::is_regular_file(dataFile, error)) {
    std::fprintf(stderr, "%s: %s is not a file that can be read.\n", kName, dataFile.c_str());
    return 1;
  }
  if (page.empty()) page = std::filesystem::path(dataFile).replace_extension(".html");

  const pellin::report::RunRecord record = pellin::report::ReadRun(dataFile);
  if (const std::string reason =
          pellin::report::WritePageFile(page, pellin::report::ReportPage(record));
      !reason.empty()) {
    std::fprintf(stderr, "%s: cannot write %s: %s.\n", kName, page.c_str(), reason.c_str());
    return 1;
  }
  std::printf("%s\n", page.c_str());
  for (const std::string& note : record.notes) std::fprintf(stderr, "note: %s\n", note.c_str());
  return 0;
}
