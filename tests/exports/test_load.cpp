// Many calls in one process: the library keeps no memory from one image to the next.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "ulvane/Ulvane.h"

namespace {

namespace fs = std::filesystem;

// Calls ImageEnhancement a thousand times in one process and checks that resident memory hardly
// grows. The settings files are written to a temporary directory and handed to SetIniNLogPath
// before the first call. ResidentKilobytes turns the second field of /proc/self/statm, a page
// count, into kilobytes, which ties the test to Linux; its reading after call 10 is the baseline
// for the one after call 1000.
long ResidentKilobytes() {
  long pages = 0, resident = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return -1;
  if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = -1;
  std::fclose(statm);
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

TEST(LoadTest, ThousandCallsWithoutMemoryGrowth) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator keeps freed memory: resident size says nothing here";
#endif
  std::string pattern = (fs::temp_directory_path() / "ulvane-load-XXXXXX").string();
  const std::string root = ::mkdtemp(pattern.data());
  fs::create_directories(root + "/config");
  for (const char* name : {"/config/Ulvane.ini", "/config/Dovrik.ini"}) {
    // Errors only: the log's record texts are then not what grows over the calls.
    std::FILE* settings = std::fopen((root + name).c_str(), "w");
    std::fputs("[LOG_OPTIONS]\nULVANE_LEVEL=4\nUlvane_LEVEL=4\n", settings);
    std::fclose(settings);
  }
  SetIniNLogPath((root + "/config").c_str(), root.c_str());
  const int width = 96, height = 64;
  std::vector<unsigned short> image(static_cast<std::size_t>(width) * height);
  long afterTen = 0;
  for (int call = 1; call <= 1000; ++call) {
    for (std::size_t i = 0; i < image.size(); ++i)
      image[i] = static_cast<unsigned short>((i * 7919 + call) % 60000);
    unsigned short* result = ImageEnhancement(image.data(), width, height, 0, call % 3);
    ASSERT_NE(result, nullptr) << call;
    std::free(result);
    if (call == 10) afterTen = ResidentKilobytes();
  }
  const long afterThousand = ResidentKilobytes();
  std::printf("resident size: %ld kB after 10 calls, %ld kB after 1000 calls\n", afterTen,
              afterThousand);
  EXPECT_LT(afterThousand - afterTen, 4096) << "kB grown between call 10 and call 1000";
  fs::remove_all(root);
}

// "Keep Working Memory" keeps a run's large blocks resident for the next run, which then needs
// no fresh memory; a run without it gives them back.
TEST(LoadTest, KeptWorkingMemoryStaysUntilARunWithoutIt) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator keeps freed memory: resident size says nothing here";
#endif
  std::string pattern = (fs::temp_directory_path() / "ulvane-keep-XXXXXX").string();
  const std::string root = ::mkdtemp(pattern.data());
  fs::create_directories(root + "/config");
  const auto settings = [&](const char* keep) {
    std::FILE* file = std::fopen((root + "/config/Ulvane.ini").c_str(), "w");
    std::fprintf(file,
                 "[LOG_OPTIONS]\nUlvane_LEVEL=4\n[PARAMETER]\nUsing Six Layer=1\n"
                 "[MISCELLANEOUS]\nKeep Working Memory=%s\n",
                 keep);
    std::fclose(file);
  };
  SetIniNLogPath((root + "/config").c_str(), root.c_str());
  const int width = 1500, height = 1000;  // 3 MB a working image
  std::vector<unsigned short> source(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < source.size(); ++i)
    source[i] = static_cast<unsigned short>((i * 7919) % 60000);
  const auto run = [&] {
    std::vector<unsigned short> image = source;
    unsigned short* result = ImageEnhancement(image.data(), width, height, 0, 0);
    EXPECT_NE(result, nullptr);
    std::free(result);
  };
  settings("0");
  run();
  const long released = ResidentKilobytes();
  settings("1");
  run();
  const long kept = ResidentKilobytes();
  run();
  const long keptAgain = ResidentKilobytes();
  settings("0");
  run();
  const long releasedAgain = ResidentKilobytes();
  std::printf("resident size: %ld kB released, %ld kB kept, %ld kB kept again, %ld kB released\n",
              released, kept, keptAgain, releasedAgain);
  EXPECT_GT(kept - released, 5 * 3 * 1024) << "at least the five working images are kept";
  EXPECT_LT(keptAgain - kept, 4096) << "the second kept run reuses the first one's blocks";
  // The blocks go back to the C library, which may keep a few of them in its heap.
  EXPECT_LT(releasedAgain - released, (kept - released) / 2)
      << "a run without the key gives its blocks back";
  fs::remove_all(root);
}

}  // namespace
