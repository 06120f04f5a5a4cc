/*
 * Tests the steps that turn a 16-bit image into three intensity levels: histogram smoothing, then
 * a search for the bins where the cumulative count passes two thresholds. The search and the
 * smoothing are checked alone before ExtractIntensityFeatures as a whole. That call leaves bin
 * numbers in ProcessingState and returns the same levels mapped through the lookup table, so both
 * places are compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "pipeline/intensity_features.h"
#include "support/test_support.h"

namespace ulvane {
namespace {

// Passes the pixels as a single row. Both results start at -1, so a call that writes nothing is
// noticed, even for an empty image, where 0 is expected.
std::pair<int, int> Search(const std::vector<std::uint16_t>& image) {
  std::int32_t bone = -1, skin = -1;
  SimpleSearchingH2(image.data(), static_cast<int>(image.size()), 1, &bone, &skin);
  return {bone, skin};
}

// In the first case the count is 6 at bin 5, which only equals the threshold, and 7 at bin 6, so
// bin 6 is chosen.
TEST(SimpleSearchingTest, StrictThresholdsOnTheCumulativeCount) {
  // Ten pixels: thresholds 6 and 9; a sum that reaches a threshold exactly does not select.
  EXPECT_EQ(Search({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), std::make_pair(6, 9));
  // Both thresholds first exceeded in the same bin.
  EXPECT_EQ(Search({1, 1, 1, 1, 1, 9, 9, 9, 9, 9}), std::make_pair(9, 9));
  // More than 60 % at 8191 and above: both land in the top bin.
  EXPECT_EQ(Search({0, 0, 0, 8191, 9000, 60000, 65535, 8191, 8191, 8191}),
            std::make_pair(8191, 8191));
  EXPECT_EQ(Search({}), std::make_pair(0, 0));
}

TEST(SmoothHistogramTest, MovingAverageWithShorterEnds) {
  std::vector<std::int32_t> source(kFeatureHistogramBins, 0),
      destination(kFeatureHistogramBins, -1);
  // A full window spans 17 bins, so a count of 17 averages to exactly 1 wherever the window holds
  // bin 100.
  source[100] = 17;
  SmoothHistogram(source.data(), destination.data());
  for (int i = 0; i < kFeatureHistogramBins; ++i)
    EXPECT_EQ(destination[i], (i >= 92 && i <= 108) ? 1 : 0) << i;
  std::fill(source.begin(), source.end(), 0);
  source[0] = 18;
  SmoothHistogram(source.data(), destination.data());
  EXPECT_EQ(destination[0], 2);  // 18 / 9 bins
  EXPECT_EQ(destination[8], 1);  // 18 / 17, truncated
  EXPECT_EQ(destination[9], 0);
}

TEST(SmoothHistogramTest, RunningSumEqualsEachWindowAddedAfresh) {
  std::vector<std::int32_t> source(kFeatureHistogramBins), destination(kFeatureHistogramBins);
  std::uint32_t state = 12345;
  for (auto& count : source) {
    state = state * 1664525u + 1013904223u;
    // The shift keeps the value below 2^31, so the cast cannot make it negative.
    count = static_cast<std::int32_t>(state >> 1);  // large counts: the sums need 64 bits
  }
  SmoothHistogram(source.data(), destination.data());
  for (int i = 0; i < kFeatureHistogramBins; ++i) {
    const int from = std::max(0, i - 8), to = std::min(kFeatureHistogramBins - 1, i + 8);
    std::int64_t sum = 0;
    for (int j = from; j <= to; ++j) sum += source[j];
    ASSERT_EQ(destination[i], sum / (to - from + 1)) << i;
  }
}

TEST(IntensityFeaturesTest, StoresBinsAndReturnsMappedLevels) {
  test::ScopedWorkspace workspace;
  ProcessingState.SaveIntermediate = 1;
  std::vector<std::uint16_t> lut(65536);
  // Doubling separates mapped levels from bins: 6, 9 and 8191 become 12, 18 and 16382.
  for (int i = 0; i < 65536; ++i) lut[i] = static_cast<std::uint16_t>(i * 2 % 65536);
  const std::vector<std::uint16_t> image = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::int32_t bone = 0, skin = 0, background = 0;
  ExtractIntensityFeatures(image.data(), 10, 1, lut.data(), &bone, &skin, &background, 0);
  EXPECT_EQ(ProcessingState.BoneLevel, 6);
  EXPECT_EQ(ProcessingState.SkinBoundaryLevel, 9);
  EXPECT_EQ(ProcessingState.BackgroundLevel, 8191);
  EXPECT_EQ(bone, 12);
  EXPECT_EQ(skin, 18);
  EXPECT_EQ(background, 16382);
  const std::string table = test::ReadTextFile(workspace.Dumps() + "Txt_Histo.txt");
  // Bin 0 averages bins 0..8 of one pixel each: 9 / 9.
  EXPECT_EQ(table.substr(0, 5), "0\t1\r\n");
  EXPECT_NE(table.find("\r\n8191\t0\r\n12\t18\t16382\r\n"), std::string::npos);
}

TEST(IntensityFeaturesTest, NoTableWithDumpsOff) {
  test::ScopedWorkspace workspace;
  std::vector<std::uint16_t> lut(65536, 1);
  const std::vector<std::uint16_t> image(16, 100);
  std::int32_t bone = 0, skin = 0, background = 0;
  ExtractIntensityFeatures(image.data(), 4, 4, lut.data(), &bone, &skin, &background, 1);
  EXPECT_FALSE(std::filesystem::exists(workspace.Log() + "Txt_Histo.txt"));
  // The lookup table maps everything to 1, so 100 shows that the state keeps the bin.
  EXPECT_EQ(ProcessingState.BoneLevel, 100);
}

}  // namespace
}  // namespace ulvane
