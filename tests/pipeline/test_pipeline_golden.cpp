// The whole pipeline against checksums recorded from the straightforward implementation: any
// change to a result of these settings must be deliberate and show up in this file's diff.
// The image is small but larger than every median window of the six layers (radius 30). Each
// case runs twice: dumps off (the result), and dumps on (the result again and every dumped
// image, which pins the layers that equal slopes would make cancel out in the result).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/enhancement_driver.h"
#include "platform/memory.h"
#include "support/phantom.h"
#include "support/test_support.h"

namespace ulvane {
namespace {

// The phantom is built from these sizes, so changing either one invalidates the recorded
// checksums.
constexpr int kWidth = 203;
constexpr int kHeight = 157;

// One run of the pipeline: the settings to write, the image type and mode to run with, and the
// checksums of the result and of the dumped images.
struct GoldenCase {
  const char* name;
  const char* mainSettings;     // "Ulvane.ini" (mode 0) or "Dovrik.ini"
  const char* selectorSection;  // extra lines of the image type's section
  int imageType;
  int mode;
  std::uint64_t resultHash;
  std::uint64_t dumpsHash;
};

// The recorded checksums hold for exactly this start value, multiplier and order of xor before
// multiplication. The product wraps modulo 2^64, which is well defined for unsigned integers.
// Pixels are hashed as stored in memory, so the byte order of the machine counts too.
std::uint64_t Fnv1a(const void* data, std::size_t bytes) {
  std::uint64_t hash = 1469598103934665603ull;
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < bytes; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
  return hash;
}

const char* const kUnevenSlopes =
    "Layer_3_slope=20\nLayer_4_slope=28\nLayer_5_slope=36\nLayer_6_slope=12\n";

// The result alone cannot tell some settings apart: SixLayerGaussianTrend and SixLayerDirectMerge
// record the same result checksum, and just their dump checksums differ. Names become part of the
// test names, so they must be unique and made of letters, digits and underscores.
const GoldenCase kCases[] = {
    {"SixLayerMorphologicalTrend", "[PARAMETER]\nUsing Six Layer=1\n", kUnevenSlopes, 4, 0,
     9510295342597027734ull, 17326615957033321679ull},
    {"SixLayerGaussianTrend", "[PARAMETER]\nUsing Six Layer=1\n", kUnevenSlopes, 1, 0,
     6042804923578486029ull, 7101796585907361595ull},
    {"SixLayerDefaultSlopes", "[PARAMETER]\nUsing Six Layer=1\n", "", 4, 0, 17363168274394488268ull,
     4857316361370891670ull},
    {"SixLayerThreadedFilters",
     "[PARAMETER]\nUsing Six Layer=1\nThreading=1\nThreading Gaussian=1\nThreading XY Block "
     "Cnt=3\n",
     kUnevenSlopes, 2, 0, 16252548670670716670ull, 17690254082850578539ull},
    {"SixLayerMedianTrendDivisionAndAdjustments",
     "[PARAMETER]\nUsing Six Layer=1\nDo divide by dilation images on each layer=1\nUsing SIMD=1\n"
     "Diff Layer2 Adjust=5\nDiff Layer3 Adjust=-40\nDiff Layer6 Adjust=-40\n",
     kUnevenSlopes, 3, 0, 5477832319911924793ull, 2371708339791356272ull},
    {"ThreeBand", "[PARAMETER]\nUsing Six Layer=0\n", "", 4, 0, 9188705288044927843ull,
     11513249187890502306ull},
    {"SixLayerBothWindowingsDivideByRawTrend",
     "[PARAMETER]\nUsing Six Layer=1\nDivide Enhanced Detail by Enhanced Trend=3\n"
     "[TREND_IMAGE]\nDo Apply Linear Windowing to Trend=1\nDo Apply Sigmoid Windowing to Trend=1\n",
     kUnevenSlopes, 4, 0, 12279398209611096864ull, 11975430258868548910ull},
    {"SixLayerLayer5MedianWiderThanLayer4", "[PARAMETER]\nUsing Six Layer=1\nMedian Layer 5=35\n",
     kUnevenSlopes, 4, 0, 686766676875662918ull, 18438577927973188544ull},
    {"SixLayerGaussianLayer4", "[PARAMETER]\nUsing Six Layer=1\nGaussian Smoothing Layer 4=1\n",
     kUnevenSlopes, 4, 0, 15144770309876005967ull, 15825614208717588341ull},
    {"SixLayerDirectMerge", "[PARAMETER]\nUsing Six Layer=1\nCompensation Trend Enhance Curve=0\n",
     kUnevenSlopes, 1, 0, 6042804923578486029ull, 12586563032128558862ull},
    {"Cephalometric", "[PARAMETER]\nUsing Six Layer=1\n", kUnevenSlopes, 4, 1,
     448780008494323680ull, 7216483809363444591ull},
};

class PipelineGoldenTest : public ::testing::TestWithParam<GoldenCase> {};

// Writes the settings, runs the pipeline on the phantom and returns the checksum of the result.
// The settings must be written before the call, and the dumps flag is the one thing that differs
// between the two runs of a case.
std::uint64_t RunCase(const GoldenCase& c, const test::ScopedWorkspace& workspace, bool dumps) {
  // mainSettings may end inside any section, so the flag needs its own section header, and
  // mainSettings must end with a newline for that header to start a line.
  const std::string settings = std::string(c.mainSettings) +
                               "[MISCELLANEOUS]\nSAVE INTERMEDIATE IMAGE=" + (dumps ? "1" : "0") +
                               "\n";
  workspace.Settings(c.mode == 0 ? "Ulvane.ini" : "Dovrik.ini", settings);
  // In mode 1 the extra lines go into the section of type 10, whatever type is selected: the
  // Cephalometric case selects 4 but fills IMAGE TYPE10.
  const std::string type = std::to_string(c.mode == 1 ? 10 : c.imageType);
  workspace.Settings("SelectImageType.ini",
                     "[SELECT IMAGE]\nSelect Image Type=" + std::to_string(c.imageType) +
                         "\n[IMAGE TYPE" + type + "]\n" + c.selectorSection);
  // The image is built anew for each run, so the second run gets the same input even if the
  // pipeline writes into its buffer.
  std::vector<std::uint16_t> pixels = test::MakePanoramicPhantom(kWidth, kHeight, 13);
  // The caller owns the returned buffer and must release it with std::free, not delete.
  std::unique_ptr<std::uint16_t, decltype(&std::free)> result(
      RunImageEnhancement(pixels.data(), kWidth, kHeight, 0, c.mode), &std::free);
  // No recorded checksum is 0, so a run without a result fails the comparison instead of reading
  // through a null pointer.
  if (result == nullptr) return 0;
  return Fnv1a(result.get(), sizeof(std::uint16_t) * kWidth * kHeight);
}

// Every dumped image, in name order, into one checksum.
std::uint64_t DumpsHash(const std::string& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // Text tables in the folder do not enter the checksum.
    if (entry.path().extension() == ".raw") files.push_back(entry.path());
  }
  // A directory iterator gives no guaranteed order, and the checksum depends on it.
  std::sort(files.begin(), files.end());
  std::string all;
  // The file name goes in along with the contents, so a renamed, missing or additional image
  // changes the checksum as well.
  for (const auto& file : files)
    all += file.filename().string() + test::ReadTextFile(file.string());
  return Fnv1a(all.data(), all.size());
}

TEST_P(PipelineGoldenTest, ResultAndDumpsMatchRecordedChecksums) {
  const GoldenCase& c = GetParam();
  test::ScopedWorkspace workspace;
  EXPECT_EQ(RunCase(c, workspace, false), c.resultHash) << c.name;
  // This run has to come before DumpsHash, since it writes the images that are hashed there.
  EXPECT_EQ(RunCase(c, workspace, true), c.resultHash) << c.name;
  EXPECT_EQ(DumpsHash(workspace.Dumps()), c.dumpsHash) << c.name;
}

std::string CaseName(const ::testing::TestParamInfo<GoldenCase>& info) {
  return std::string(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(Settings, PipelineGoldenTest, ::testing::ValuesIn(kCases), CaseName);

// An image large enough for the whole-image passes to split over the workers and for the large
// buffers to be reused within a run, on the 16-bit host buffer of the panoramic mode (the
// phantom shifted left 3 bits, as the tool hands it over). Checksums recorded from the
// single-threaded implementation without buffer reuse. Each case runs with the working memory
// given back, then kept twice (the second run reuses the first one's blocks), then given back.
TEST(PipelineGoldenLargeTest, ResultsDoNotDependOnReusedOrKeptMemory) {
  constexpr int w = 1201, h = 907;
  struct Case {
    const char* name;
    const char* settings;
    const char* imageType;
    std::uint64_t hash;
  } cases[] = {
      {"SixLayerType4", "[PARAMETER]\r\nUsing Six Layer=1\r\n", "4", 0xd2577500f7d2138full},
      {"SixLayerType1", "[PARAMETER]\r\nUsing Six Layer=1\r\n", "1", 0xb749c70c102e8247ull},
      {"ThreeBand", "[PARAMETER]\r\nUsing Six Layer=0\r\n", "4", 0xf29c5ad611c96b4aull},
      {"DivisionWindowingsCompensationCurve",
       "[PARAMETER]\r\nUsing Six Layer=0\r\nDo divide by dilation images on each layer=1\r\n"
       "Using Six Layer=1\r\nCompensation Trend Enhance Curve=1\r\n[TREND_IMAGE]\r\n"
       "Do Apply Linear Windowing to Trend=1\r\nAdjust Enhanced Trend=1\r\n"
       "Do Apply Sigmoid Windowing to Trend=1\r\n",
       "4", 0xbf99b8ad1c4c851cull},
  };
  std::vector<std::uint16_t> input = test::MakePanoramicPhantom(w, h, 13);
  for (auto& v : input) v = static_cast<std::uint16_t>(v << 3);
  for (const Case& c : cases) {
    test::ScopedWorkspace workspace;
    workspace.Settings("SelectImageType.ini",
                       std::string("[SELECT IMAGE]\r\nSelect Image Type=") + c.imageType + "\r\n");
    for (const char* keep : {"0", "1", "1", "0"}) {
      workspace.Settings(
          "Ulvane.ini",
          std::string(c.settings) + "[MISCELLANEOUS]\r\nKeep Working Memory=" + keep + "\r\n");
      std::vector<std::uint16_t> pixels = input;
      std::unique_ptr<std::uint16_t, decltype(&std::free)> result(
          RunImageEnhancement(pixels.data(), w, h, 0, 0), &std::free);
      ASSERT_NE(result, nullptr) << c.name;
      EXPECT_EQ(Fnv1a(result.get(), sizeof(std::uint16_t) * w * h), c.hash)
          << c.name << " keep " << keep;
      EXPECT_EQ(platform::ScratchReuse::KeptBytes() > 0, keep[0] == '1') << c.name;
    }
  }
}

}  // namespace
}  // namespace ulvane
