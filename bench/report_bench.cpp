// pellin-report on a week-long record (100,000 accesses, 10,000 climate
// lines): reading the three files and making the page, against the
// yardstick of reading the same files and counting their lines, measured in
// the same run. Both in CPU seconds of this thread, so that the machine's
// other work moves neither much. Reported:
//   Time                 the report's CPU time (read, parse, page)
//   report_over_count    the report over the line count: the figure to
//                        compare between runs
//   report_cpu_s         the report's CPU seconds (the goal: < 2)
//   count_cpu_s          the line count's CPU seconds
//   page_bytes           the page's size (the goal: < 5 MB)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cpu_time.h"
#include "report/report_page.h"
#include "report/run_record.h"
#include "support/week_record.h"

namespace {

namespace fs = std::filesystem;

size_t CountLines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(1 << 16);
  size_t lines = 0;
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    lines += static_cast<size_t>(std::count(buffer.begin(), buffer.begin() + in.gcount(), '\n'));
  }
  return lines;
}

void BM_ReportOfAWeek(benchmark::State& state) {
  const fs::path directory =
      fs::temp_directory_path() / ("pellin-report-bench-" + std::to_string(getpid()));
  fs::create_directories(directory);
  pellin::testing::WriteWeekRecord(directory);
  const fs::path data = directory / "1234_00.spf";
  const fs::path files[] = {data, directory / "1234_00.csv", directory / "1234_00_climate.csv"};

  double reportSeconds = 0, countSeconds = 0;
  size_t pageBytes = 0, lines = 0;
  for (auto _ : state) {
    const double countStart = ThreadCpuSeconds();
    for (const fs::path& file : files) lines += CountLines(file);
    countSeconds += ThreadCpuSeconds() - countStart;

    const double reportStart = ThreadCpuSeconds();
    const pellin::report::RunRecord record = pellin::report::ReadRun(data);
    const std::string page = pellin::report::ReportPage(record);
    std::ofstream(directory / "1234_00.html", std::ios::binary) << page;
    const double reportTime = ThreadCpuSeconds() - reportStart;
    reportSeconds += reportTime;
    pageBytes = page.size();
    state.SetIterationTime(reportTime);
  }
  benchmark::DoNotOptimize(lines);
  fs::remove_all(directory);
  const auto n = static_cast<double>(state.iterations());
  state.counters["report_cpu_s"] = reportSeconds / n;
  state.counters["count_cpu_s"] = countSeconds / n;
  state.counters["report_over_count"] = reportSeconds / countSeconds;
  state.counters["page_bytes"] = static_cast<double>(pageBytes);
}
BENCHMARK(BM_ReportOfAWeek)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
