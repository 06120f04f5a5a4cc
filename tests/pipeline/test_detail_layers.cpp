/*
 * Checks the detail-layer code at two levels: the per-sample arithmetic against worked values and
 * plain references, and the six layer passes on small synthetic images. SixLayerRun owns the
 * buffers and hands them from layer to layer, so a later pass depends on what earlier ones left in
 * smooth, trendLog and detailSum. Behaviour is steered by ini files in a ScopedWorkspace and by
 * the global ProcessingState, so tests put both in place before the layers run. Expected buffers
 * are recomputed from the raw image, the log table and the sample functions, or come from a second
 * run under other conditions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "pipeline/detail_layers.h"
#include "pipeline/log_scale.h"
#include "pipeline/median_steps.h"
#include "support/log_capture.h"
#include "support/phantom.h"
#include "support/test_support.h"
#include "trend/gaussian_smoothing.h"

namespace ulvane {
namespace {

namespace fs = std::filesystem;

// With slope 16 and offset 10, samples up to 10 in magnitude are halved, and larger ones become 2
// + (v - 10) * 16 / 4 with the sign kept: 11 gives 2 + 4 = 6 and 20 gives 2 + 40 = 42. The pairs
// at 10 and 11 pin the switch between the two pieces on both sides of zero.
TEST(DetailLayerArithmeticTest, CoringOfLayer1) {
  const std::pair<int, int> cases[] = {{0, 0},   {4, 2},    {10, 5},    {11, 6},  {20, 42},
                                       {-4, -2}, {-10, -5}, {-20, -42}, {-11, -6}};
  for (const auto& [v, expected] : cases)
    EXPECT_EQ(CoreLayer1Sample(static_cast<std::int16_t>(v), 16, 10), expected) << v;
  // Results keep the low 16 bits without saturation.
  EXPECT_EQ(CoreLayer1Sample(20000, 16, 10), static_cast<std::int16_t>(2 + (19990 * 16) / 4));
}

// The slope counts in quarters, so 10 * 28 / 4 = 70. The division scales by 1000 before dividing,
// so 40 * 1000 / 4000 = 10, and a maximum of 0 yields 0 instead of dividing. Both truncate toward
// zero (-7000 / 3000 gives -2) and keep the low 16 bits: 32767000 comes out as -1000.
TEST(DetailLayerArithmeticTest, AmplifyAndDivide) {
  EXPECT_EQ(AmplifySample(10, 28), 70);
  EXPECT_EQ(AmplifySample(-3, 5), -3);  // -15 x 0.25 = -3.75, truncated toward zero
  EXPECT_EQ(AmplifySample(3, 5), 3);
  EXPECT_EQ(AmplifySample(30000, 24), static_cast<std::int16_t>(180000));  // 16-bit wrap
  EXPECT_EQ(DivideByMaximumSample(40, 4000), 10);
  EXPECT_EQ(DivideByMaximumSample(40, 0), 0);
  EXPECT_EQ(DivideByMaximumSample(-7, 3000), -2);
  EXPECT_EQ(DivideByMaximumSample(32767, 1), static_cast<std::int16_t>(32767000));
}

// The radius is the setting rounded up to a multiple of 5, never below 15; anything above 55 jumps
// to 75. So 31 gives 35, 52 gives 55 and 56 gives 75, and a negative setting still gets the
// smallest radius.
TEST(DetailLayerArithmeticTest, Layer5RadiusTable) {
  const std::pair<int, int> cases[] = {{-5, 15}, {0, 15},  {15, 15}, {16, 20}, {20, 20},
                                       {21, 25}, {30, 30}, {31, 35}, {45, 45}, {50, 50},
                                       {51, 55}, {52, 55}, {55, 55}, {56, 75}, {100, 75}};
  for (const auto& [setting, radius] : cases)
    EXPECT_EQ(Layer5MedianRadius(setting), radius) << setting;
}

TEST(DetailLayerArithmeticTest, SimdDifferenceEqualsScalar) {
  // The counts lie on both sides of a block of 8 samples, so the empty call, the tail alone, a
  // full block and a block plus tail are all covered.
  for (std::size_t count : {0u, 1u, 7u, 8u, 9u, 63u, 1001u}) {
    // One sample more than count keeps the image non-empty when count is 0. The extra output
    // element stays 0 in both vectors, so a vector write past count shows up in the comparison.
    const auto a = test::RandomImage<std::uint16_t>(static_cast<int>(count) + 1, 1, 0, 65535, 1);
    const auto b = test::RandomImage<std::uint16_t>(static_cast<int>(count) + 1, 1, 0, 65535, 2);
    std::vector<std::int16_t> scalar(count + 1, 0), simd(count + 1, 0);
    LayerDifference(a.data(), b.data(), scalar.data(), count, false);
    LayerDifference(a.data(), b.data(), simd.data(), count, true);
    EXPECT_EQ(scalar, simd) << count;
    // Also ties the scalar path to the definition, since two equal but wrong paths would pass the
    // check above. The difference wraps to 16 bits: 0 - 65535 is stored as 1.
    for (std::size_t i = 0; i < count; ++i)
      ASSERT_EQ(scalar[i], static_cast<std::int16_t>(a[i] - b[i]));
  }
}

// The layer pass, vectorised or not, equals the per-sample arithmetic: slopes at and past the
// 16-bit bounds (where the product wraps in 32 bits), the adjustments, with and without the band.
TEST(DetailLayerArithmeticTest, AmplifiedDifferenceEqualsPerSampleReference) {
  const std::size_t count = (std::size_t{1} << 19) + 77;  // split over the workers, odd tail
  const auto a = test::RandomImage<std::uint16_t>(static_cast<int>(count), 1, 0, 65535, 3);
  const auto b = test::RandomImage<std::uint16_t>(static_cast<int>(count), 1, 0, 65535, 4);
  const auto start = test::RandomImage<std::int16_t>(static_cast<int>(count), 1, -32768, 32767, 5);
  struct Case {
    std::int32_t slope, damp, bound;
  };
  // A damp or bound of 0 switches that adjustment off, so the first six cases exercise the slope
  // alone and the last two add one adjustment each.
  for (const Case c : {Case{28, 0, 0}, Case{-5, 0, 0}, Case{32767, 0, 0}, Case{-32768, 0, 0},
                       Case{32768, 0, 0}, Case{70000, 0, 0}, Case{24, 300, 0}, Case{24, 0, -50}}) {
    for (const bool keepBand : {false, true}) {
      // The 7 marks band samples that were never written, and the sum starts from random values
      // because the pass adds to it instead of overwriting it.
      std::vector<std::int16_t> band(count, 7), sum = start;
      AmplifiedDifferenceInto(a.data(), b.data(), band.data(), sum.data(), count, c.slope, c.damp,
                              c.bound, keepBand, true);
      // The band may be skipped only when the caller does not want it and the fast path applies to
      // these parameters; otherwise it must hold the adjusted difference.
      const bool bandWritten = keepBand || !FastAmplifiedDifference(c.slope, c.damp, c.bound);
      for (std::size_t i = 0; i < count; ++i) {
        // The difference is cut to 16 bits before it is amplified, and amplification cuts again,
        // so the adjustments below see the wrapped value.
        std::int16_t d = AmplifySample(static_cast<std::int16_t>(a[i] - b[i]), c.slope);
        // Damping scales the whole value, not just the excess over the limit: with damp 300, a
        // sample of 301 becomes 180 while 300 stays as it is.
        if (c.damp != 0 && d > c.damp) d = static_cast<std::int16_t>(static_cast<int>(d * 0.6));
        if (c.bound != 0 && d < c.bound) d = static_cast<std::int16_t>(c.bound);
        ASSERT_EQ(sum[i], static_cast<std::int16_t>(start[i] + d)) << c.slope << " at " << i;
        ASSERT_EQ(band[i], bandWritten ? d : 7) << c.slope << " at " << i;
      }
    }
  }
}

// The six layers run in the driver's order on small images; the buffers are those the driver
// hands in.
struct SixLayerRun {
  // The image is moved into work first, and the other buffers take their size from it. smooth
  // starts as a copy of the raw image because layer 1 filters that buffer in place. BuildLogLut
  // then fills both the table and logImage, which layer 1 needs. The region size goes into global
  // state, so the most recently built run decides it.
  explicit SixLayerRun(std::vector<std::uint16_t> image, int w, int h, bool division = false)
      : width(w),
        height(h),
        work(std::move(image)),
        logImage(work.size()),
        smooth(work),
        trendLog(work.size()),
        trendRaw(work.size(), 0),
        layerDiff(work.size()),
        detailSum(work.size()),
        divisionImage(division ? work.size() : 0),
        lut(kLogLutSize) {
    ProcessingState.ImageWidth = w;  // the large medians take the region size from here
    ProcessingState.ImageHeight = h;
    BuildLogLut(lut.data(), work.data(), logImage.data(), width, height, 0);
  }
  // Layer 6 takes no division image; it gets trendRaw instead, where it leaves the trend in raw
  // units beside the log-mapped one in trendLog.
  void Run(int mode = 0) {
    RunLayers1To4(mode);
    // An empty vector stands for division being off, which the layers recognise by a null pointer.
    std::uint16_t* division = divisionImage.empty() ? nullptr : divisionImage.data();
    EnhancementSubBand_5(work.data(), smooth.data(), trendLog.data(), layerDiff.data(),
                         detailSum.data(), division, lut.data(), width, height, 24, mode);
    EnhancementSubBand_6(work.data(), smooth.data(), trendLog.data(), trendRaw.data(),
                         layerDiff.data(), detailSum.data(), lut.data(), width, height, 24, mode);
  }
  // Kept apart from Run so that a test can alter the buffers between layers 4 and 5. The order
  // matters: each layer subtracts its own smoothed image from the one the previous layer left, and
  // adds the result to detailSum.
  void RunLayers1To4(int mode = 0) {
    std::uint16_t* division = divisionImage.empty() ? nullptr : divisionImage.data();
    EnhancementSubBand_1(logImage.data(), smooth.data(), detailSum.data(), division, lut.data(),
                         width, height, 16, 10, mode);
    EnhancementSubBand_2(work.data(), smooth.data(), trendLog.data(), layerDiff.data(),
                         detailSum.data(), division, lut.data(), width, height, 28, mode);
    EnhancementSubBand_3(work.data(), smooth.data(), trendLog.data(), layerDiff.data(),
                         detailSum.data(), division, lut.data(), width, height, 24, mode);
    EnhancementSubBand_4(work.data(), smooth.data(), trendLog.data(), layerDiff.data(),
                         detailSum.data(), division, lut.data(), width, height, 24, mode);
  }
  int width, height;
  // Members are initialised in declaration order, so work has to stay ahead of the vectors that
  // are sized or copied from it in the constructor.
  std::vector<std::uint16_t> work, logImage, smooth, trendLog, trendRaw;
  std::vector<std::int16_t> layerDiff, detailSum;
  std::vector<std::uint16_t> divisionImage, lut;
};

// Smoothing a flat image must return it unchanged, borders included, so every difference is 0. The
// trend keeps the level: 3000 in raw units, and its table entry on the log scale.
TEST(SixLayerTest, ConstantImageHasNoDetail) {
  for (int imageType : {1, 3, 4}) {
    test::ScopedWorkspace workspace;
    ProcessingState.ImageType = imageType;
    const int w = 41, h = 23;
    SixLayerRun run(std::vector<std::uint16_t>(w * h, 3000), w, h);
    run.Run();
    for (std::int16_t d : run.detailSum) ASSERT_EQ(d, 0) << "type " << imageType;
    EXPECT_EQ(run.trendLog[0], run.lut[3000]);
    EXPECT_EQ(run.trendRaw[0], 3000);
  }
}

// The 37 x 29 = 1073 samples are 134 blocks of 8 plus one, so the vector code has to hand a last
// sample to its tail.
TEST(SixLayerTest, SimdSettingGivesIdenticalBuffers) {
  const int w = 37, h = 29;  // w x h is not a multiple of 8
  const auto image = test::MakeSmoothNoisyImage(w, h, 13, 200.0);
  std::vector<std::int16_t> results[2];
  std::vector<std::uint16_t> trends[2];
  for (int simd = 0; simd < 2; ++simd) {
    test::ScopedWorkspace workspace;
    workspace.Settings("Ulvane.ini", "[PARAMETER]\nUsing SIMD=" + std::to_string(simd) + "\n");
    ProcessingState.ImageType = 1;
    SixLayerRun run(image, w, h);
    run.Run();
    results[simd] = run.detailSum;
    trends[simd] = run.trendLog;
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(trends[0], trends[1]);
}

TEST(SixLayerTest, Layer1IsTheCoredDifferenceOfTheLogImageAndItsMedian) {
  test::ScopedWorkspace workspace;
  const int w = 19, h = 13;
  const auto image = test::MakeSmoothNoisyImage(w, h, 13, 300.0, 4);
  SixLayerRun run(image, w, h);
  EnhancementSubBand_1(run.logImage.data(), run.smooth.data(), run.detailSum.data(), nullptr,
                       run.lut.data(), w, h, 16, 10, 0);
  // The median runs on raw values and is mapped through the table afterwards; the result is what
  // layer 1 must leave in smooth for layer 2.
  std::vector<std::uint16_t> median = image;
  MedianFilter5x5(median.data(), w, h);
  for (std::size_t i = 0; i < image.size(); ++i) {
    const auto l1 = run.lut[median[i]];
    ASSERT_EQ(run.smooth[i], l1);
    ASSERT_EQ(run.detailSum[i],
              CoreLayer1Sample(static_cast<std::int16_t>(run.logImage[i] - l1), 16, 10))
        << i;
  }
}

// Runs layer 2 alone, with its median replaced by a Gaussian of sigma 2.0 and a positive
// adjustment, which acts as a damping limit.
TEST(SixLayerTest, GaussianLayerAndAdjustments) {
  test::ScopedWorkspace workspace;
  workspace.Settings(
      "Ulvane.ini",
      "[PARAMETER]\nGaussian Smoothing Layer 2=1\nSigma Layer 2=2.0\nDiff Layer2 Adjust=5\n");
  const int w = 23, h = 17;
  const auto image = test::MakeSmoothNoisyImage(w, h, 13, 300.0, 6);
  SixLayerRun run(image, w, h);
  // Layer 1's smoothed image is the previous scale of layer 2.
  for (std::size_t i = 0; i < image.size(); ++i) run.smooth[i] = run.lut[image[i]];
  // Starting from 0 makes the sum equal to this layer's band, so both buffers can be checked
  // against one value.
  std::fill(run.detailSum.begin(), run.detailSum.end(), 0);
  EnhancementSubBand_2(run.work.data(), run.smooth.data(), run.trendLog.data(),
                       run.layerDiff.data(), run.detailSum.data(), nullptr, run.lut.data(), w, h,
                       28, 0);
  std::vector<std::uint16_t> smoothed = image;
  GaussianSmoothing(smoothed.data(), w, h, 2.0, false, 4);
  for (std::size_t i = 0; i < image.size(); ++i) {
    std::int16_t d =
        AmplifySample(static_cast<std::int16_t>(run.smooth[i] - run.lut[smoothed[i]]), 28);
    // Slope 28 multiplies by 7, so a log difference of 1 gives 7, which is above 5 and becomes 4
    // (7 * 0.6 = 4.2, truncated).
    if (d > 5) d = static_cast<std::int16_t>(static_cast<std::int32_t>(d * 0.6));
    ASSERT_EQ(run.layerDiff[i], d) << i;
    ASSERT_EQ(run.detailSum[i], d);
  }
}

// A negative adjustment is a floor for the band, whereas a positive one damps high values.
TEST(SixLayerTest, LowerBoundsOfLayers3And6) {
  test::ScopedWorkspace workspace;
  workspace.Settings("Ulvane.ini", "[PARAMETER]\nDiff Layer3 Adjust=-50\nDiff Layer6 Adjust=-3\n");
  workspace.Settings("SelectImageType.ini", "[IMAGE TYPE1]\nGaussian Smoothing Layer 6=1\n");
  ProcessingState.ImageType = 1;
  const int w = 31, h = 19;
  SixLayerRun run(test::MakeSmoothNoisyImage(w, h, 13, 800.0, 8), w, h);
  run.Run();
  for (std::int16_t d : run.layerDiff) ASSERT_GE(d, -3);  // layer 6's band is left in LayerDiff
}

// Supplying a division image is enough to make layers 1 and 2 write their median, maximum and
// minimum images. Each file is 16 * 12 samples of 2 bytes, 384 in all. Layer 3 gets the same
// buffer but writes no such file, and the ordinary layer dumps stay off.
TEST(SixLayerTest, DivisionDumpsAreWrittenEvenWithDumpsOff) {
  test::ScopedWorkspace workspace;
  ProcessingState.ImageType = 1;
  const int w = 16, h = 12;
  SixLayerRun run(test::MakeSmoothNoisyImage(w, h, 13, 100.0), w, h, /*division=*/true);
  run.Run();
  for (const char* name :
       {"Diff_Layer 1-median1.raw", "Diff_Layer 1-max.raw", "Diff_Layer 1-min.raw",
        "Diff_Layer 2-median1.raw", "Diff_Layer 2-max.raw", "Diff_Layer 2-min.raw"}) {
    EXPECT_EQ(fs::file_size(workspace.Dumps() + name), static_cast<std::uintmax_t>(w * h * 2))
        << name;
  }
  EXPECT_FALSE(fs::exists(workspace.Dumps() + "Diff_Layer 3-max.raw"));
  EXPECT_FALSE(fs::exists(workspace.Dumps() + "Layer 1.raw"));
}

// The filter is recognised by its log line, so the strings must match the logged spelling exactly.
// Types 10 and 20 take their choice from the IMAGE TYPE4 section, where 1 selects the Gaussian and
// 3 the median.
TEST(SixLayerTest, TrendFilterOfLayer6ByImageType) {
  const int w = 40, h = 30;
  const auto image = test::MakeSmoothNoisyImage(w, h, 13, 50.0, 9);
  struct Case {
    int imageType;
    std::string selector;
    const char* expectedLine;
  } cases[] = {
      {1, "", "Trend    layer processing : GASSUIAN 22.00"},
      {2, "", "Trend    layer processing : GASSUIAN 22.00"},
      {3, "", "Trend    layer processing : G2O 22.00"},
      {10, "[IMAGE TYPE4]\nGaussian Smoothing Layer 6=3\n",
       "Trend    layer processing : MEDIAN 50"},
      {20, "[IMAGE TYPE4]\nGaussian Smoothing Layer 6=1\n",
       "Trend    layer processing : GASSUIAN 22.00"},
  };
  for (const auto& c : cases) {
    test::ScopedWorkspace workspace;
    workspace.Settings("SelectImageType.ini", c.selector);
    ProcessingState.ImageType = c.imageType;
    const test::LogCapture log;
    SixLayerRun run(image, w, h);
    run.Run();
    EXPECT_TRUE(log.Contains(c.expectedLine)) << c.imageType;
  }
}

// Layer 5 takes over layer 4's mapped median when it would filter the same image at the same
// radius; its buffers must then equal those of a layer 5 that filters on its own, and a change
// to the image, to the previous layer or to the radius between the two layers makes it filter.
TEST(SixLayerTest, Layer5ReusesLayer4MedianOnlyWhenNothingChanged) {
  const int w = 71, h = 67;
  const auto image = test::MakeSmoothNoisyImage(w, h, 13, 120.0, 12);
  enum Change { kNone, kImage, kPrevious, kRadius };
  for (Change change : {kNone, kImage, kPrevious, kRadius}) {
    test::ScopedWorkspace workspace;
    // 35 is a radius layer 4 did not use, so its median no longer fits and layer 5 has to filter
    // again.
    if (change == kRadius) workspace.Settings("Ulvane.ini", "[PARAMETER]\nMedian Layer 5=35\n");
    ProcessingState.ImageType = 1;
    SixLayerRun run(image, w, h);
    const auto layer = [&](auto subBand, int slope) {
      subBand(run.work.data(), run.smooth.data(), run.trendLog.data(), run.layerDiff.data(),
              run.detailSum.data(), nullptr, run.lut.data(), w, h, slope, 0);
    };
    run.RunLayers1To4();
    // One flipped bit in one pixel, here column 30 of row 30, must be enough to rule out reuse;
    // the next line does the same to the previous layer's image.
    if (change == kImage) run.work[w * 30 + 30] ^= 0x40;
    if (change == kPrevious) run.trendLog[5] ^= 1;

    // The reference filters on its own: the same inputs in other buffers.
    std::vector<std::uint16_t> work = run.work, previous = run.trendLog, target(run.work.size());
    // Layer 5 adds to detailSum, so the reference needs a copy taken before the layer under test
    // runs.
    std::vector<std::int16_t> layerDiff(run.work.size()), detailSum = run.detailSum;
    const test::LogCapture log;
    layer(EnhancementSubBand_5, 24);
    // Checked before the reference runs, so that the log holds only the lines of the layer under
    // test.
    EXPECT_EQ(log.Contains("reused from the previous layer"), change == kNone) << change;
    // Layer 5 reads the previous scale from trendLog and writes its own into smooth, so target
    // stands in for smooth here.
    EnhancementSubBand_5(work.data(), target.data(), previous.data(), layerDiff.data(),
                         detailSum.data(), nullptr, run.lut.data(), w, h, 24, 0);
    EXPECT_EQ(run.smooth, target) << change;
    EXPECT_EQ(run.layerDiff, layerDiff) << change;
    EXPECT_EQ(run.detailSum, detailSum) << change;
  }
}

// A layer 5 that takes over layer 4's median logs the lines the median would have logged, at
// their levels and in their order (durations aside), with and without sub-regions, and then
// says it was reused.
TEST(SixLayerTest, Layer5ReuseLogsWhatItsMedianWouldHave) {
  const int w = 71, h = 67;
  const auto image = test::MakeSmoothNoisyImage(w, h, 13, 120.0, 12);
  // Drops the reuse notice, which only one of the runs logs, and cuts each line at its duration,
  // so the text before the time is still compared.
  const auto normalised = [](std::vector<std::string> lines) {
    std::vector<std::string> kept;
    for (std::string& line : lines) {
      if (line.find("reused from the previous layer") != std::string::npos) continue;
      const std::size_t time = line.find("Processing Time: ");
      if (time != std::string::npos) line = line.substr(0, time);
      kept.push_back(line);
    }
    return kept;
  };
  // Keeps lines that start with exactly this level. The bar is part of the prefix, so DEBUG3 lines
  // do not match.
  const auto debugOnly = [](const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    for (const std::string& line : lines)
      if (line.rfind("DEBUG|", 0) == 0) kept.push_back(line);
    return kept;
  };
  for (const char* threading : {"", "Threading=1\nThreading XY Block Cnt=2\n"}) {
    test::ScopedWorkspace workspace;
    workspace.Settings("Ulvane.ini", std::string("[PARAMETER]\n") + threading);
    ProcessingState.ImageType = 1;
    SixLayerRun run(image, w, h);
    const auto layer = [&](auto subBand, int slope) {
      subBand(run.work.data(), run.smooth.data(), run.trendLog.data(), run.layerDiff.data(),
              run.detailSum.data(), nullptr, run.lut.data(), w, h, slope, 0);
    };
    run.RunLayers1To4();
    // Snapshot of layer 5's inputs, taken before the reusing call overwrites smooth and adds to
    // detailSum.
    std::vector<std::uint16_t> work = run.work, previous = run.trendLog, target(run.work.size());
    std::vector<std::int16_t> layerDiff(run.work.size()), detailSum = run.detailSum;

    const test::LogCapture reuseLog;
    layer(EnhancementSubBand_5, 24);
    // Copied before the filtering call, since reuseLog is still alive while that call logs.
    const std::vector<std::string> reused = reuseLog.Lines();
    const test::LogCapture filterLog;
    EnhancementSubBand_5(work.data(), target.data(), previous.data(), layerDiff.data(),
                         detailSum.data(), nullptr, run.lut.data(), w, h, 24, 0);
    const std::vector<std::string> filtered = filterLog.Lines();

    // Without these two checks the comparison could pass with both calls filtering or both
    // reusing.
    ASSERT_TRUE(reuseLog.Contains("reused from the previous layer")) << threading;
    ASSERT_FALSE(filterLog.Contains("reused from the previous layer")) << threading;
    // The workers' lines interleave in any order when they run: compare them as a set, and the
    // lines of the calling thread in order.
    std::vector<std::string> a = normalised(reused), b = normalised(filtered);
    // Must come before the sorts, which destroy the order this check is about.
    EXPECT_EQ(debugOnly(a), debugOnly(b)) << threading;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    // Sorted lists still count repeats, so a line logged once too often or too seldom fails.
    EXPECT_EQ(a, b) << threading;
    EXPECT_GT(b.size(), 4u) << threading;  // the DEBUG3 lines are there to compare
  }
}

}  // namespace
}  // namespace ulvane
