#include "report/page_file.h"

#include "platform/durable_file.h"
#include "platform/system_error.h"
#include "report/report_page.h"
#include "report/run_record.h"

namespace pellin::report {

std::string WritePageFile(const std::filesystem::path& page, const std::string& html) {
  const std::string temporary = page.string() + ".part";
  DurableFile file;
  int error = file.CreateOrTruncate(temporary);
  if (error == 0) error = file.Write(html);
  if (const int closed = file.Close(); error == 0) error = closed;
  if (error == 0) error = RenameOver(temporary, page.string());
  if (error == 0) return {};
  RemoveFile(temporary);
  return SystemErrorText(error);
}

std::string WriteRunPage(const std::filesystem::path& dataFile, const std::filesystem::path& page,
                         bool running) {
  const RunRecord record = ReadRun(dataFile, running);
  return WritePageFile(page, ReportPage(record, running ? kLiveRefreshSeconds : 0));
}

}  // namespace pellin::report
