#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/processing_state.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "trend/background_widening.h"

namespace ulvane {
namespace {

// The power curve written out plainly: (i / n)^p x endY + 0.5, truncated, until it reaches endY.
std::vector<int> ReferenceCurve(int endY, int count, float coefficient) {
  const int n = std::min(count, endY);
  const float p = 1.0f + std::max(coefficient / 251.0f, 0.0f);
  std::vector<int> curve(static_cast<std::size_t>(endY) + 1, endY);
  for (int i = 0; i < n; ++i) {
    const double v = std::pow(static_cast<double>(i) / n, static_cast<double>(p)) * endY + 0.5;
    if (v >= endY) break;
    curve[static_cast<std::size_t>(i)] = static_cast<int>(v);
  }
  return curve;
}

struct Widening {
  std::vector<std::uint16_t> table;  // exactly length + 10 entries, so a stray access shows
  int length;
};

Widening Widen(int length, int bone, int skin, int background,
               const std::vector<std::uint16_t>& trend = std::vector<std::uint16_t>(16, 100)) {
  Widening w{std::vector<std::uint16_t>(static_cast<std::size_t>(length) + 10, 0), length};
  for (int i = 0; i < length; ++i)
    w.table[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(300 + i / 2);
  WidenOutEnhancedTrendWindowing2(trend.data(), static_cast<int>(trend.size()), 1, w.table.data(),
                                  length, bone, skin, background, 0);
  return w;
}

TEST(BuildWidenCurve, PowerCurveReachesEndYAndStays) {
  std::vector<std::uint16_t> curve(kWidenCurveSize, 0);
  BuildWidenCurve(curve.data(), 1151, 306, 850.0f);
  const std::vector<int> expected = ReferenceCurve(1151, 306, 850.0f);
  for (int i = 0; i <= 1151; ++i) ASSERT_EQ(curve[i], expected[i]) << i;
  EXPECT_EQ(curve[0], 0);
  EXPECT_LT(curve[305], 1151);
  EXPECT_EQ(curve[306], 1151);
  EXPECT_EQ(curve[1152], 0);  // nothing past endY
}

TEST(BuildWidenCurve, NonPositiveCoefficientIsAStraightRamp) {
  for (const float coefficient : {0.0f, -100.0f}) {
    std::vector<std::uint16_t> curve(kWidenCurveSize, 7);
    BuildWidenCurve(curve.data(), 10, 5, coefficient);
    EXPECT_EQ(std::vector<std::uint16_t>(curve.begin(), curve.begin() + 12),
              (std::vector<std::uint16_t>{0, 2, 4, 6, 8, 10, 10, 10, 10, 10, 10, 7}));
  }
  // No steps at all: the curve is at endY from the start.
  std::vector<std::uint16_t> curve(kWidenCurveSize, 7);
  BuildWidenCurve(curve.data(), 3, 0, 850.0f);
  EXPECT_EQ(std::vector<std::uint16_t>(curve.begin(), curve.begin() + 5),
            (std::vector<std::uint16_t>{3, 3, 3, 3, 7}));
  // endY beyond the curve buffer: writes stop at its last entry (checked by the sanitizer).
  std::vector<std::uint16_t> small(kWidenCurveSize, 0);
  BuildWidenCurve(small.data(), 60000, 20000, 850.0f);
  EXPECT_EQ(small[kWidenCurveSize - 1], ReferenceCurve(60000, 20000, 850.0f)[kWidenCurveSize - 1]);
}

TEST(WidenOutEnhancedTrendWindowing2, WorkedExample) {
  test::ScopedWorkspace workspace;
  test::LogCapture log;
  const Widening w = Widen(4000, 1000, 3000, 3100);
  const std::vector<int> curve = ReferenceCurve(1151, 306, 850.0f);
  const int base = 300 + 2949 / 2;
  for (int i = 0; i < 2950; ++i) ASSERT_EQ(w.table[i], 300 + i / 2) << i;
  for (int k = 0; k <= 306; ++k) ASSERT_EQ(w.table[2950 + k], base + curve[k]) << k;
  for (int i = 3257; i < 4000; ++i) ASSERT_EQ(w.table[i], std::min(w.table[i - 1] + 1, 8191)) << i;
  EXPECT_EQ(w.table[3256], base + 1151);
  for (int i = 4000; i < 4010; ++i) EXPECT_EQ(w.table[i], 0);  // the room stays untouched
  EXPECT_TRUE(log.HasLine("DEBUG|Widen_Out_Background Intensity:\t3000 to " +
                          std::to_string(w.table[3000]) + ", Range X From(2950 To 3000)"));
  EXPECT_TRUE(log.WithPrefix("WARNING|").empty());
  EXPECT_TRUE(
      log.HasLine("DEBUG|Successfully processed a CUlvane::WidenOutEnhancedTrendWindowing2"));
}

TEST(WidenOutEnhancedTrendWindowing2, TargetHeightIsKeptBetween250And1000AboveBackground) {
  test::ScopedWorkspace workspace;
  // Distance 4: endTop = 3004 + 250, endY = 3254 - 2950 + 1 = 305 < 6 x endX = 306. The curve
  // reaches 305 and stays there for the last step instead of dropping back to the base.
  const Widening close = Widen(4000, 1000, 3000, 3004);
  const int base = 300 + 2949 / 2;
  EXPECT_EQ(close.table[2950 + 305], base + 305);
  EXPECT_EQ(close.table[2950 + 306], base + 305);
  EXPECT_EQ(close.table[2950 + 307], base + 306);
  // Distance 50: 25 x 50 = 1250 is lowered to 1000: endY = 4050 - 2950 + 1 = 1101.
  const Widening far = Widen(4000, 1000, 3000, 3050);
  EXPECT_EQ(far.table[2950 + 306], base + 1101);
}

TEST(WidenOutEnhancedTrendWindowing2, StartPointRules) {
  test::ScopedWorkspace workspace;
  test::LogCapture log;
  // More than 200000 pixels in the skin bin stop the scan at once (start 2999); the minimum
  // width of 50 moves the start to 2950, a minimum of 10 to 2990.
  const std::vector<std::uint16_t> crowded(200001, 3000);
  Widen(4000, 1000, 3000, 3100, crowded);
  EXPECT_NE(log.WithPrefix("DEBUG|Widen_Out_Background").back().find("Range X From(2950 To 3000)"),
            std::string::npos);
  workspace.Settings("Ulvane.ini", "[TREND_IMAGE]\nWiden out the BG Range Width minimum=10\n");
  Widen(4000, 1000, 3000, 3100, crowded);
  EXPECT_NE(log.WithPrefix("DEBUG|Widen_Out_Background").back().find("Range X From(2990 To 3000)"),
            std::string::npos);
  Widen(4000, 1000, 3000, 3100);  // an empty neighbourhood: the scan runs the full 50
  EXPECT_NE(log.WithPrefix("DEBUG|Widen_Out_Background").back().find("Range X From(2950 To 3000)"),
            std::string::npos);
  // Ratio rule: 1000 + 0.66 x (2000 - 1000) = 1660, whatever the histogram says.
  workspace.Settings("Ulvane.ini", "[TREND_IMAGE]\nWiden out the BG Range Width minimum=-1\n");
  Widen(4000, 1000, 2000, 2100, crowded);
  EXPECT_NE(log.WithPrefix("DEBUG|Widen_Out_Background").back().find("Range X From(1660 To 2000)"),
            std::string::npos);
}

TEST(WidenOutEnhancedTrendWindowing2, RepairedStepSizesAreLogged) {
  test::ScopedWorkspace workspace;
  test::LogCapture log;
  // Skin far above the background: endTop = 1000 + 250 lies below the start 2950.
  Widen(4000, 1000, 3000, 1000);
  EXPECT_TRUE(log.HasLine("WARNING|Warning!!! Should Change EndY:\t500 <- 500"));
  // A ratio above 1 puts the start above the skin.
  workspace.Settings("Ulvane.ini",
                     "[TREND_IMAGE]\nWiden out the BG Range Width minimum=-1\n"
                     "Widen out the BG Range Width minimum Ratio=2\n");
  Widen(4000, 1000, 2000, 2100);
  EXPECT_TRUE(log.HasLine("WARNING|Warning!!! Should Change EndX:\t2 <- 2"));
}

TEST(WidenOutEnhancedTrendWindowing2, OutOfBoundsLevelsAreClampedAndLogged) {
  test::ScopedWorkspace workspace;
  test::LogCapture log;
  // A start that falls to 0 is raised to 1, so that the entry before it exists.
  Widening low = Widen(400, 0, 20, 30);
  EXPECT_EQ(low.table[0], 300);
  EXPECT_TRUE(log.HasLine("WARNING|Warning!!! Should Clamp Start:\t1 <- 0"));
  // A short table: the rise stops at the end of the table's room.
  Widen(100, 0, 90, 95);
  EXPECT_FALSE(log.WithPrefix("WARNING|Warning!!! Should Clamp Curve End:").empty());
  // Levels above the histogram and the table: the scan and the final look-up stay inside.
  Widen(100, 15000, 20000, 20100);
  EXPECT_FALSE(
      log.WithPrefix("WARNING|Warning!!! Widen out the BG scan left the histogram").empty());
  EXPECT_FALSE(log.WithPrefix("WARNING|Warning!!! Should Clamp Skin Index:").empty());
  EXPECT_FALSE(log.WithPrefix("WARNING|Warning!!! Should Clamp Start:").empty());
  // Negative levels.
  Widen(100, -500, -300, -200);
  // A curve longer than its buffer: ratio 0 starts at the bone, 6 x endX = 6 x 3001.
  workspace.Settings("Ulvane.ini",
                     "[TREND_IMAGE]\nWiden out the BG Range Width minimum=-1\n"
                     "Widen out the BG Range Width minimum Ratio=0\n");
  const Widening longCurve = Widen(20000, 1, 3001, 3100);
  EXPECT_TRUE(log.HasLine("WARNING|Warning!!! Should Clamp Curve Length:\t8191 <- 18006"));
  EXPECT_EQ(longCurve.table[1 + 8191], 300 + 4100);  // held at endY = 4100 past its end
}

TEST(WidenOutEnhancedTrendWindowing2, TextTableIsByteExact) {
  test::ScopedWorkspace workspace;
  ProcessingState.SaveIntermediate = 1;
  workspace.Settings("Ulvane.ini",
                     "[TREND_IMAGE]\nWiden out the BG Range Width=2\n"
                     "Widen out the BG Range Width minimum=2\n");
  std::vector<std::uint16_t> table(22);
  for (int i = 0; i < 22; ++i) table[i] = static_cast<std::uint16_t>(100 + i);
  const std::vector<std::uint16_t> trend(4, 100);
  // skin 5, background 6: endTop = 6 + 250, start 3, endY 254, endX 3, 18 steps.
  WidenOutEnhancedTrendWindowing2(trend.data(), 4, 1, table.data(), 12, 1, 5, 6, 0);
  const std::string expected =
      "0\t100\r\n1\t101\r\n2\t102\r\n3\t102\r\n4\t102\r\n5\t102\r\n6\t102\r\n7\t102\r\n"
      "8\t103\r\n9\t104\r\n10\t106\r\n11\t109\r\n";
  EXPECT_EQ(test::ReadTextFile(workspace.Log() + "Txt_Enhanced Trend_SigmoidLUT_Exp Fn.txt"),
            expected);
  EXPECT_EQ(test::ReadTextFile(workspace.Dumps() + "Txt_Enhanced Trend_SigmoidLUT_Exp Fn.txt"),
            expected);
}

}  // namespace
}  // namespace ulvane
