/*
 * Runs the three-band split into trend and detail on small images and compares it with the same
 * result assembled from the median, Gaussian and amplification steps. ThreeBandRun does all the
 * work in its constructor, so the settings files and the global ProcessingState.ImageType have to
 * be in place before one is built. The tests then read its buffers, using its own lookup table to
 * convert expected samples to the log scale.
 */
#include <gtest/gtest.h>

#include <vector>

#include "pipeline/detail_layers.h"
#include "pipeline/log_scale.h"
#include "pipeline/median_steps.h"
#include "pipeline/trend_detail_extraction.h"
#include "support/phantom.h"
#include "support/test_support.h"
#include "trend/gaussian_smoothing.h"

namespace ulvane {
namespace {

// The member order is significant: work takes over the image first, and the other buffers are
// sized from work.size(), since the moved-from argument can no longer supply the size.
struct ThreeBandRun {
  ThreeBandRun(std::vector<std::uint16_t> image, int w, int h)
      : width(w),
        height(h),
        work(std::move(image)),
        trendLog(work.size()),
        trendRaw(work.size()),
        detailSum(work.size()),
        lut(kLogLutSize),
        logImage(work.size()) {
    // The table has to be filled before the extraction, which receives it to bring samples to the
    // log scale.
    BuildLogLut(lut.data(), work.data(), logImage.data(), w, h, 0);
    ExtractTrendDetailImage(work.data(), trendLog.data(), trendRaw.data(), detailSum.data(),
                            lut.data(), w, h, 0);
  }
  int width, height;
  std::vector<std::uint16_t> work, trendLog, trendRaw;
  std::vector<std::int16_t> detailSum;
  std::vector<std::uint16_t> lut, logImage;
};

// Median first, then Gaussian: the two do not commute, so swapping them would change the expected
// trend.
std::vector<std::uint16_t> ExpectedTrend(const std::vector<std::uint16_t>& work, int w, int h,
                                         double sigma) {
  std::vector<std::uint16_t> filtered(work.size());
  MedianFilterInner5x5(work.data(), filtered.data(), w, h);
  GaussianSmoothing(filtered.data(), w, h, sigma, false, 4);
  return filtered;
}

TEST(ThreeBandTest, DefaultSigmasLeaveOnlyTheTrendBand) {
  test::ScopedWorkspace workspace;
  ProcessingState.ImageType = 3;  // Gaussian trend
  const int w = 33, h = 21;
  const ThreeBandRun run(test::MakeSmoothNoisyImage(w, h, 13, 300.0, 2), w, h);
  const auto trend = ExpectedTrend(run.work, w, h, 1.0);
  std::vector<std::uint16_t> g1 = run.work;
  GaussianSmoothing(g1.data(), w, h, 1.0, false, 4);
  EXPECT_EQ(run.trendRaw, trend);
  for (std::size_t i = 0; i < trend.size(); ++i) {
    ASSERT_EQ(run.trendLog[i], run.lut[trend[i]]);
    // One term is enough because the default sigmas make the other bands cancel. What remains is
    // the difference between the plain and the median-filtered smoothing, both at sigma 1, taken
    // after the table lookup and amplified with slope 20.
    ASSERT_EQ(run.detailSum[i],
              AmplifySample(static_cast<std::int16_t>(run.lut[g1[i]] - run.lut[trend[i]]), 20))
        << i;
  }
}

// The sigmas differ, so the bands are not cancelled by equal smoothing; the zero must come from
// the flat image itself.
TEST(ThreeBandTest, ConstantImageHasNoDetail) {
  test::ScopedWorkspace workspace;
  workspace.Settings(
      "Ulvane.ini",
      "[PARAMETER]\nSigma Layer 1=1.0\nSigma Layer 2=2.0\nSigma Layer 3=4.0\nSigma Layer 5=6.0\n");
  ProcessingState.ImageType = 3;
  const int w = 20, h = 20;
  const ThreeBandRun run(std::vector<std::uint16_t>(w * h, 2500), w, h);
  for (std::int16_t d : run.detailSum) ASSERT_EQ(d, 0);
}

TEST(ThreeBandTest, SlopesComeFromImageType3WhateverTheType) {
  const int w = 30, h = 18;
  const auto image = test::MakeSmoothNoisyImage(w, h, 13, 300.0, 5);
  // Unequal sigmas keep the bands from cancelling, so that a wrong slope would alter the sum. Both
  // selector sections carry the same USE MORPHOLOGY value, leaving the slopes as the only
  // difference between them.
  const std::string settings = "[PARAMETER]\nSigma Layer 2=2.0\nSigma Layer 3=3.0\n";
  std::vector<std::int16_t> results[2];
  const char* selectors[] = {
      "[IMAGE TYPE3]\nUSE MORPHOLOGY=7\nLayer_2_slope=40\nLayer_3_slope=12\nLayer_6_slope=8\n",
      "[IMAGE TYPE3]\nUSE MORPHOLOGY=7\nLayer_2_slope=40\nLayer_3_slope=12\nLayer_6_slope=8\n"
      "[IMAGE TYPE1]\nUSE MORPHOLOGY=7\nLayer_2_slope=1\nLayer_3_slope=1\nLayer_6_slope=1\n"};
  const int types[] = {3, 1};
  for (int k = 0; k < 2; ++k) {
    test::ScopedWorkspace workspace;
    workspace.Settings("Ulvane.ini", settings);
    workspace.Settings("SelectImageType.ini", selectors[k]);
    ProcessingState.ImageType = types[k];
    results[k] = ThreeBandRun(image, w, h).detailSum;
  }
  EXPECT_EQ(results[0], results[1]);
}

// A sigma of 3.9 must give exactly the trend of 3.0, neither 3.9 nor a rounded 4.0.
TEST(ThreeBandTest, TrendSigmaIsTruncated) {
  test::ScopedWorkspace workspace;
  workspace.Settings("Ulvane.ini", "[PARAMETER]\nSigma Layer 6=3.9\n");
  ProcessingState.ImageType = 3;
  const int w = 40, h = 26;
  const ThreeBandRun run(test::MakeSmoothNoisyImage(w, h, 13, 300.0, 7), w, h);
  EXPECT_EQ(run.trendRaw, ExpectedTrend(run.work, w, h, 3.0));
}

}  // namespace
}  // namespace ulvane
