// pellin-report's page as a person sees it: the real program turns the
// record of a real run (the checked-in files a random-access test wrote,
// and a facts file as the tool writes it) into a page, headless Chromium
// renders it to a picture, and the picture must show every chart with marks
// in it; the page's text must hold the verdict, the facts and the summary
// the data file holds. Then the page is printed to PDF, on Letter and on A4
// paper, as an engineer prints it to sign: a few sheets, and no table or
// chart parted between two of them.
//
// Chromium starts slowly on a busy machine: each run has a generous
// deadline; the picture and the text come from one run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "report/report_page.h"
#include "report_e2e/run_program.h"

namespace pellin::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// The checked-in records, named by the build: __FILE__ may be relative to
// the compiler's directory (ccache's base directory), not to the test's.
const fs::path kData = PELLIN_TEST_DATA;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  // Pixels of exactly this "#rrggbb".
  size_t Count(std::string_view colour) const {
    const auto value = std::stoul(std::string(colour.substr(1)), nullptr, 16);
    const uint8_t r = (value >> 16) & 255, g = (value >> 8) & 255, b = value & 255;
    size_t count = 0;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4)
      count += rgba[i] == r && rgba[i + 1] == g && rgba[i + 2] == b;
    return count;
  }
};

// libpng's simplified reader: any PNG Chromium writes, as 8-bit RGBA.
Picture ReadPng(const fs::path& path) {
  Picture picture;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return picture;
  image.format = PNG_FORMAT_RGBA;
  picture.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return Picture{};
  }
  picture.width = image.width;
  picture.height = image.height;
  return picture;
}

class ReportInBrowser : public ::testing::Test {
 protected:
  ReportInBrowser() {
    directory_ = fs::temp_directory_path() / ("pellin-report-browser-" + std::to_string(getpid()));
    fs::remove_all(directory_);
    fs::create_directories(directory_);
  }
  ~ReportInBrowser() override { fs::remove_all(directory_); }
  fs::path directory_;
};

// The operator's name as the data file keeps it: code page 850.
constexpr const char* kOperatorCp850 = "M\x81ller";

void WriteRecord(const fs::path& directory) {
  for (const char* name : {"1234_00.csv", "1234_00_climate.csv"}) {
    fs::copy_file(kData / ("random_access_" + std::string(name)), directory / name);
  }
  std::string spf = ReadFile(kData / "random_access_1234_00.spf");
  for (size_t at = spf.find("Tester  "); at != std::string::npos; at = spf.find("Tester  ", at))
    spf.replace(at, 8, std::string(kOperatorCp850) + "  ");
  std::ofstream(directory / "1234_00.spf", std::ios::binary) << spf;
  std::ofstream(directory / "1234_00_facts.txt", std::ios::binary)
      << "# The facts of the test in 1234_00.spf\r\nmodel=PLN1000-DFBT\r\nserial=1234\r\n"
         "firmware=7.1.4-3\r\ntool=pellin-service-tool 6.104.0\r\nport=COM1 (/dev/ttyUSB0)\r\n"
         "start=2026-12-07 08:00:02\r\nsetting.Mode=B, plate accesses (carousel and handler)\r\n"
         "setting.Interval=2 s\r\nsetting.Cars=all positions\r\nend=2026-12-07 08:03:20\r\n";
}

TEST_F(ReportInBrowser, ThePageShowsItsVerdictFactsChartsAndSummary) {
  WriteRecord(directory_);
  const fs::path page = directory_ / "1234_00.html";
  const Finished report =
      RunProgram({PELLIN_REPORT_PATH, (directory_ / "1234_00.spf").string()},
                 directory_ / "report.out", directory_ / "report.err", seconds(60));
  ASSERT_TRUE(report.inTime && report.status == 0)
      << "pellin-report failed: " << ReadFile(directory_ / "report.err");
  ASSERT_TRUE(fs::exists(page));

  ASSERT_TRUE(fs::exists(CHROMIUM_PATH))
      << "Chromium is not installed (" << CHROMIUM_PATH << "); scripts/ensure-packages test "
      << "installs it.";
  const fs::path shot = directory_ / "page.png";
  const Finished browser =
      RunProgram({CHROMIUM_PATH, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                  "--hide-scrollbars", "--user-data-dir=" + (directory_ / "profile").string(),
                  "--screenshot=" + shot.string(), "--window-size=1200,4000", "--dump-dom",
                  "file://" + page.string()},
                 directory_ / "dom.html", directory_ / "browser.err", seconds(180));
  ASSERT_TRUE(browser.inTime) << "Chromium did not finish within 180 s:\n"
                              << ReadFile(directory_ / "browser.err");
  ASSERT_EQ(browser.status, 0) << ReadFile(directory_ / "browser.err");

  const Picture picture = ReadPng(shot);
  ASSERT_EQ(picture.width, 1200u) << "no picture of the page in " << shot;
  // Each chart draws its marks in a colour of its own: a chart that is
  // there and not blank has a good number of pixels of it.
  const std::map<std::string, std::string_view> marks = {
      {"histogram, Ready", report::kReadyBarColour},
      {"histogram, PlateReady", report::kPlateBarColour},
      {"accesses over the run", report::kAccessColour},
      {"running median", report::kMedianColour},
      {"accesses not valid", report::kMarkedColour},
      {"temperature", report::kClimateColours[0]},
      {"humidity", report::kClimateColours[1]},
      {"CO2", report::kClimateColours[2]},
      {"O2", report::kClimateColours[3]},
  };
  for (const auto& [chart, colour] : marks) {
    EXPECT_GE(picture.Count(colour), 40u)
        << "the chart of " << chart << " (" << colour << ") shows (almost) nothing";
  }

  // The text: every line of the data file's summary, and the header facts.
  const std::string dom = ReadFile(directory_ / "dom.html");
  const std::string data = ReadFile(directory_ / "1234_00.spf");
  const size_t summary = data.find("Complete Test Summary");
  ASSERT_NE(summary, std::string::npos);
  size_t lines = 0;
  for (size_t at = data.find("Access:", summary), end; at < data.size(); at = end + 2) {
    end = data.find("\r\n", at);
    std::string line = data.substr(at, end - at);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.empty()) continue;
    ++lines;
    EXPECT_NE(dom.find(line), std::string::npos) << "the page's text lacks \"" << line << "\"";
  }
  EXPECT_GE(lines, 15u);
  // The verdict first, by its rules, each with its count; then the facts,
  // the model among them, the name as typed, the dates in full.
  const size_t verdict = dom.find("Verdict: <span class=\"word\">PASSED</span>");
  ASSERT_NE(verdict, std::string::npos);
  EXPECT_LT(verdict, dom.find("<h2>The test</h2>"));
  for (const char* rule :
       {"<th>No failed access</th><td>failed accesses: 0 (from the summary)</td>",
        "<th>No carousel position error</th><td>carousel position errors: 0",
        "<th>No line gap</th><td>gaps in the serial line: 0",
        "<th>No missing reading</th><td>missing climate readings: 0"}) {
    EXPECT_NE(dom.find(rule), std::string::npos) << rule;
  }
  for (const char* fact : {"<td>PLN1000-DFBT</td>", "<td>M\u00fcller</td>", "<td>7.1.4-3</td>",
                           "<td>COM1 (/dev/ttyUSB0)</td>", "<td>2026-12-07 08:00:02</td>",
                           "<td>2026-12-07 08:03:20</td>", "<td>00:03:18</td>", "<td>2 s</td>"}) {
    EXPECT_NE(dom.find(fact), std::string::npos) << fact;
  }
  // A unit on every chart's scale.
  for (const char* axis :
       {">accesses [count]<", ">handling time [s]<", ">Ready time [s]<", ">Temperature [\u00b0C]<",
        ">Humidity [% RH]<", ">CO2 [%]<", ">O2 [%]<", ">time since the start [min]<"}) {
    EXPECT_NE(dom.find(axis), std::string::npos) << axis;
  }
}

// A program's output as text ("" when it did not run to its end).
std::string Output(std::vector<std::string> args, const fs::path& directory,
                   const std::string& name) {
  const Finished run = RunProgram(std::move(args), directory / (name + ".out"),
                                  directory / (name + ".err"), seconds(60));
  return run.inTime && run.status == 0 ? ReadFile(directory / (name + ".out")) : std::string();
}

TEST_F(ReportInBrowser, ThePrintedPageKeepsEveryTableAndChartWholeOnLetterAndA4) {
  WriteRecord(directory_);
  const Finished report =
      RunProgram({PELLIN_REPORT_PATH, (directory_ / "1234_00.spf").string()},
                 directory_ / "report.out", directory_ / "report.err", seconds(60));
  ASSERT_TRUE(report.inTime && report.status == 0) << ReadFile(directory_ / "report.err");
  ASSERT_TRUE(fs::exists(CHROMIUM_PATH)) << "Chromium is not installed (" << CHROMIUM_PATH << ")";
  ASSERT_TRUE(fs::exists(PDFTOTEXT_PATH) && fs::exists(PDFINFO_PATH))
      << "pdftotext and pdfinfo are not installed (poppler-utils; scripts/ensure-packages test "
      << "installs it)";
  // The page as it is (Chromium's paper is Letter), and the same page on A4
  // paper, as a printer that has A4 in it would print it.
  const std::string html = ReadFile(directory_ / "1234_00.html");
  std::string a4 = html;
  a4.replace(a4.find("</style>"), 0, "@page{size:A4}\n");
  std::ofstream(directory_ / "a4.html", std::ios::binary) << a4;

  // Each text that must stay with another on one sheet: a table's first
  // and last rows, a heading and what it heads, a chart's title and its
  // scale's label.
  const std::vector<std::pair<std::string, std::string>> together = {
      {"Verdict: PASSED", "No missing reading"},
      {"Store model", "all positions"},
      {"Summary", "Mean UnLoad Time:"},
      {"Counts", "Missing climate readings"},
      {"Handling times", "each bar half a second"},
      {"Handling time over the run", "running median of"},
      {"Climate over the run", "From 37.0 to 37.3."},
      {"Humidity [% RH]", "From 90.0 to 90.2."},
      {"O2 [%]", "From 37.0 to 40.0."},
  };
  for (const auto& [paper, page, size] :
       {std::tuple{"Letter", "1234_00.html", "(letter"}, std::tuple{"A4", "a4.html", "(A4"}}) {
    SCOPED_TRACE(paper);
    const fs::path pdf = directory_ / (std::string(paper) + ".pdf");
    const Finished browser = RunProgram(
        {CHROMIUM_PATH, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--user-data-dir=" + (directory_ / "profile").string(), "--no-pdf-header-footer",
         "--print-to-pdf=" + pdf.string(), "file://" + (directory_ / page).string()},
        directory_ / "print.out", directory_ / "print.err", seconds(180));
    ASSERT_TRUE(browser.inTime && browser.status == 0) << ReadFile(directory_ / "print.err");

    const std::string info = Output({PDFINFO_PATH, pdf.string()}, directory_, "info");
    EXPECT_NE(info.find(std::string(size) + ")\n"), std::string::npos) << info;
    const size_t pagesAt = info.find("Pages:");
    ASSERT_NE(pagesAt, std::string::npos) << info;
    const int pages = std::stoi(info.substr(pagesAt + 6));
    // Seven charts of a third of a sheet each and the tables: more than two
    // sheets; one chart or table to a sheet would be more than six.
    EXPECT_GE(pages, 3);
    EXPECT_LE(pages, 6);

    std::vector<std::string> sheets;
    for (int i = 1; i <= pages; ++i) {
      sheets.push_back(Output(
          {PDFTOTEXT_PATH, "-f", std::to_string(i), "-l", std::to_string(i), pdf.string(), "-"},
          directory_, "text"));
    }
    // The sheet with the text; with `lineStart`, with a line that begins
    // with it (a heading: "O2 [%]" is not "CO2 [%]").
    auto sheetOf = [&](const std::string& text, bool lineStart) {
      for (size_t i = 0; i < sheets.size(); ++i) {
        for (size_t at = sheets[i].find(text); at != std::string::npos;
             at = sheets[i].find(text, at + 1)) {
          if (!lineStart || at == 0 || sheets[i][at - 1] == '\n') return static_cast<int>(i);
        }
      }
      return -1;
    };
    for (const auto& [first, last] : together) {
      const int from = sheetOf(first, true);
      EXPECT_NE(from, -1) << "\"" << first << "\" is on no sheet";
      EXPECT_EQ(from, sheetOf(last, false))
          << "\"" << first << "\" and \"" << last << "\" are parted between two sheets";
    }
    // White paper: the screen's grey background is not printed. On the
    // first sheet as a picture, most of the paper stays white (on grey,
    // only the summary's box would).
    const fs::path picture = directory_ / "sheet";
    const Finished drawn =
        RunProgram({PDFTOPPM_PATH, "-png", "-r", "40", "-f", "1", "-l", "1", "-singlefile",
                    pdf.string(), picture.string()},
                   directory_ / "picture.out", directory_ / "picture.err", seconds(60));
    ASSERT_TRUE(drawn.inTime && drawn.status == 0) << ReadFile(directory_ / "picture.err");
    const Picture sheet = ReadPng(picture.string() + ".png");
    ASSERT_GT(sheet.width, 100u);
    EXPECT_GT(sheet.Count("#ffffff"), sheet.width * sheet.height * 6 / 10);
  }
}

}  // namespace
}  // namespace pellin::testing
