// The trend windowing, merge and output mapping as EnhanceImage runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/enhancement_driver.h"
#include "pipeline/processing_state.h"
#include "support/log_capture.h"
#include "support/phantom.h"
#include "support/test_support.h"

namespace ulvane {
namespace {

// Width and height differ, so a result with the two exchanged would fail the size checks.
constexpr int kWidth = 40;
constexpr int kHeight = 24;

// Gives the position of the first matching line, or lines.size() if there is none. An absent line
// therefore sorts after every logged one: comparing with lines.size() tests for absence, and an
// order check fails when its earlier line is absent.
std::size_t IndexOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

TEST(EnhanceImageTrendSteps, ReturnsAMappedImageOfTheInputSize) {
  test::ScopedWorkspace workspace;
  // Image type 3 builds a trend; the default type 1 has none, which maps every pixel alike.
  workspace.Settings("SelectImageType.ini", "[SELECT IMAGE]\nSelect Image Type=3\n");
  std::vector<std::uint16_t> pixels = test::MakeSmoothNoisyImage(kWidth, kHeight, 13);
  test::LogCapture log;
  ImageBuffer<std::uint16_t> result = EnhanceImage(pixels.data(), kWidth, kHeight, 0);
  ASSERT_FALSE(result.Empty());
  EXPECT_EQ(result.Width(), kWidth);
  EXPECT_EQ(result.Height(), kHeight);
  const auto [low, high] = std::minmax_element(result.Data(), result.Data() + result.Size());
  // The output must fit 12 bits, and the minimum must lie below the maximum, which rules out an
  // image mapped to one flat value.
  EXPECT_LE(*high, 4095);
  EXPECT_LT(*low, *high);
  const std::vector<std::string> lines = log.Lines();
  EXPECT_LT(IndexOf(lines, "DEBUG|Successfully processed a MergeTrendNDetailImage"),
            IndexOf(lines, "DEBUG|Successfully processed a CUlvane::AdjustDynamicRange"));
  // The order check above would also pass if only the later line were absent, since its index
  // would then be lines.size(). This check closes that gap.
  EXPECT_NE(IndexOf(lines, "DEBUG|Successfully processed a CUlvane::AdjustDynamicRange"),
            lines.size());
  // Both windowings are off by default.
  EXPECT_EQ(IndexOf(lines,
                    "DEBUG|==================== Trend Linear Windowing Begin ===================="),
            lines.size());
  EXPECT_EQ(
      IndexOf(lines, "DEBUG|======================== Trend Sigmoid Begin ========================"),
      lines.size());
}

// The switches are compared with 1, not with nonzero: a value of 2 leaves both steps off. With
// both at 1, the log positions show the order linear windowing, sigmoid, merge, output mapping.
TEST(EnhanceImageTrendSteps, OnlyOneSwitchesAWindowingOnAndLinearRunsFirst) {
  test::ScopedWorkspace workspace;
  std::vector<std::uint16_t> pixels = test::MakeSmoothNoisyImage(kWidth, kHeight, 13);
  const std::string linearBegin =
      "DEBUG|==================== Trend Linear Windowing Begin ====================";
  const std::string sigmoidBegin =
      "DEBUG|======================== Trend Sigmoid Begin ========================";
  {
    workspace.Settings("Ulvane.ini",
                       "[TREND_IMAGE]\nDo Apply Linear Windowing to Trend=2\n"
                       "Do Apply Sigmoid Windowing to Trend=2\n");
    // Each block has its own capture, so lines from one run cannot satisfy or spoil the checks of
    // the other.
    test::LogCapture log;
    EXPECT_FALSE(EnhanceImage(pixels.data(), kWidth, kHeight, 0).Empty());
    const std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(IndexOf(lines, linearBegin), lines.size());
    EXPECT_EQ(IndexOf(lines, sigmoidBegin), lines.size());
  }
  {
    // Adjust Enhanced Trend must be on as well. The linear step is entered without it, but then
    // logs a bypass instead of the success line searched for below.
    workspace.Settings("Ulvane.ini",
                       "[TREND_IMAGE]\nDo Apply Linear Windowing to Trend=1\n"
                       "Do Apply Sigmoid Windowing to Trend=1\nAdjust Enhanced Trend=1\n");
    test::LogCapture log;
    ImageBuffer<std::uint16_t> result = EnhanceImage(pixels.data(), kWidth, kHeight, 0);
    ASSERT_FALSE(result.Empty());
    const std::vector<std::string> lines = log.Lines();
    const std::size_t linear =
        IndexOf(lines, "DEBUG|Successfully processed a CUlvane::EnhancedTrendWindowing");
    const std::size_t sigmoid = IndexOf(lines, sigmoidBegin);
    const std::size_t merge =
        IndexOf(lines, "DEBUG|Successfully processed a MergeTrendNDetailImage");
    const std::size_t adjust =
        IndexOf(lines, "DEBUG|Successfully processed a CUlvane::AdjustDynamicRange");
    EXPECT_LT(linear, sigmoid);
    EXPECT_LT(sigmoid, merge);
    EXPECT_LT(merge, adjust);
    // This ends the chain of order checks. An absent line would have the index lines.size(), so
    // the strict order up to here also proves that all four lines were logged.
    EXPECT_LT(adjust, lines.size());
    // The sigmoid step leaves the levels in its own output scale (300 .. 3896).
    EXPECT_GE(ProcessingState.BoneLevel, 300);
    // The upper limit is strict because the default sigmoid table stops one step short of x = 3,
    // so even its last entry lies below 3896.
    EXPECT_LT(ProcessingState.BoneLevel, 3896);
  }
}

}  // namespace
}  // namespace ulvane
