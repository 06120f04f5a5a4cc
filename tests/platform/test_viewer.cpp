/*
 * Checks how a file is handed to the external viewer by controlling PATH. One test puts a folder
 * with a fake xdg-open first, lets that script record its argument count and first argument, and
 * compares the record with the path; the other leaves just an empty folder to search. Both change
 * PATH for the whole process and put the saved text back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/viewer.h"
#include "support/test_support.h"

namespace ulvane {
namespace {

// The viewer gets the path as its one argument, never through a shell: quotes, semicolons and
// "$(...)" stay plain text.
TEST(ViewerTest, PathIsPassedAsOneArgumentWithoutAShell) {
  test::TempFolder folder;
  const std::string record = folder.File("argv.txt");
  const std::string fake = folder.File("xdg-open");
  test::WriteTextFile(fake, "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + record + "'\n");
  ::chmod(fake.c_str(), 0755);
  const char* oldPath = std::getenv("PATH");
  // Copied, because setenv may invalidate the pointer that getenv returned.
  const std::string savedPath = oldPath ? oldPath : "";
  ::setenv("PATH", (folder.Path() + ":" + savedPath).c_str(), 1);

  const std::string awkward = folder.Path() + "a b'; touch \"$(echo pwned)\".log";
  const std::intptr_t result = platform::OpenInViewer(awkward);
  ::setenv("PATH", savedPath.c_str(), 1);
  EXPECT_GT(result, 32);
  for (int i = 0; i < 2000 && !std::filesystem::exists(record); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The shell creates the record before printf fills it, so existence alone does not mean the text
  // is there.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(test::ReadTextFile(record), "1|" + awkward);
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(ViewerTest, MissingViewerIsReported) {
  const char* oldPath = std::getenv("PATH");
  const std::string savedPath = oldPath ? oldPath : "";
  test::TempFolder empty;
  ::setenv("PATH", empty.Path().c_str(), 1);
  EXPECT_LE(platform::OpenInViewer("/tmp/x.log"), 32);
  ::setenv("PATH", savedPath.c_str(), 1);
}

}  // namespace
}  // namespace ulvane
