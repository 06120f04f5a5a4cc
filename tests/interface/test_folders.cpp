/*
 * Checks how the configuration, log and image save folders are chosen, created and purged. The
 * setters keep their choice in state that outlasts a test, so the fixture resets it after each
 * one. Most cases build a small tree under a temporary root, call a setter and then compare the
 * getters with the disk. Folders that cannot be used lead to fallbacks based on the library's own
 * folder, which lies outside that root.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "interface/folders.h"
#include "platform/files.h"
#include "support/test_support.h"

namespace ulvane {
namespace {

namespace fs = std::filesystem;

class FoldersTest : public ::testing::Test {
 protected:
  // Without the reset, a later test would start with folders that point into a deleted temporary
  // root.
  ~FoldersTest() override { ResetFoldersForTesting(); }
  test::TempFolder root_;
};

TEST_F(FoldersTest, TrailingSeparatorAndJoin) {
  EXPECT_EQ(WithTrailingSeparator("/a/b"), "/a/b/");
  EXPECT_EQ(WithTrailingSeparator("/a/b/"), "/a/b/");
  EXPECT_EQ(WithTrailingSeparator(""), "/");
  EXPECT_EQ(JoinPath("/a/", "x.raw"), "/a/x.raw");
  EXPECT_EQ(JoinPath("/a", "x.raw"), "/ax.raw");  // no separator is inserted
}

TEST_F(FoldersTest, ExistingFoldersAreTakenAndTmpIsCreated) {
  fs::create_directories(root_.Path() + "cfg");
  fs::create_directories(root_.Path() + "logs");
  SetConfigAndLogFolders(root_.Path() + "cfg", root_.Path() + "logs");
  EXPECT_EQ(ConfigFolder(), root_.Path() + "cfg/");
  EXPECT_EQ(LogFolder(), root_.Path() + "logs/");
  // No save folder was set here: setting the log folder also moves image saving to Tmp below it
  // and creates that folder.
  EXPECT_EQ(ImageSaveFolder(), root_.Path() + "logs/Tmp/");
  EXPECT_TRUE(fs::is_directory(root_.Path() + "logs/Tmp"));
}

TEST_F(FoldersTest, MissingFoldersFallBackToTheLibraryFolder) {
  const std::string library = platform::LibraryFolder();
  ASSERT_FALSE(library.empty());
  EXPECT_EQ(library.back(), '/');
  SetConfigAndLogFolders(root_.Path() + "no-config", root_.Path() + "no-log");
  EXPECT_EQ(ConfigFolder(), library + "Config/");  // even though that folder is missing too
  EXPECT_EQ(LogFolder(), library);
  EXPECT_EQ(ImageSaveFolder(), library + "Tmp/");
  std::error_code ignored;
  // The fallback creates Tmp beside the library, where the temporary root does not clean up. The
  // error_code overload keeps a failed removal, such as a folder that is not empty, from throwing.
  fs::remove(library + "Tmp", ignored);
}

TEST_F(FoldersTest, EmptyFolderArgumentsBecomeTheRoot) {
  // The empty string gains a separator and becomes "/", which exists, so it is accepted and the
  // fallback to the library folder does not apply.
  SetConfigAndLogFolders("", root_.Path());
  EXPECT_EQ(ConfigFolder(), "/");
}

TEST_F(FoldersTest, CreateFolderTreeMakesEveryMissingLevel) {
  const std::string deep = root_.Path() + "a/b/c";
  CreateFolderTree(deep);
  EXPECT_TRUE(fs::is_directory(deep));
  CreateFolderTree(deep + "/");  // already there: nothing happens
  EXPECT_TRUE(fs::is_directory(deep));
}

TEST_F(FoldersTest, SetImageSavePathCreatesPurgesAndFallsBack) {
  const std::string dumps = root_.Path() + "x/y";
  SetImageSaveFolder(dumps);
  EXPECT_EQ(ImageSaveFolder(), dumps + "/");
  EXPECT_TRUE(fs::is_directory(dumps));

  test::WriteTextFile(dumps + "/old.raw", "1");
  // Choosing the same folder again, now with a trailing separator, still purges its raw files.
  SetImageSaveFolder(dumps + "/");
  EXPECT_FALSE(fs::exists(dumps + "/old.raw"));

  // A folder that cannot be created (its parent is a file) falls back to the library folder.
  test::WriteTextFile(root_.File("file"), "");
  SetImageSaveFolder(root_.File("file") + "/sub");
  EXPECT_EQ(ImageSaveFolder(), platform::LibraryFolder());
}

TEST_F(FoldersTest, PurgeDeletesOnlyRawFilesDirectlyInTheFolder) {
  const std::string folder = root_.Path();
  // The extension is compared without regard to case and must come last: x.RAW goes, z.raw.txt
  // stays.
  for (const char* name : {"x.RAW", "y.raw", "z.raw.txt", "keep.txt"})
    test::WriteTextFile(folder + name, "1");
  // A folder whose name ends in .raw is neither removed nor entered, so the file inside it
  // survives.
  fs::create_directories(folder + "sub.raw");
  test::WriteTextFile(folder + "sub.raw/inner.raw", "1");
  PurgeRawFiles(folder);
  EXPECT_FALSE(fs::exists(folder + "x.RAW"));
  EXPECT_FALSE(fs::exists(folder + "y.raw"));
  EXPECT_TRUE(fs::exists(folder + "z.raw.txt"));
  EXPECT_TRUE(fs::exists(folder + "keep.txt"));
  EXPECT_TRUE(fs::exists(folder + "sub.raw/inner.raw"));
}

TEST_F(FoldersTest, PurgeWithEmptyArgumentUsesImageSaveFolderAndSkipsWhenUnset) {
  ResetFoldersForTesting();
  PurgeRawFiles("");  // nothing set: nothing to purge, and no crash
  const std::string folder = root_.Path();
  test::WriteTextFile(folder + "a.raw", "1");
  // Setting the folder purges it at once, so a.raw is already gone. For that reason b.raw is
  // written afterwards, to show that the empty argument does the second purge.
  SetImageSaveFolder(folder);
  EXPECT_FALSE(fs::exists(folder + "a.raw"));
  test::WriteTextFile(folder + "b.raw", "1");
  PurgeRawFiles("");
  EXPECT_FALSE(fs::exists(folder + "b.raw"));
}

}  // namespace
}  // namespace ulvane
