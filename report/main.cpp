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
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "report/report_page.h"
#include "report/run_record.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: pellin-report DATAFILE.spf|RECORD.csv [-o PAGE.html]\n");
  return 2;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = write(fd, text.data() + done, text.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path dataFile, page;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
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
    std::fprintf(stderr, "pellin-report: %s is not a file that can be read.\n", dataFile.c_str());
    return 1;
  }
  if (page.empty()) page = std::filesystem::path(dataFile).replace_extension(".html");

  const pellin::report::RunRecord record = pellin::report::ReadRun(dataFile);
  const std::string html = pellin::report::ReportPage(record);

  // Written to a temporary file and renamed, so that a page open in a
  // browser is never seen half-written.
  const std::string temporary = page.string() + ".part";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || !WriteAll(fd, html) || close(fd) != 0 ||
      std::rename(temporary.c_str(), page.c_str()) != 0) {
    std::fprintf(stderr, "pellin-report: cannot write %s: %s.\n", page.c_str(),
                 std::strerror(errno));
    if (fd >= 0) unlink(temporary.c_str());
    return 1;
  }
  std::printf("%s\n", page.c_str());
  for (const std::string& note : record.notes) std::fprintf(stderr, "note: %s\n", note.c_str());
  return 0;
}
