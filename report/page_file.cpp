/*
 * Writes the page to a ".part" file beside the target and renames it over the target, so a reader
 * sees either the old page or the whole new one. On failure it removes the part file and returns
 * strerror's text. WriteRunPage reads the record and renders it, asking the page to reload itself
 * only while the test runs.
 */
#include "report/page_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "report/report_page.h"
#include "report/run_record.h"

namespace pellin::report {
namespace {

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // write may take fewer bytes than asked, so the loop goes on from where it stopped; an
    // interrupted call is retried.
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

std::string WritePageFile(const std::filesystem::path& page, const std::string& html) {
  const std::string temporary = page.string() + ".part";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::strerror(errno);
  // The write's errno is kept before close can change it; a failed close is reported only when the
  // write itself succeeded.
  int error = WriteAll(fd, html) ? 0 : errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    unlink(temporary.c_str());
    return std::strerror(error);
  }
  if (std::rename(temporary.c_str(), page.c_str()) != 0) {
    error = errno;
    unlink(temporary.c_str());
    return std::strerror(error);
  }
  return {};
}

std::string WriteRunPage(const std::filesystem::path& dataFile, const std::filesystem::path& page,
                         bool running) {
  const RunRecord record = ReadRun(dataFile, running);
  return WritePageFile(page, ReportPage(record, running ? kLiveRefreshSeconds : 0));
}

}  // namespace pellin::report
