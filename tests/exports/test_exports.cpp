// The exported C interface, called through libUlvane.so exactly as a host calls it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ulvane/Ulvane.h"

namespace {

namespace fs = std::filesystem;

// A missing file reads as an empty string, which lets LogContains keep polling a log that has not
// been written yet.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Gives each test its own folder tree, with settings and logs apart. GoogleTest builds a new
// fixture per test, but what the library remembers, such as its open log file, belongs to the
// process and is not reset here.
class ExportsTest : public ::testing::Test {
 protected:
  ExportsTest() {
    std::string pattern = (fs::temp_directory_path() / "ulvane-export-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    fs::create_directories(Config());
    fs::create_directories(Logs());
  }
  // Runs even when an ASSERT ends the test early, so the folders do not pile up.
  ~ExportsTest() override { fs::remove_all(root_); }
  std::string Config() const { return root_ + "/config/"; }
  std::string Logs() const { return root_ + "/logs/"; }
  // The library makes this folder under the log folder when SetIniNLogPath is called; the fixture
  // does not.
  std::string Dumps() const { return Logs() + "Tmp/"; }
  // Log lines are written by a background thread; wait until a text shows up.
  bool LogContains(const std::string& text) {
    char name[4096];
    GetLogFileName(name);
    // Gives up after 2000 tries with a 1 ms pause, so a text that never comes costs at least two
    // seconds.
    for (int i = 0; i < 2000; ++i) {
      if (ReadFile(name).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  std::string root_;
};

// A fixed seed makes the noise repeatable between runs, and the values span the full 16-bit range.
std::vector<unsigned short> Image(int width, int height, unsigned seed = 3) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> value(0, 65535);
  std::vector<unsigned short> image(static_cast<std::size_t>(width) * height);
  for (auto& v : image) v = static_cast<unsigned short>(value(random));
  return image;
}

// The panoramic pre-corrections: divide by 8, invert between the extremes (clamped to 32767),
// add 1000.
std::vector<unsigned short> PreCorrected(std::vector<unsigned short> image) {
  for (auto& v : image) v = static_cast<unsigned short>(v / 8);
  const auto [low, high] = std::minmax_element(image.begin(), image.end());
  // low and high point into the image itself, so their sum must be taken before the next loop
  // overwrites the pixels. The image must not be empty. For example, 80, 800 and 8000 become 10,
  // 100 and 1000, the sum is 1010, and the results are 2000, 1910 and 1010.
  const int sum = *low + *high;
  for (auto& v : image) v = static_cast<unsigned short>(std::clamp(sum - v, 0, 32767));
  for (auto& v : image) v = static_cast<unsigned short>(std::min(v + 1000, 65535));
  return image;
}

// Holds only while nothing in the same process has opened a log, because the library keeps the
// first one. The buffer starts with text to show that the call writes an empty name instead of
// leaving it alone.
TEST_F(ExportsTest, LogFileNameIsEmptyUntilALogIsOpened) {
  char name[4096] = "junk";
  GetLogFileName(name);
  EXPECT_STREQ(name, "");
  SetIniNLogPath(Config().c_str(), Logs().c_str());
  GetLogFileName(name);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(std::string(name).rfind(Logs() + "Ulvane_", 0), 0u) << name;
  GetLogFileName(nullptr);  // ignored
}

TEST_F(ExportsTest, PanoramicModePreCorrectsTheHostBufferInPlace) {
  SetIniNLogPath(Config().c_str(), Logs().c_str());
  SetRawImageFilePath("");
  const int width = 37, height = 23;
  auto image = Image(width, height);
  // Must be computed before the call, which overwrites the buffer.
  const auto expected = PreCorrected(image);
  unsigned short* result = ImageEnhancement(image.data(), width, height, 0, 0);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(image, expected);
  std::free(result);
  EXPECT_TRUE(LogContains("Processing File: EMPTY"));
  // is_empty throws if the folder does not exist, so this line also proves that the folder was
  // made.
  EXPECT_TRUE(fs::is_empty(Dumps()));  // SaveIntermediate off: no dump
}

TEST_F(ExportsTest, OtherModesOnlyReadTheHostBuffer) {
  SetIniNLogPath(Config().c_str(), Logs().c_str());
  for (int mode : {1, 2, 3, -4}) {
    auto image = Image(16, 9, static_cast<unsigned>(mode + 10));
    const auto original = image;
    unsigned short* result = ImageEnhancement(image.data(), 16, 9, 0, mode);
    ASSERT_NE(result, nullptr) << mode;
    EXPECT_EQ(image, original) << mode;
    std::free(result);
  }
}

TEST_F(ExportsTest, DumpsHoldTheInputAndTheResultBeforeTheFinalInversion) {
  WriteFile(Config() + "Ulvane.ini", "[MISCELLANEOUS]\nSAVE INTERMEDIATE IMAGE=1\n");
  SetIniNLogPath(Config().c_str(), Logs().c_str());
  SetRawImageFilePath("patient %s %d.raw");  // host text is never a format
  fs::create_directories(Dumps());
  // A leftover from an earlier run, which the new run must clear away.
  WriteFile(Dumps() + "stale.raw", "old");
  const int width = 31, height = 17;
  auto image = Image(width, height, 9);
  // Copied before the call, because mode 0 changes the buffer; the first dump must hold the pixels
  // as the host passed them.
  const std::string input(reinterpret_cast<const char*>(image.data()), image.size() * 2);
  unsigned short* result = ImageEnhancement(image.data(), width, height, 0, 0);
  ASSERT_NE(result, nullptr);
  EXPECT_FALSE(fs::exists(Dumps() + "stale.raw"));
  EXPECT_EQ(ReadFile(Dumps() + "Original Image.raw"), input);
  const std::string enhanced = ReadFile(Dumps() + "Enhanced Image.raw");
  ASSERT_EQ(enhanced.size(), image.size() * 2);
  // The host receives the dumped result inverted between its own extremes.
  std::vector<unsigned short> beforeInversion(image.size());
  std::memcpy(beforeInversion.data(), enhanced.data(), enhanced.size());
  const auto [low, high] = std::minmax_element(beforeInversion.begin(), beforeInversion.end());
  for (std::size_t i = 0; i < image.size(); ++i) {
    // The sum is computed as int, so it cannot wrap at 16 bits. With extremes 10000 and 50000, a
    // pixel of 10000 would invert to 50000 and is limited to 32767.
    ASSERT_EQ(result[i], std::clamp(*low + *high - beforeInversion[i], 0, 32767)) << i;
  }
  std::free(result);
  EXPECT_TRUE(fs::exists(Dumps() + "Ulvane(Only valid processing log is a last log).log"));
  EXPECT_TRUE(LogContains("Processing File: patient %s %d.raw"));
}

TEST_F(ExportsTest, BadInputReturnsNullWithAnErrorLine) {
  SetIniNLogPath(Config().c_str(), Logs().c_str());
  unsigned short pixel = 1;
  EXPECT_EQ(ImageEnhancement(nullptr, 4, 4, 0, 0), nullptr);
  EXPECT_EQ(ImageEnhancement(&pixel, 0, 1, 0, 0), nullptr);
  EXPECT_EQ(ImageEnhancement(&pixel, 1, -1, 0, 1), nullptr);
  // The product is 4 x 10^18 samples, far beyond 32 bits, and has to be refused before any pixel
  // beyond the single one here is read.
  EXPECT_EQ(ImageEnhancement(&pixel, 2000000000, 2000000000, 0, 1), nullptr);
  EXPECT_EQ(pixel, 1);
  EXPECT_TRUE(LogContains("ERROR     CUlvane::ImageEnhancement: invalid image"));
}

TEST_F(ExportsTest, AutoWindowingWithNullOutputsWritesNothing) {
  SetIniNLogPath(Config().c_str(), Logs().c_str());
  const unsigned short image[] = {100, 5000};
  int level = -1, width = -1;
  // One null output is enough to stop the call: the other one must keep its -1.
  AutoWindowing(image, 2, 1, nullptr, &width, 65535, 0);
  AutoWindowing(image, 2, 1, &level, nullptr, 65535, 0);
  EXPECT_EQ(level, -1);
  EXPECT_EQ(width, -1);
  AutoWindowing(image, 2, 1, &level, &width, 65535, 0);
  // These are the values without offsets; the concurrent test sets offsets of 100 and 7 and gets
  // 4195 and 8199 for the same two pixels.
  EXPECT_EQ(level, 4095);
  EXPECT_EQ(width, 8192);
  AutoWindowing(nullptr, 2, 1, &level, &width, 65535, 0);
  EXPECT_EQ(level, 2047);
}

// The log file stays where it was first opened, while the dump folder follows the new log path.
TEST_F(ExportsTest, ASecondSetIniNLogPathKeepsTheFirstLogFile) {
  SetIniNLogPath(Config().c_str(), Logs().c_str());
  char first[4096];
  GetLogFileName(first);
  const std::string otherLogs = root_ + "/other/";
  fs::create_directories(otherLogs);
  SetIniNLogPath(Config().c_str(), otherLogs.c_str());
  char second[4096];
  GetLogFileName(second);
  EXPECT_STREQ(first, second);
  EXPECT_TRUE(fs::is_directory(otherLogs + "Tmp"));
}

}  // namespace
