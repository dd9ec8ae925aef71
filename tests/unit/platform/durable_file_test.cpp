// The durable-file seam on the system it was built for: a new file is
// never made over an old one, bytes go out exactly as given (a CR LF stays
// CR LF), appending appends, and a rename replaces the file in the way.
#include "platform/durable_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/scratch_directory.h"
#include "support/system_expectations.h"

namespace pellin::testing {
namespace {

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DurableFile, CreatesNewWritesBytesAsGivenAndNeverOverwrites) {
  ScratchDirectory scratch("pellin-durable");
  DurableFile file;
  ASSERT_EQ(file.CreateNew("1234_00.spf"), 0);
  EXPECT_TRUE(file.IsRegular());
  EXPECT_EQ(file.Write("Temp  Hmd\r\n 37.0 90.0\r\n"), 0);
  EXPECT_EQ(file.Sync(), 0);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(Contents("1234_00.spf"), "Temp  Hmd\r\n 37.0 90.0\r\n");

  DurableFile again;
  const int refused = again.CreateNew("1234_00.spf");
  EXPECT_TRUE(IsAlreadyExists(refused)) << refused;
  EXPECT_FALSE(again.IsOpen());
  EXPECT_EQ(Contents("1234_00.spf"), "Temp  Hmd\r\n 37.0 90.0\r\n");
}

TEST(DurableFile, AppendsAfterWhatIsThereAndKnowsItsSize) {
  ScratchDirectory scratch("pellin-durable");
  {
    DurableFile file;
    ASSERT_EQ(file.OpenAppend("line.log"), 0);
    EXPECT_EQ(file.SizeAtOpen(), 0u);
    ASSERT_EQ(file.Write("first\n"), 0);
  }
  DurableFile file;
  ASSERT_EQ(file.OpenAppend("line.log"), 0);
  EXPECT_EQ(file.SizeAtOpen(), 6u);
  ASSERT_EQ(file.Write("second\n"), 0);
  file.Close();
  EXPECT_EQ(Contents("line.log"), "first\nsecond\n");
}

TEST(DurableFile, ARenameReplacesTheFileInTheWayEvenWhileTheOldOneIsOpen) {
  ScratchDirectory scratch("pellin-durable");
  DurableFile old_page, open_trace;
  ASSERT_EQ(old_page.CreateNew("page.html"), 0);
  ASSERT_EQ(old_page.Write("old"), 0);
  old_page.Close();
  // The trace's rotation renames the file it still has open.
  ASSERT_EQ(open_trace.OpenAppend("page.html.part"), 0);
  ASSERT_EQ(open_trace.Write("new"), 0);
  EXPECT_EQ(RenameOver("page.html.part", "page.html"), 0);
  open_trace.Close();
  EXPECT_EQ(Contents("page.html"), "new");
  EXPECT_FALSE(std::filesystem::exists("page.html.part"));
  EXPECT_EQ(RemoveFile("page.html"), 0);
  EXPECT_NE(RemoveFile("page.html"), 0);
}

TEST(DurableFile, TheNullDeviceIsNoPlainFile) {
  DurableFile file;
  ASSERT_EQ(file.OpenAppend(std::string(kNullDevice)), 0);
  EXPECT_FALSE(file.IsRegular());
  EXPECT_EQ(file.Sync(), 0);  // nothing to lose
}

}  // namespace
}  // namespace pellin::testing
