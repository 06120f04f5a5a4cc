/*
 * Checks how a trend image is built from a source: which method the image type and its settings
 * section select, and what the Gaussian and morphological methods produce. The selector comes from
 * SelectImageType.ini, while ProcessingState carries the image type and the morphology size into
 * the calls. Destinations are prefilled with a value the trend would not give, so untouched output
 * can be told from written output. Each test opens a scoped workspace before it writes settings or
 * sets state, except the sigma check, which needs neither.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/median_steps.h"
#include "support/log_capture.h"
#include "support/phantom.h"
#include "support/test_support.h"
#include "trend/gaussian_smoothing.h"
#include "trend/trend_image.h"

namespace ulvane {
namespace {

// Builds the expected Gaussian trend on a copy through the single-buffer path, so the source stays
// usable for the call under test.
std::vector<std::uint16_t> Gaussian(std::vector<std::uint16_t> image, int w, int h, double sigma) {
  GaussianSmoothing(image.data(), w, h, sigma, false, 4);
  return image;
}

// Without a selector, types 1, 2 and 3 use methods 1, 2 and 7, and a section can override that.
// Types 10 and 20 read the section of type 4. Methods 1, 2 and 9 build no trend here: they leave
// the destination at 77 and still log success with their number.
TEST(TrendImageTest, MethodFollowsTheImageTypeSection) {
  const int w = 48, h = 32;
  const auto source = test::MakeSmoothNoisyImage(w, h, 13, 100.0, 3);
  const auto gaussian = Gaussian(source, w, h, 4.0);
  struct Case {
    int imageType;
    std::string selector;
    bool expectGaussian;
    const char* logLine;
  } cases[] = {
      {1, "", false, "method : 1"},
      {2, "", false, "method : 2"},
      {3, "", true, "method : 7"},
      {1, "[IMAGE TYPE1]\nUSE MORPHOLOGY=7\n", true, "method : 7"},
      {4, "[IMAGE TYPE4]\nUSE MORPHOLOGY=7\n", true, "method : 7"},
      {10, "[IMAGE TYPE4]\nUSE MORPHOLOGY=7\n", true, "method : 7"},
      {20, "[IMAGE TYPE4]\nUSE MORPHOLOGY=7\n", true, "method : 7"},
      {20, "[IMAGE TYPE4]\nUSE MORPHOLOGY=9\n", false, "method : 9"},
  };
  for (const auto& c : cases) {
    // A workspace for each case keeps one case's selector file from deciding the method of the
    // next.
    test::ScopedWorkspace workspace;
    workspace.Settings("SelectImageType.ini", c.selector);
    ProcessingState.ImageType = c.imageType;
    const test::LogCapture log;
    std::vector<std::uint16_t> destination(source.size(), 77);
    GetTrendImage(source.data(), destination.data(), w, h, 4);
    if (c.expectGaussian) {
      EXPECT_EQ(destination, gaussian) << c.imageType;
    } else {
      EXPECT_EQ(destination, std::vector<std::uint16_t>(source.size(), 77)) << c.imageType;
    }
    EXPECT_TRUE(
        log.Contains(std::string("Successfully processed a CUlvane::GetTrendImage() ") + c.logLine))
        << c.imageType;
  }
}

// The destination is the working image of both methods; a source that is the destination
// itself gives the trend of the source all the same.
TEST(TrendImageTest, SourceThatIsTheDestination) {
  const int w = 160, h = 120;
  const auto source = test::MakeSmoothNoisyImage(w, h, 13, 100.0, 8);
  for (const char* method : {"7", "8"}) {
    test::ScopedWorkspace workspace;
    workspace.Settings("Ulvane.ini", "[TREND_IMAGE]\nTrend Morphology Size=41\n");
    workspace.Settings("SelectImageType.ini",
                       std::string("[IMAGE TYPE4]\nUSE MORPHOLOGY=") + method + "\n");
    ProcessingState.ImageType = 4;
    std::vector<std::uint16_t> apart(source.size(), 77), inPlace = source;
    GetTrendImage(source.data(), apart.data(), w, h, 4);
    GetTrendImage(inPlace.data(), inPlace.data(), w, h, 4);
    EXPECT_EQ(inPlace, apart) << method;
    // Equality alone would also hold for a method that merely copied its source, so the trend must
    // differ from it too.
    EXPECT_NE(apart, source) << method;
  }
}

TEST(TrendImageTest, MorphologicalTrendOfAConstantImageIsThatConstant) {
  test::ScopedWorkspace workspace;
  workspace.Settings("Ulvane.ini", "[TREND_IMAGE]\nTrend Morphology Size=41\n");
  ProcessingState.ImageType = 4;
  const int w = 64, h = 40;
  const std::vector<std::uint16_t> source(w * h, 1234);
  std::vector<std::uint16_t> closed(source.size(), 0), trend(source.size(), 0);
  GetTrendImage(source.data(), trend.data(), w, h, 3);
  // GetTrendImage loads the size from the settings into ProcessingState, where it remains for the
  // direct call of the closing below.
  EXPECT_EQ(ProcessingState.TrendMorphologySize, 41);
  EXPECT_EQ(trend, source);
  MakePreTrendImageUsingMorphology(source.data(), closed.data(), w, h);
  EXPECT_EQ(closed, source);
}

TEST(TrendImageTest, MorphologicalTrendFillsNarrowDarkStructures) {
  test::ScopedWorkspace workspace;
  workspace.Settings("Ulvane.ini", "[TREND_IMAGE]\nTrend Morphology Size=41\n");
  workspace.Settings("Dovrik.ini", "[PARAMETER]\nResize ratio To make trend image=0.5\n");
  ProcessingState.ImageType = 4;
  ProcessingState.SaveIntermediate = 1;
  const int w = 96, h = 64;
  std::vector<std::uint16_t> source(w * h, 3000);
  for (int y = 20; y < 28; ++y)
    for (int x = 30; x < 38; ++x) source[y * w + x] = 100;  // a small dark spot
  std::vector<std::uint16_t> closed(source.size(), 0);
  // GetTrendImage is not called in this test, so the size it would load is set by hand before the
  // closing runs.
  ProcessingState.TrendMorphologySize = 41;
  MakePreTrendImageUsingMorphology(source.data(), closed.data(), w, h);
  // The probe lies in the middle of the 8 x 8 spot, which is much narrower than the morphology
  // size of 41. The bound of 2500 lets the filled value fall somewhat short of the surrounding
  // 3000, but not stay near 100.
  EXPECT_GT(closed[24 * w + 34], 2500);
  EXPECT_TRUE(std::filesystem::exists(workspace.Dumps() + "MorphologyTrend.raw"));
}

TEST(TrendImageTest, SigmaIsTruncated) {
  EXPECT_EQ(TruncateSigma(9.8), 9);
  EXPECT_EQ(TruncateSigma(22.9), 22);
  // Truncation goes towards zero, so -1.5 gives -1 where rounding down would give -2.
  EXPECT_EQ(TruncateSigma(-1.5), -1);
  // Converting a double outside the int range, or NaN, with a plain cast is undefined in C++.
  // These two cases fix the results instead: the largest int for 1e300 and 0 for NaN.
  EXPECT_EQ(TruncateSigma(1e300), 2147483647);
  EXPECT_EQ(TruncateSigma(std::nan("")), 0);
}

}  // namespace
}  // namespace ulvane
