// pellin-report: turns the record of a random-access test into one HTML
// page with the test's facts, its summary and charts of its handling times
// and climate.
//
//   pellin-report 1234_00.spf [-o page.html]
//   pellin-report 1234_00_all_slots.csv [-o page.html]
//
// The access record (1234_00.csv, 1234_00_climate.csv) is found beside the
// data file. The page goes beside it too (1234_00.html) unless -o names
// another place.
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/durable_file.h"
#include "platform/operating_system.h"
#include "platform/version.h"
#include "report/report_page.h"
#include "report/run_record.h"

namespace {

using pellin::DurableFile;
using pellin::RemoveFile;
using pellin::RenameOver;

int Usage() {
  std::fprintf(stderr,
               "usage: pellin-report DATAFILE.spf|RECORD.csv [-o PAGE.html]\n       pellin-report "
               "--version\n");
  return 2;
}

// Written to a temporary file and renamed over the page, so that a page
// open in a browser is never seen half-written. 0 or the system's error.
int WritePage(const std::string& page, const std::string& html) {
  const std::string temporary = page + ".part";
  DurableFile file;
  int error = file.CreateOrTruncate(temporary);
  if (error == 0) error = file.Write(html);
  if (const int closed = file.Close(); error == 0) error = closed;
  if (error == 0) error = RenameOver(temporary, page);
  if (error != 0) RemoveFile(temporary);
  return error;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path dataFile, page;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--version" || argument == "-V") {
      std::printf("%s\n", pellin::VersionLine("pellin-report").c_str());
      return 0;
    }
    if (argument == "-o" && i + 1 < argc) {
      page = argv[++i];
    } else if (!argument.empty() && argument[0] != '-' && dataFile.empty()) {
      dataFile = argument;
    } else {
      return Usage();
    }
  }
  if (dataFile.empty()) return Usage();
  std::error_code error;
  if (!std::filesystem::is_regular_file(dataFile, error)) {
    std::fprintf(stderr, "pellin-report: %s is not a file that can be read.\n",
                 dataFile.string().c_str());
    return 1;
  }
  if (page.empty()) page = std::filesystem::path(dataFile).replace_extension(".html");

  const pellin::report::RunRecord record = pellin::report::ReadRun(dataFile);
  const std::string html = pellin::report::ReportPage(record);

  if (const int failure = WritePage(page.string(), html); failure != 0) {
    std::fprintf(stderr, "pellin-report: cannot write %s: %s.\n", page.string().c_str(),
                 pellin::SystemErrorText(failure).c_str());
    return 1;
  }
  std::printf("%s\n", page.string().c_str());
  for (const std::string& note : record.notes) std::fprintf(stderr, "note: %s\n", note.c_str());
  return 0;
}
