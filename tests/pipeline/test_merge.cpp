#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/merge.h"
#include "pipeline/processing_state.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace ulvane {
namespace {

// The member order is the order of the braces in the tests: TW, TL, TR, then D. All four need the
// same length, since Merge takes the pixel count from d alone.
struct Inputs {
  std::vector<std::uint16_t> tw, tl, tr;
  std::vector<std::int16_t> d;
};

std::vector<std::int16_t> Merge(const Inputs& in, int mode = 0) {
  // The filler 12345 is no expected result, so a pixel that the merge skips is noticed.
  std::vector<std::int16_t> merged(in.d.size(), 12345);
  MergeTrendNDetailImage(merged.data(), in.tw.data(), in.d.data(), in.tl.data(), in.tr.data(),
                         static_cast<int>(in.d.size()), 1, mode);
  return merged;
}

std::string Parameters(int curveMode, int option, const std::string& more = "") {
  return "[PARAMETER]\nCompensation Trend Enhance Curve=" + std::to_string(curveMode) +
         "\nDivide Enhanced Detail by Enhanced Trend=" + std::to_string(option) + "\n" + more;
}

TEST(MergeTrendNDetailImage, DirectOptionOneWorkedExample) {
  test::ScopedWorkspace workspace;
  workspace.Settings("Ulvane.ini", Parameters(0, 1));
  test::LogCapture log;
  // 5 / 4000 x 10000 = 12.5, and 12.5 + 4000 + 0.5 = 4013.
  EXPECT_EQ(Merge({{4000}, {4000}, {4000}, {5}}), (std::vector<std::int16_t>{4013}));
  EXPECT_TRUE(log.HasLine("DEBUG|Divide the Enhanced Detail by the Enhanced Trend"));
  EXPECT_TRUE(log.HasLine("DEBUG|Successfully processed a MergeTrendNDetailImage"));
}

TEST(MergeTrendNDetailImage, NoDivisorLiftsDetailOnlyInPanoramicMode) {
  test::ScopedWorkspace workspace;
  workspace.Settings("Ulvane.ini", Parameters(0, 7));
  workspace.Settings("Dovrik.ini", Parameters(0, 7));
  const Inputs in{{100, 100}, {1, 1}, {1, 1}, {-3, 7}};
  test::LogCapture log;
  // The smallest detail, -3, is raised to 0 and the other value by the same 3, so the results are
  // 0 + 100 and 10 + 100. In mode 1 the detail comes back unchanged: neither the lift, the trend
  // nor the 0.5 is applied.
  EXPECT_EQ(Merge(in, 0), (std::vector<std::int16_t>{100, 110}));
  EXPECT_EQ(Merge(in, 1), (std::vector<std::int16_t>{-3, 7}));
  EXPECT_EQ(log.WithPrefix("DEBUG|No Divide the Enhanced Detail by there").size(), 2u);
}

// The larger trend is 60000 for both pixels, once in TR and once in TL, so each gives 6000 / 60000
// x 1000 = 100.
TEST(MergeTrendNDetailImage, OptionFourDividesByTheLargerTrendAsUnsigned) {
  test::ScopedWorkspace workspace;
  workspace.Settings("Ulvane.ini", Parameters(0, 4));
  // 60000 read as signed would be negative and lose against 300.
  EXPECT_EQ(Merge({{0, 0}, {300, 60000}, {60000, 300}, {6000, 6000}}),
            (std::vector<std::int16_t>{100, 100}));
}

TEST(MergeTrendNDetailImage, NegativeValuesTruncateTowardZero) {
  test::ScopedWorkspace workspace;
  workspace.Settings("Ulvane.ini", Parameters(0, 1));
  // A TW of 10000 cancels the factor 10000 of option 1 and the trend weight 0 removes the trend,
  // which leaves D x 0.9 + 0.5 alone to show the rounding.
  workspace.Settings("SelectImageType.ini", "[IMAGE TYPE20]\nWeight Detail=0.9\nWeight Trend=0\n");
  ProcessingState.ImageType = 20;
  // -3 x 0.9 = -2.7, + 0.5 = -2.2 -> -2 (not -3); -4 x 0.9 + 0.5 = -3.1 -> -3.
  EXPECT_EQ(Merge({{10000, 10000, 10000}, {1, 1, 1}, {1, 1, 1}, {-3, -4, -4}}),
            (std::vector<std::int16_t>{-2, -3, -3}));
}

TEST(MergeTrendNDetailImage, WeightsComeFromTheImageTypeSection) {
  test::ScopedWorkspace workspace;
  workspace.Settings("Ulvane.ini", Parameters(0, 7));
  // Each section has a different weight, so the result tells which one was read: 300 would mean
  // that type 5 had used its own section.
  workspace.Settings("SelectImageType.ini",
                     "[IMAGE TYPE5]\nWeight Trend=3\n[IMAGE TYPE20]\nWeight Trend=2\n"
                     "[IMAGE TYPE10]\nWeight Trend=5\n");
  const Inputs in{{100}, {1}, {1}, {0}};
  ProcessingState.ImageType = 5;  // unknown types read "IMAGE TYPE20"
  EXPECT_EQ(Merge(in), (std::vector<std::int16_t>{200}));
  ProcessingState.ImageType = 10;
  EXPECT_EQ(Merge(in), (std::vector<std::int16_t>{500}));
}

TEST(MergeTrendNDetailImage, DirectFormulasOfEveryOption) {
  test::ScopedWorkspace workspace;
  const Inputs in{{1000}, {400}, {800}, {-60}};
  struct Case {
    int option;
    std::string more;
    std::int16_t expected;
  };
  const std::vector<Case> cases = {
      {1, "", static_cast<std::int16_t>(std::trunc(-60.0 / 1000 * 10000 + 1000 + 0.5))},  // 400
      {2, "", static_cast<std::int16_t>(std::trunc(-60.0 / 400 * 10000 + 1000 + 0.5))},   // -500
      {3, "Weight Enhanced A=2\nWeight Enhanced B=0.25\n",
       static_cast<std::int16_t>(
           std::trunc(-60.0 / 800 * 1000 * 2 + -60.0 / 400 * 10000 * 0.25 + 1000 + 0.5))},
      {4, "", static_cast<std::int16_t>(std::trunc(-60.0 / 800 * 1000 + 1000 + 0.5))},
      {5, "Weight Trend Ratio=0.5\n",
       static_cast<std::int16_t>(std::trunc(-60.0 / std::sqrt(800.0) * 1000 + 1000 + 0.5))},
      {6, "Weight Trend Ratio=0.5\n",
       static_cast<std::int16_t>(std::trunc(-60.0 / std::sqrt(400.0) * 1000 + 1000 + 0.5))},
  };
  for (const Case& c : cases) {
    workspace.Settings("Ulvane.ini", Parameters(0, c.option, c.more));
    EXPECT_EQ(Merge(in)[0], c.expected) << "option " << c.option;
  }
}

TEST(MergeTrendNDetailImage, ZeroTrendDivisorsGiveAQuotientOfZero) {
  test::ScopedWorkspace workspace;
  // Every trend 0: the detail term vanishes and only TW x Wt + 0.5 remains (TW is 0 too when
  // it is the divisor). Options 5 and 6 with p = -1 make pow() infinite instead.
  const Inputs zeroAll{{0}, {0}, {0}, {77}};
  const Inputs zeroDivisorOnly{{900}, {0}, {0}, {77}};
  for (int option = 1; option <= 6; ++option) {
    // With ratio 1 the power of a zero trend is 0 and the quotient has to be set to 0; with -1 the
    // power is infinite and 77 divided by it is 0 anyway. Both ways must end alike.
    for (const char* ratio : {"1", "-1"}) {
      workspace.Settings("Ulvane.ini",
                         Parameters(0, option, std::string("Weight Trend Ratio=") + ratio + "\n"));
      EXPECT_EQ(Merge(zeroAll)[0], 0) << option;
      // Option 1 divides by TW, which is 900 here and not zero, so its detail term does not
      // vanish.
      if (option != 1) {
        EXPECT_EQ(Merge(zeroDivisorOnly)[0], 900) << option << " p " << ratio;
      }
    }
  }
  for (int option = 1; option <= 3; ++option) {  // the compensated curve, TW = 0 included
    workspace.Settings("Ulvane.ini", Parameters(1, option));
    EXPECT_EQ(Merge(zeroAll)[0], 0) << option;
  }
}

TEST(MergeTrendNDetailImage, CompensationCurveSkipsAnEmptyNormalisationRange) {
  test::ScopedWorkspace workspace;
  test::LogCapture log;
  // Defaults: curve mode 1, option 1. TW equal to TL gives TL / TW = 1 everywhere: nothing to
  // normalise, the curve stays 1 and the merge is D / TW x 10000 + TW + 0.5.
  EXPECT_EQ(Merge({{4000, 2000}, {4000, 2000}, {1, 1}, {5, -4}}),
            (std::vector<std::int16_t>{4013, 1980}));
  EXPECT_TRUE(log.WithPrefix("DEBUG|Do Normalize").empty());
  EXPECT_EQ(log.WithPrefix("DEBUG|Skip normalizing").size(), 1u);
  EXPECT_TRUE(log.HasLine("DEBUG|Do apply compensated Detail Enhance Curve\n"));
}

TEST(MergeTrendNDetailImage, CompensationCurveNormalisesFromHalfToOne) {
  test::ScopedWorkspace workspace;
  workspace.Settings("Ulvane.ini", Parameters(1, 9));
  test::LogCapture log;
  // TL / TW = 1 and 2: lowered by the whole range to 0 and scaled, the curve is 0.501 and
  // 1.001; E = D x C, merged = E + TW + 0.5.
  EXPECT_EQ(Merge({{100, 100}, {100, 200}, {1, 1}, {1000, 1000}}),
            (std::vector<std::int16_t>{601, 1101}));
  EXPECT_TRUE(log.HasLine("DEBUG|Do Normalize a compensated Detail Enhance Curve\n"));
  // A zero TW takes curve value 0, which then counts as the curve's minimum.
  workspace.Settings("Ulvane.ini", Parameters(1, 1));
  // The second pixel gives 7 / 100 x 10000 = 700, times 1.001 plus 100.5 = 801.2. If the 0 of the
  // first pixel were left out of the range, the curve would be flat, stay at 1 and give 800.
  EXPECT_EQ(Merge({{0, 100}, {50, 100}, {1, 1}, {7, 7}}), (std::vector<std::int16_t>{0, 801}));
  // Without the offset the curve runs from 0.001 to 1.001.
  workspace.Settings("Ulvane.ini",
                     Parameters(1, 9, "Normalize compensation Enhance Curve with offset=0\n"));
  // The first pixel is now 1000 x 0.001 + 100.5 = 101.5, cut to 101; the upper end of the curve
  // does not move.
  EXPECT_EQ(Merge({{100, 100}, {100, 200}, {1, 1}, {1000, 1000}}),
            (std::vector<std::int16_t>{101, 1101}));
}

TEST(MergeTrendNDetailImage, GainCurveIndexStaysInsideTheTable) {
  test::ScopedWorkspace workspace;
  // With curve mode 2 the gain table replaces the division: option 1 would otherwise give 5 / 10 x
  // 10000 = 5000 for the detail. The table lives in ProcessingState and has to be filled before
  // the merge.
  workspace.Settings("Ulvane.ini", Parameters(2, 1));
  ProcessingState.GainTable.fill(1.0);
  ProcessingState.GainTable[100] = 3.0;
  ProcessingState.GainTable[kGainTableSize - 1] = 2.0;
  // D x Wd x gain[TL] + TW x Wt + 0.5; TL of 8192 and more read the last entry.
  EXPECT_EQ(Merge({{10, 10, 10, 10}, {100, 101, 9000, 65535}, {1, 1, 1, 1}, {5, 5, 5, 5}}),
            (std::vector<std::int16_t>{25, 15, 20, 20}));
}

TEST(MergeTrendNDetailImage, KeepsLowSixteenBitsAndZeroesValuesWithoutAnInteger) {
  test::ScopedWorkspace workspace;
  workspace.Settings("Ulvane.ini", Parameters(0, 7));
  workspace.Settings("SelectImageType.ini", "[IMAGE TYPE20]\nWeight Trend=2\n");
  // 35000 x 2 = 70000 -> low 16 bits 4464, no clamping.
  EXPECT_EQ(Merge({{35000}, {1}, {1}, {0}}), (std::vector<std::int16_t>{4464}));
  workspace.Settings("Ulvane.ini", Parameters(0, 1));
  // The detail term is 5 / 1 x 10000 x 1e305 = 5e309, beyond the largest double of about 1.8e308,
  // so it becomes infinite.
  workspace.Settings("SelectImageType.ini", "[IMAGE TYPE20]\nWeight Detail=1e305\n");
  EXPECT_EQ(Merge({{1}, {1}, {1}, {5}}), (std::vector<std::int16_t>{0}));  // infinite
  workspace.Settings("SelectImageType.ini", "[IMAGE TYPE20]\nWeight Detail=nan\n");
  EXPECT_EQ(Merge({{1}, {1}, {1}, {5}}), (std::vector<std::int16_t>{0}));
}

// With dumps the curve and the merged values pass through a float image; without, each value
// is computed where it is used, the curve's extremes over the cores: the same merged image, for
// every curve mode and a few options, on an image split over the workers.
TEST(MergeTrendNDetailImage, SameResultWithAndWithoutDumps) {
  test::ScopedWorkspace workspace;
  const int n = (1 << 19) + 333;
  const Inputs in{test::RandomImage<std::uint16_t>(n, 1, 0, 9000, 21),
                  test::RandomImage<std::uint16_t>(n, 1, 0, 9000, 22),
                  test::RandomImage<std::uint16_t>(n, 1, 0, 65535, 23),
                  test::RandomImage<std::int16_t>(n, 1, -3000, 3000, 24)};
  ProcessingState.GainTable.fill(1.0);
  for (const auto& [curveMode, option] :
       {std::pair{1, 1}, std::pair{1, 2}, std::pair{1, 3}, std::pair{1, 9}, std::pair{2, 1}}) {
    workspace.Settings("Ulvane.ini", Parameters(curveMode, option));
    ProcessingState.SaveIntermediate = 0;
    const std::vector<std::int16_t> direct = Merge(in);
    ProcessingState.SaveIntermediate = 1;
    const std::vector<std::int16_t> dumped = Merge(in);
    ProcessingState.SaveIntermediate = 0;
    EXPECT_EQ(direct, dumped) << curveMode << " " << option;
  }
}

TEST(MergeTrendNDetailImage, DumpsWhenAsked) {
  test::ScopedWorkspace workspace;
  ProcessingState.SaveIntermediate = 1;
  workspace.Settings("Ulvane.ini", Parameters(1, 1));
  const Inputs in{{100, 100, 200}, {100, 200, 200}, {1, 1, 1}, {3, -4, 8}};
  const std::vector<std::int16_t> merged = Merge(in);
  for (const char* name : {"MappedBkgnd_double.raw", "Transformed-1.raw", "Transformed-2.raw",
                           "Enhanced_Diff_Sum.raw"}) {
    // Four bytes per pixel: these images are dumped in single precision, the one with double in
    // its name included.
    EXPECT_EQ(test::ReadTextFile(workspace.Dumps() + name).size(), 3u * 4) << name;
  }
  EXPECT_EQ(test::ReadTextFile(workspace.Dumps() + "Trend Image.raw").size(), 3u * 2);
  const std::string signedDump = test::ReadTextFile(workspace.Dumps() + "Transformed_Signed.raw");
  ASSERT_EQ(signedDump.size(), 3u * 2);
  EXPECT_EQ(std::memcmp(signedDump.data(), merged.data(), 6), 0);
  // Option 1 of the detail dump: D / TW x 10000 in single precision, without Wd.
  const std::string diff = test::ReadTextFile(workspace.Dumps() + "Enhanced_Diff_Sum.raw");
  float values[3];
  std::memcpy(values, diff.data(), sizeof(values));
  // The exact comparison holds because the expected value is computed in float with the same order
  // of operations; in double, the rounding could differ.
  EXPECT_EQ(values[0], 3.0f / 100.0f * 10000.0f);
  EXPECT_EQ(values[1], -4.0f / 100.0f * 10000.0f);
  EXPECT_EQ(values[2], 8.0f / 200.0f * 10000.0f);
}

}  // namespace
}  // namespace ulvane
