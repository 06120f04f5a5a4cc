// A whole run with dumps on, through the exported interface: every dump of the path exists
// with its size, and the detail sum is the sum of the dumped bands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ulvane/Ulvane.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads the samples as signed because detail bands can be negative. A missing file gives an empty
// vector, which the size check in the test then reports; an odd last byte is dropped.
std::vector<std::int16_t> Samples(const std::string& path) {
  const std::string bytes = ReadFile(path);
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// One settings combination and the files it must leave in the dump folder. The bands and their sum
// are listed among the image dumps too, so their existence and size are checked before they are
// added up.
struct DumpCase {
  const char* name;
  const char* mainSettings;
  const char* selector;
  std::vector<const char*> imageDumps;  // 2 bytes a sample
  std::vector<const char*> floatDumps;  // 4 bytes a sample
  std::vector<const char*> bands;       // summed into `sum`
  const char* sum;
};

TEST(DumpsEndToEndTest, EveryDumpOfThePathWithItsSize) {
  // The selector texts set only the image type, so the trend method comes from the defaults in
  // TrendMethodFor: type 4 takes the closing and leaves two trend dumps, type 3 takes the Gaussian
  // and leaves one.
  const DumpCase cases[] = {
      {"six layers, morphological trend",
       "[PARAMETER]\nUsing Six Layer=1\n[MISCELLANEOUS]\nSAVE INTERMEDIATE IMAGE=1\n",
       "[SELECT IMAGE]\nSelect Image Type=4\n",
       {"Original Image.raw",  "Preprocessed Image[Log].raw",
        "Layer 1.raw",         "Layer 2.raw",
        "Layer 3.raw",         "Layer 4.raw",
        "Layer 5.raw",         "Layer 6_org.raw",
        "Layer 6_log.raw",     "Diff_Layer 1.raw",
        "Diff_Layer 2.raw",    "Diff_Layer 3.raw",
        "Diff_Layer 4.raw",    "Diff_Layer 5.raw",
        "Diff_Layer 6.raw",    "Diff_Sum.raw",
        "MorphologyTrend.raw", "Morph_GaussianTrend.raw",
        "Trend Image.raw",     "Transformed_Signed.raw",
        "Enhanced Image.raw"},
       {"MappedBkgnd_double.raw", "Transformed-1.raw", "Transformed-2.raw",
        "Enhanced_Diff_Sum.raw"},
       {"Diff_Layer 1.raw", "Diff_Layer 2.raw", "Diff_Layer 3.raw", "Diff_Layer 4.raw",
        "Diff_Layer 5.raw", "Diff_Layer 6.raw"},
       "Diff_Sum.raw"},
      {"three bands, Gaussian trend",
       "[PARAMETER]\nUsing Six Layer=0\nSigma Layer 2=2.0\nSigma Layer 3=3.0\nSigma Layer "
       "5=5.0\nSigma Layer 6=9.0\n"
       "[MISCELLANEOUS]\nSAVE INTERMEDIATE IMAGE=1\n",
       "[SELECT IMAGE]\nSelect Image Type=3\n",
       {"Original Image.raw", "Preprocessed Image[Log].raw", "GaussianTrend.raw",
        "Detail_Layer1.raw", "Detail_Layer2.raw", "Detail_Layer3.raw", "Detail_Image.raw",
        "Trend Image.raw", "Transformed_Signed.raw", "Enhanced Image.raw"},
       {"MappedBkgnd_double.raw", "Transformed-1.raw", "Transformed-2.raw",
        "Enhanced_Diff_Sum.raw"},
       {"Detail_Layer1.raw", "Detail_Layer2.raw", "Detail_Layer3.raw"},
       "Detail_Image.raw"},
  };
  const int width = 97, height = 61;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pattern = (fs::temp_directory_path() / "ulvane-dumps-XXXXXX").string();
    // mkdtemp writes the unique name over the X characters, so it needs a modifiable string.
    const std::string root = ::mkdtemp(pattern.data());
    fs::create_directories(root + "/config");
    // The temporary stream is closed at the end of the statement, so the settings are on disk
    // before SetIniNLogPath is called.
    std::ofstream(root + "/config/Ulvane.ini") << c.mainSettings;
    std::ofstream(root + "/config/SelectImageType.ini") << c.selector;
    SetIniNLogPath((root + "/config").c_str(), root.c_str());
    const std::string dumps = root + "/dumps/";
    // The test does not create this folder itself; the library has to. The call follows
    // SetIniNLogPath, which sets up a dump folder of its own under the log folder.
    SetImageSavePath(dumps.c_str());
    std::vector<unsigned short> image(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // The ramp feeds the trend and the modulo pattern the detail bands. The largest value
        // possible is 20000 + 28800 + 9000 + 640 = 58440, so the cast never wraps.
        image[y * width + x] =
            static_cast<unsigned short>(20000 + 300 * x + 150 * y + ((x * 7 + y * 13) % 17) * 40);
      }
    }
    unsigned short* result = ImageEnhancement(image.data(), width, height, 0, 0);
    ASSERT_NE(result, nullptr);
    std::free(result);
    const auto samples = static_cast<std::uintmax_t>(width) * height;
    // For 97 x 61 = 5917 samples, an image dump has 11834 bytes and a float dump 23668.
    for (const char* name : c.imageDumps) {
      ASSERT_TRUE(fs::exists(dumps + name)) << name;
      EXPECT_EQ(fs::file_size(dumps + name), samples * 2) << name;
    }
    for (const char* name : c.floatDumps) {
      ASSERT_TRUE(fs::exists(dumps + name)) << name;
      EXPECT_EQ(fs::file_size(dumps + name), samples * 4) << name;
    }
    // The expected sum wraps at 16 bits after each band, like the sample type of the dump: 30000 +
    // 10000 gives -25536. Wrapped additions give the same total in whatever order the bands are
    // taken.
    std::vector<std::int16_t> total(samples, 0);
    for (const char* band : c.bands) {
      const auto values = Samples(dumps + band);
      ASSERT_EQ(values.size(), samples) << band;
      for (std::size_t i = 0; i < values.size(); ++i)
        total[i] = static_cast<std::int16_t>(total[i] + values[i]);
    }
    EXPECT_EQ(Samples(dumps + c.sum), total);
    fs::remove_all(root);
  }
}

}  // namespace
