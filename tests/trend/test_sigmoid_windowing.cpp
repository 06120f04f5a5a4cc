/*
 * Checks the step that maps a trend through a sigmoid lookup table and moves the bone, skin and
 * background levels in ProcessingState onto the same output scale. Tests write their settings to
 * Ulvane.ini in a scoped workspace, run the step on a one-row trend and compare samples, levels,
 * log lines or files. Most trends are ramps from 0, where a sample's index equals its value, so
 * output i can be read as the table entry for i. The levels are both input and output of a run, so
 * a test that runs twice and depends on them must set them again in between.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pipeline/processing_state.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "trend/sigmoid_windowing.h"

namespace ulvane {
namespace {

// The trend is taken by value and passed on as a single row, so the caller's samples survive and
// the same input can be run under several settings. The changed levels are not returned; they stay
// in ProcessingState.
std::vector<std::uint16_t> Sigmoid(std::vector<std::uint16_t> trend, std::int32_t bone,
                                   int ceph = 0) {
  GetEnhancedTrendImageUsingSigmoidFn(trend.data(), static_cast<int>(trend.size()), 1, bone, ceph);
  return trend;
}

// Both ends are included: Ramp(0, 99) holds 100 samples. The counter is an int, so the loop would
// still end with a last value of 65535, where a 16-bit counter would wrap.
std::vector<std::uint16_t> Ramp(int first, int last) {
  std::vector<std::uint16_t> ramp;
  for (int v = first; v <= last; ++v) ramp.push_back(static_cast<std::uint16_t>(v));
  return ramp;
}

// Entry j of the default table over L entries: the logistic between -3 and 3 scaled into
// 300 .. 3896.
int DefaultEntry(int j, int length) {
  const auto s = [](double x) { return 1.0 / (std::exp(-x) + 1.0); };
  // The index is divided by the length, not by length - 1. Entry 0 lies at x = -3 and gives 300,
  // but x = 3 is never reached: with 100 entries the last lies at 99 / 100 * 6 - 3 = 2.94, so it
  // stays below 3896.
  const double x = static_cast<double>(j) / length * 6.0 - 3.0;
  return static_cast<int>((s(x) - s(-3.0)) / (s(3.0) - s(-3.0)) * 3596 + 300);
}

// With minimum equal to maximum the value range has width 0, which must not lead to a division by
// zero. Samples and all three levels then land on the lower bound of 300, whatever the bone
// argument is.
TEST(GetEnhancedTrendImageUsingSigmoidFn, ConstantTrendMapsToTheLowerBound) {
  test::ScopedWorkspace workspace;
  test::LogCapture log;
  EXPECT_EQ(Sigmoid(std::vector<std::uint16_t>(5, 1234), 77), std::vector<std::uint16_t>(5, 300));
  EXPECT_EQ(ProcessingState.BoneLevel, 300);
  EXPECT_EQ(ProcessingState.SkinBoundaryLevel, 300);
  EXPECT_EQ(ProcessingState.BackgroundLevel, 300);
  std::vector<std::string> expected = {
      "DEBUG|======================== Trend Sigmoid Begin ========================",
      "DEBUG|Object Min:\t1234(0)",
      "DEBUG|Object Max:\t1234(0)",
      "DEBUG|Sigmoid Output Min Intensity:\t300",
      "DEBUG|Sigmoid Output Max Intensity:\t200",
      "DEBUG|Sigmoid Mean:\t0.000000",
      "DEBUG|Sigmoid Standard Deviation:\t1.000000",
      "DEBUG|Sigmoid Min level(Intensity):\t-3.0000(1234)",
      "DEBUG|Sigmoid Max level(Intensity):\t3.0000(1234)",
      "DEBUG|Object Range X-axis Width(Sigmoid):\t0(0)"};
  for (int point = 1; point <= 10; ++point)
    expected.push_back("DEBUG|Point " + std::to_string(point) + " Success");
  expected.push_back("DEBUG|======================== Trend Sigmoid End ========================");
  expected.push_back("DEBUG|Successfully processed a CUlvane::GetEnhancedTrendImageUsingSigmoidFn");
  // The whole log is compared, so an additional, absent or reordered line fails the test as well
  // as a changed number.
  EXPECT_EQ(log.Lines(), expected);
}

TEST(GetEnhancedTrendImageUsingSigmoidFn, DefaultTableAndReexpressedLevels) {
  test::ScopedWorkspace workspace;
  workspace.Settings("Ulvane.ini", "[TREND_IMAGE]\nRange H2=-1\n");
  // The three levels cover the cases of the lookup: 50 lies inside the table, -7 lies below it and
  // is limited to entry 0, and 16383 lies above it and is limited to entry 99.
  ProcessingState.BoneLevel = 50;
  ProcessingState.SkinBoundaryLevel = -7;
  ProcessingState.BackgroundLevel = 16383;
  const std::vector<std::uint16_t> out = Sigmoid(Ramp(0, 99), 50);
  for (int j = 0; j < 100; ++j) ASSERT_EQ(out[j], DefaultEntry(j, 100)) << j;
  EXPECT_EQ(out[0], 300);
  EXPECT_LT(out[99], 3896);
  // Each level is replaced by the entry at (level - rangeMin), limited to the table.
  EXPECT_EQ(ProcessingState.BoneLevel, out[50]);
  EXPECT_EQ(ProcessingState.SkinBoundaryLevel, out[0]);
  EXPECT_EQ(ProcessingState.BackgroundLevel, out[99]);
}

TEST(GetEnhancedTrendImageUsingSigmoidFn, RangeH2ShiftsTheBoneLevel) {
  test::ScopedWorkspace workspace;
  workspace.Settings("Ulvane.ini", "[TREND_IMAGE]\nRange H2=-1\n");
  // This run with H2 = -1 is the unshifted baseline. The later runs are expected to equal it with
  // the index moved by H2 - bone, for example 60 - 50 = 10, so sample 5 takes baseline entry 15
  // and samples from 89 on share entry 99.
  const std::vector<std::uint16_t> unshifted = Sigmoid(Ramp(0, 99), 50);
  workspace.Settings("Ulvane.ini", "[TREND_IMAGE]\nRange H2=60\n");
  const std::vector<std::uint16_t> shifted = Sigmoid(Ramp(0, 99), 50);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(shifted[i], unshifted[std::min(i + 10, 99)]) << i;
  // Downwards the shifted values stop at 0 (entry 0).
  workspace.Settings("Ulvane.ini", "[TREND_IMAGE]\nRange H2=40\n");
  const std::vector<std::uint16_t> down = Sigmoid(Ramp(0, 99), 50);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(down[i], unshifted[std::max(i - 10, 0)]) << i;
  // Default H2 = (max + min) x 2 / 3 = 66 for 0..99 with bone 50: a shift of 16.
  workspace.Settings("Ulvane.ini", "");
  const std::vector<std::uint16_t> byDefault = Sigmoid(Ramp(0, 99), 50);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(byDefault[i], unshifted[std::min(i + 16, 99)]) << i;
}

TEST(GetEnhancedTrendImageUsingSigmoidFn, ShiftedValuesSaturateAt65535) {
  test::ScopedWorkspace workspace;
  workspace.Settings("Ulvane.ini", "[TREND_IMAGE]\nRange H2=1000\n");
  // 65535 + 1000 stays 65535 (the last entry) instead of wrapping round to 999.
  const std::vector<std::uint16_t> out = Sigmoid({0, 65535}, 0);
  EXPECT_EQ(out[1], DefaultEntry(65535, 65536));
  EXPECT_GT(out[1], 3800);
}

TEST(GetEnhancedTrendImageUsingSigmoidFn, OnlyTwoWidensTheBackground) {
  test::ScopedWorkspace workspace;
  // The widening step writes its text table only when intermediates are saved, so this flag lets
  // the file's presence show whether the step ran.
  ProcessingState.SaveIntermediate = 1;
  ProcessingState.BoneLevel = 1000;
  ProcessingState.SkinBoundaryLevel = 3000;
  ProcessingState.BackgroundLevel = 3100;
  const std::vector<std::uint16_t> trend = Ramp(0, 3999);
  const std::string widenTable = "Txt_Enhanced Trend_SigmoidLUT_Exp Fn.txt";
  workspace.Settings("Ulvane.ini", "[TREND_IMAGE]\nRange H2=-1\nDo Apply Widen out the BG=1\n");
  const std::vector<std::uint16_t> plain = Sigmoid(trend, 1000);
  EXPECT_FALSE(std::filesystem::exists(workspace.Log() + widenTable));

  // The first run replaced the levels by values on the output scale. Without setting them again,
  // the second run would take its start point from the wrong skin level and the comparison below
  // 2950 would lose its meaning.
  ProcessingState.BoneLevel = 1000;
  ProcessingState.SkinBoundaryLevel = 3000;
  ProcessingState.BackgroundLevel = 3100;
  workspace.Settings("Ulvane.ini", "[TREND_IMAGE]\nRange H2=-1\nDo Apply Widen out the BG=2\n");
  const std::vector<std::uint16_t> widened = Sigmoid(trend, 1000);
  EXPECT_TRUE(std::filesystem::exists(workspace.Log() + widenTable));
  // Below the start point (skin - 50) the sigmoid values stay; above it the table is widened.
  for (int i = 0; i < 2950; ++i) ASSERT_EQ(widened[i], plain[i]) << i;
  EXPECT_GT(widened[3999], plain[3999]);
  // The level must come from the widened table, not from the sigmoid before it. Since the ramp
  // starts at 0, skin level 3000 and sample 3000 share one entry.
  EXPECT_EQ(ProcessingState.SkinBoundaryLevel, widened[3000]);
}

TEST(GetEnhancedTrendImageUsingSigmoidFn, DegenerateCurvesStayDefined) {
  test::ScopedWorkspace workspace;
  struct Case {
    std::string settings;
    std::vector<std::uint16_t> expected;  // for the ramp 0..4 without shift
  };
  const std::vector<Case> cases = {
      {"SIGMOIDMIN=1\nSIGMOIDMAX=1\n", {300, 300, 300, 300, 300}},
      // A zero SD is a step at the mean: x = -3, -1.8, -0.6, 0.6, 1.8.
      {"SIGMOID_SD=0\n", {300, 300, 300, 3896, 3896}},
      // Both ends saturated (s0 = s1 = 1): flat.
      {"SIGMOIDMIN=50\nSIGMOIDMAX=60\n", {300, 300, 300, 300, 300}},
      // An empty or inverted band stays flat at UNDERINTERVAL.
      {"UNDERINTERVAL=3000\nUPPERINTERVAL=2000\n", {3000, 3000, 3000, 3000, 3000}},
      {"UNDERINTERVAL=-50\nUPPERINTERVAL=4146\n", {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // H2 = -1 keeps the ramp unshifted, so its five values sit at the x positions given above and
    // each expected list can be read entry by entry.
    workspace.Settings("Ulvane.ini", "[TREND_IMAGE]\nRange H2=-1\n" + c.settings);
    EXPECT_EQ(Sigmoid(Ramp(0, 4), 0), c.expected) << c.settings;
  }
}

TEST(GetEnhancedTrendImageUsingSigmoidFn, EmptyTextTableAndDumpOnlyWhenAsked) {
  test::ScopedWorkspace workspace;
  const std::string name = "Txt_Enhanced Trend_SigmoidLUT.txt";
  Sigmoid(Ramp(0, 9), 0);
  EXPECT_FALSE(std::filesystem::exists(workspace.Log() + name));
  EXPECT_FALSE(std::filesystem::exists(workspace.Dumps() + "MappedBkgnd_3_Sigmoid_Windowing.raw"));
  ProcessingState.SaveIntermediate = 1;
  // The old content proves that the run empties an existing file; appending to it or leaving it
  // alone would keep the text.
  test::WriteTextFile(workspace.Log() + name, "old");
  const std::vector<std::uint16_t> out = Sigmoid(Ramp(0, 9), 0);
  ASSERT_TRUE(std::filesystem::exists(workspace.Log() + name));
  EXPECT_EQ(test::ReadTextFile(workspace.Log() + name), "");
  ASSERT_TRUE(std::filesystem::exists(workspace.Dumps() + name));
  EXPECT_EQ(test::ReadTextFile(workspace.Dumps() + name), "");
  const std::string raw =
      test::ReadTextFile(workspace.Dumps() + "MappedBkgnd_3_Sigmoid_Windowing.raw");
  // Ten samples of two bytes each make 20 bytes, and the dump must hold them exactly as they lie
  // in memory, without a header.
  ASSERT_EQ(raw.size(), 20u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), 20), raw);
}

}  // namespace
}  // namespace ulvane
