// pellin-report's page as a person sees it: the real program turns the
// record of a real run (the checked-in files a random-access test wrote)
// into a page, headless Chromium renders it to a picture, and the picture
// must show every chart with marks in it; the page's text must hold the
// summary the data file holds.
//
// Chromium starts slowly on a busy machine: it runs once, with a generous
// deadline, for both the picture and the text.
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
#include <vector>

#include "report/report_page.h"
#include "report_e2e/run_program.h"

namespace pellin::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

const fs::path kData = fs::path(__FILE__).parent_path() / "../data";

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

TEST_F(ReportInBrowser, ThePageShowsItsChartsAndTheSummary) {
  for (const char* name : {"1234_00.spf", "1234_00.csv", "1234_00_climate.csv"}) {
    fs::copy_file(kData / ("random_access_" + std::string(name)), directory_ / name);
  }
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
  for (const char* fact :
       {"Tester", "7.1.4-3", "07-12-26 08:00:02", "07-12-26 08:03:20", "00:03:18"}) {
    EXPECT_NE(dom.find(fact), std::string::npos) << fact;
  }
}

}  // namespace
}  // namespace pellin::testing
