/*
 * Checks the bytes that raw image dumps and text tables leave on disk by writing them through the
 * interface and reading them back. The fixture tests share one pattern: a scoped workspace
 * supplies the log and dump folders, and the free-space query can be replaced to force a refusal.
 * That query outlives a single test, so the fixture clears it. A separate test covers the file
 * copy helper on its own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "interface/dumps.h"
#include "platform/files.h"
#include "support/test_support.h"

namespace ulvane {
namespace {

namespace fs = std::filesystem;

class DumpsTest : public ::testing::Test {
 protected:
  // A query installed by a test may capture that test's locals by reference, so it must be dropped
  // before a later test can trigger it.
  ~DumpsTest() override { platform::SetFreeSpaceQueryForTesting({}); }
  test::ScopedWorkspace workspace_;
};

TEST_F(DumpsTest, RawDumpHoldsTheSamplesLittleEndian) {
  const std::vector<std::uint16_t> pixels = {0x0102, 0xA0B0, 7, 65535, 0, 1};
  ASSERT_EQ(SaveRawImageNamed("x.raw", pixels.data(), 3, 2), 1);
  const std::string bytes = test::ReadTextFile(workspace_.Dumps() + "x.raw");
  // The length is given because the data contains zero bytes; without it the string would end
  // after the first 5. The sample 0xA0B0 appears as B0 A0.
  const std::string expected("\x02\x01\xB0\xA0\x07\x00\xFF\xFF\x00\x00\x01\x00", 12);
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(SaveRawImageNamed("none.raw", nullptr, 3, 2), 0);
  EXPECT_FALSE(fs::exists(workspace_.Dumps() + "none.raw"));
}

TEST_F(DumpsTest, FreeSpaceRefusals) {
  const std::vector<std::uint16_t> pixels(50, 1);  // 100 bytes
  std::string askedFor;
  platform::SetFreeSpaceQueryForTesting(
      [&](const std::string& folder) -> std::optional<std::uint64_t> {
        askedFor = folder;
        return 100;
      });
  EXPECT_EQ(SaveRawImageNamed("equal.raw", pixels.data(), 10, 5), 0);  // as large as the free space
  EXPECT_EQ(askedFor, workspace_.Dumps());
  EXPECT_FALSE(fs::exists(workspace_.Dumps() + "equal.raw"));
  // Ten by four samples take 80 bytes, which is below the 100 reported as free, so this one is
  // written.
  EXPECT_EQ(SaveRawImageNamed("smaller.raw", pixels.data(), 10, 4), 1);

  // An empty optional means the free space could not be found out, and the dump is then refused.
  platform::SetFreeSpaceQueryForTesting(
      [](const std::string&) { return std::optional<std::uint64_t>(); });
  EXPECT_EQ(SaveRawImageNamed("unknown.raw", pixels.data(), 10, 5), 0);
  ASSERT_TRUE(ProcessingLog().WaitUntilDrained());
}

TEST_F(DumpsTest, UnwritableFolderIsRefused) {
  const std::vector<std::uint16_t> pixels(4, 1);
  // The missing subfolder is not created for the dump; the call returns 0.
  EXPECT_EQ(SaveRawImage(workspace_.Dumps() + "missing/x.raw", pixels.data(), 2, 2), 0);
}

TEST_F(DumpsTest, TextTableGoesToTheLogFolderAndIsCopied) {
  {
    // The block ends the table's life before either file is read, so the test sees the finished
    // log file and its copy.
    CTextTable table("Txt_Test.txt");
    ASSERT_TRUE(table.IsOpen());
    table.Append("%d\t%d\r\n", 0, 5);
    table.Append("%d\t%d\t%d\r\n", 1, -2, 3);
  }
  const std::string expected = "0\t5\r\n1\t-2\t3\r\n";
  EXPECT_EQ(test::ReadTextFile(workspace_.Log() + "Txt_Test.txt"), expected);
  EXPECT_EQ(test::ReadTextFile(workspace_.Dumps() + "Txt_Test.txt"), expected);
}

TEST_F(DumpsTest, TextTableThatCannotBeCreatedIsNotCopiedUnlessAsked) {
  fs::create_directories(workspace_.Log() + "Txt_Blocked.txt");  // a folder in the file's place
  // The old content is a marker: it survives only if no copy replaces it.
  test::WriteTextFile(workspace_.Dumps() + "Txt_Blocked.txt", "old");
  {
    CTextTable table("Txt_Blocked.txt");
    EXPECT_FALSE(table.IsOpen());
    table.Append("x\r\n");
  }
  EXPECT_EQ(test::ReadTextFile(workspace_.Dumps() + "Txt_Blocked.txt"), "old");

  fs::create_directories(workspace_.Log() + "Txt_Forced.txt");
  { CTextTable table("Txt_Forced.txt", /*copyEvenIfNotCreated=*/true); }
  // The copy is attempted; copying a folder fails and leaves nothing behind.
  EXPECT_FALSE(fs::is_regular_file(workspace_.Dumps() + "Txt_Forced.txt"));
}

TEST(CopyFileTest, CopyOntoItselfKeepsTheFile) {
  test::TempFolder folder;
  test::WriteTextFile(folder.File("a.txt"), "content");
  // A copy that truncated its target first would empty its own source here.
  EXPECT_TRUE(platform::CopyFileReplacing(folder.File("a.txt"), folder.File("a.txt")));
  EXPECT_EQ(test::ReadTextFile(folder.File("a.txt")), "content");
}

}  // namespace
}  // namespace ulvane
