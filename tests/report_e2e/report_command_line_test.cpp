// pellin-report's command line, as a shell meets it: --help on standard
// output with success, --version naming the program and its version, and
// a mistake said on standard error with status 2.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/version.h"
#include "report_e2e/run_program.h"
#include "support/scratch_directory.h"

namespace pellin::testing {
namespace {

// Reads the whole file in binary mode, so the bytes come back exactly as the program wrote them.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ReportCommandLine, HelpVersionAndMistakesAnswerAsAShellExpects) {
  ScratchDirectory scratch("pellin-report-args");
  const std::filesystem::path& directory = scratch.path();
  // A directory with a data file's suffix: it exists, but cannot be read as a record, which the
  // last case expects to end with status 1.
  std::filesystem::create_directories(directory / "a-directory.spf");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;  // what each must hold; "" for nothing at all
  };
  // A non-empty expected text need only appear somewhere in the stream, so the "-h" case checks a
  // single help line rather than the whole text.
  const Case cases[] = {
      {{"--help"}, 0, "Usage: pellin-report DATAFILE.spf|RECORD.csv [-o PAGE.html]\n", ""},
      {{"-h"}, 0, "  --version      the program's version\n", ""},
      {{"--version"}, 0, VersionLine("pellin-report") + "\n", ""},
      {{}, 2, "", "pellin-report: no record named\nTry 'pellin-report --help'.\n"},
      {{"--colour"}, 2, "", "pellin-report: unknown option '--colour'\n"},
      {{"1234_00.spf", "-o"}, 2, "", "pellin-report: -o needs the page's name\n"},
      {{"1234_00.spf", "1234_01.spf"}, 2, "", "pellin-report: one record at a time\n"},
      {{(directory / "a-directory.spf").string()}, 1, "", "is not a file that can be read.\n"},
  };
  for (const Case& c : cases) {
    // The program's own path goes first, because RunProgram executes args[0] with the whole list
    // as its argv.
    std::vector<std::string> args = {PELLIN_REPORT_PATH};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Names the case by its first argument, so a failure shows which one broke.
    SCOPED_TRACE(args.size() > 1 ? args[1] : "(no arguments)");
    // Both files are reused by every case; RunProgram truncates them when it opens them, so
    // nothing is left over from the case before.
    const Finished run =
        RunProgram(args, directory / "out", directory / "err", std::chrono::seconds(60));
    // A run stopped at the deadline has no real status or output, so the loop ends here.
    ASSERT_TRUE(run.inTime);
    EXPECT_EQ(run.status, c.status);
    const std::string out = ReadFile(directory / "out"), err = ReadFile(directory / "err");
    if (c.out.empty()) {
      EXPECT_EQ(out, "");
    } else {
      // On a failure, the whole output is printed after the message.
      EXPECT_NE(out.find(c.out), std::string::npos) << out;
    }
    if (c.err.empty()) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find(c.err), std::string::npos) << err;
    }
  }
}

}  // namespace
}  // namespace pellin::testing
