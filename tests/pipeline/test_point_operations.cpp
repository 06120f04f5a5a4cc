/*
 * Checks the per-pixel operations, the one-pass pre-correction, the minimum and maximum scan and
 * the histogram. Small hand-computed tables fix the arithmetic of the operation codes first:
 * truncation toward zero, clamping to 16 bits, and what happens at thresholds. Later tests then
 * compare large images, which take the tabulated or split paths, with the same work done one
 * sample, one operation or one plain loop at a time. A change in rounding therefore shows up in
 * the tables, while a mistake in splitting the work shows up in the comparisons.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <vector>

#include "filters/image_statistics.h"
#include "pipeline/point_operations.h"
#include "platform/image_buffer.h"
#include "support/test_support.h"

namespace ulvane {
namespace {

// Takes the pixels by value because PointOperation works in place, so the caller's input stays
// intact for comparison. The image is treated as one row. The parameter comes before the reference
// here, the reverse of PointOperation's own order.
std::vector<std::uint16_t> Apply(std::vector<std::uint16_t> pixels, int code, float parameter,
                                 float reference = 0.0f) {
  PointOperation(pixels.data(), static_cast<int>(pixels.size()), 1, reference, parameter, code);
  return pixels;
}

// Each row is worked out by hand. Code 3 divides: 65535 / 8 = 8191.875, stored as 8191. Code 6 is
// the exponential: e^10 = 22026.47 gives 22026, and e^12 exceeds 16 bits, so it becomes 65535.
// Code 10 zeroes samples up to and including the threshold, while code 11 replaces samples from
// the threshold upwards with the truncated reference, 7.9 becoming 7. Code 12 is reference minus
// sample and not a distance: 1000 - 1001 ends at 0. Codes 4 and 99 leave the samples unchanged.
TEST(PointOperationTest, EveryCode) {
  using V = std::vector<std::uint16_t>;
  struct Case {
    int code;
    float parameter;
    float reference;
    V input;
    V expected;
  } cases[] = {
      {0, 1000.0f, 0, {0, 64535, 65000}, {1000, 65535, 65535}},
      {0, -0.5f, 0, {0, 1, 2}, {0, 0, 1}},  // float then truncation toward zero
      {1, 10.0f, 0, {5, 10, 100}, {0, 0, 90}},
      {2, 1.5f, 0, {3, 50000}, {4, 65535}},
      {3, 8.0f, 0, {65535, 7, 8}, {8191, 0, 1}},
      {3, 0.0f, 0, {0, 5}, {0, 65535}},  // 0 / 0 is NaN -> 0; 5 / 0 is infinity -> clamped
      {4, 99.0f, 0, {1, 2}, {1, 2}},
      {5, 0, 0, {0, 1, 3, 65535}, {0, 0, 1, 11}},
      {6, 0, 0, {0, 1, 10, 12, 60000}, {1, 2, 22026, 65535, 65535}},
      {7, 0, 0, {0, 1, 10, 65535}, {0, 1, 3, 255}},
      {8, 0x0F0F, 0, {0xFFFF, 0x1234}, {0x0F0F, 0x0204}},
      {9, 0x00F0, 0, {0x0001, 0xFF00}, {0x00F1, 0xFFF0}},
      {9, -1.0f, 0, {5}, {0}},  // OR with -1 is -1, clamped to 0
      {10, 100.0f, 0, {99, 100, 101}, {0, 0, 101}},
      {11, 100.0f, 7.9f, {99, 100, 200}, {99, 7, 7}},
      {12, 0, 1000.0f, {10, 999, 1001}, {990, 1, 0}},
      {12, 0, 70000.0f, {0}, {65535}},  // the reference is clamped to 0..65535
      {13, 0, 0, {0x1234, 0x00FF}, {0x3412, 0xFF00}},
      {99, 5.0f, 0, {1, 2}, {1, 2}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Apply(c.input, c.code, c.parameter, c.reference), c.expected) << "code " << c.code;
}

// Large images go through a table of all 65536 samples, split over threads: every code must
// give what it gives sample by sample on a small image.
TEST(PointOperationTest, TabulatedPathEqualsSampleBySample) {
  std::vector<std::uint16_t> image(65536 * 2 + 999);
  // The multiplier is odd, so modulo 65536 each run of 65536 consecutive indices hits every 16-bit
  // value exactly once. The image thus covers the full table at least twice, in scattered order.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint16_t>(i * 40503u);
  // Code 14 is missing here because its result depends on the extremes of the whole image, which a
  // one-pixel image cannot reproduce; it is checked separately below.
  const std::pair<int, float> operations[] = {
      {0, 1000.0f}, {1, 10.0f},  {2, 1.5f},   {3, 8.0f},    {3, 0.0f},    {5, 0},  {6, 0},
      {7, 0},       {8, 0x0F0F}, {9, 0x00F0}, {10, 100.0f}, {11, 100.0f}, {12, 0}, {13, 0}};
  for (const auto& [code, parameter] : operations) {
    const std::vector<std::uint16_t> whole = Apply(image, code, parameter, 1234.0f);
    for (std::size_t i = 0; i < image.size(); ++i) {
      ASSERT_EQ(whole[i], Apply({image[i]}, code, parameter, 1234.0f)[0])
          << "code " << code << " at " << i;
    }
  }
  // The inversion takes minimum and maximum over the whole image.
  const std::vector<std::uint16_t> inverted = Apply(image, 14, 6.0f);
  // The image contains both 0 and 65535, so the inversion reduces to 65535 - v with a ceiling of
  // 32767: 40000 gives 25535, and 100 gives 65435, cut to 32767.
  for (std::size_t i = 0; i < image.size(); ++i) {
    ASSERT_EQ(inverted[i], std::clamp<std::int64_t>(65535 - image[i], 0, 32767)) << i;
  }
}

// The rule behind these rows is minimum + maximum - v, capped at 32767. For 10, 20, 30 the sum of
// extremes is 40, so the values swap ends and the middle stays. A constant image maps to itself
// unless the cap applies, as it does for 40000. Rows with parameter 6 and rows with parameter 0
// follow the same rule.
TEST(PointOperationTest, InvertWithinRange) {
  EXPECT_EQ(Apply({0, 100, 32767, 32768, 65535}, 14, 6.0f),
            (std::vector<std::uint16_t>{32767, 32767, 32767, 32767, 0}));
  EXPECT_EQ(Apply({10, 20, 30}, 14, 6.0f), (std::vector<std::uint16_t>{30, 20, 10}));
  EXPECT_EQ(Apply({500, 500}, 14, 0), (std::vector<std::uint16_t>{500, 500}));
  EXPECT_EQ(Apply({40000, 40000}, 14, 0), (std::vector<std::uint16_t>{32767, 32767}));
  // With extremes 0 and 65535 every pixel below 32768 becomes 32767, others 65535 - v clamped.
  EXPECT_EQ(Apply({0, 65535, 40000}, 14, 0), (std::vector<std::uint16_t>{32767, 0, 25535}));
}

// The one-pass pre-correction equals the three operations in turn: images spanning the full
// range, a narrow one (the extremes after the division differ), constant, tiny, and large
// enough for the split over the workers.
TEST(PointOperationTest, PanoramicPreCorrectionEqualsTheThreeOperations) {
  std::vector<std::vector<std::uint16_t>> images = {
      test::RandomImage<std::uint16_t>(1003, 521, 0, 65535, 11),
      test::RandomImage<std::uint16_t>(640, 480, 7000, 9001, 12),
      std::vector<std::uint16_t>(70000, 41234),
      {5},
      {0, 65535}};
  for (const auto& image : images) {
    std::vector<std::uint16_t> expected = image, fused = image;
    const int w = static_cast<int>(image.size());
    // The order matters: the inversion must see the extremes of the divided image. For {0, 65535}
    // the division gives {0, 8191}, the inversion {8191, 0} and the addition {9191, 1000}.
    // Inverting first would run into the cap of 32767.
    PointOperation(expected.data(), w, 1, 0.0f, 8.0f, kPointDivide);
    PointOperation(expected.data(), w, 1, 0.0f, 6.0f, kPointInvertWithinRange);
    PointOperation(expected.data(), w, 1, 0.0f, 1000.0f, kPointAdd);
    PanoramicPreCorrection(fused.data(), w, 1);
    EXPECT_EQ(fused, expected) << image.size();
  }
}

TEST(PointOperationTest, ByteSwapTwiceRestores) {
  const std::vector<std::uint16_t> input = {1, 0x8001, 0xABCD};
  EXPECT_EQ(Apply(Apply(input, 13, 0), 13, 0), input);
}

// A zero width, a negative height and a null pointer must each return without touching memory. Had
// the first call processed the pixel, it would hold 1005.
TEST(PointOperationTest, EmptyOrNullImagesAreLeftAlone) {
  std::uint16_t pixel = 5;
  PointOperation(&pixel, 0, 1, 0, 1000.0f, 0);
  PointOperation(&pixel, 1, -1, 0, 1000.0f, 14);
  PointOperation(nullptr, 10, 10, 0, 1000.0f, 0);
  EXPECT_EQ(pixel, 5);
}

TEST(FindMinMaxTest, EveryElementType) {
  const std::uint8_t u8[] = {3, 250, 7};
  const std::uint16_t u16[] = {300, 65535, 2};
  const std::uint32_t u32[] = {70000, 5, 4000000000u};
  const std::int8_t s8[] = {-100, 5, 27};
  const std::int16_t s16[] = {-32768, 12, 32767};
  const std::int32_t s32[] = {-7, 1 << 30, 0};
  const float f32[] = {-1.5f, 2.25f, 0.0f};
  const double f64[] = {-2.5, 1e10, 3.0};
  // The type code alone tells FindMinMax how to read the untyped pointer, so code and array must
  // agree. Results come back as float; the large extremes chosen here, such as 4000000000 and
  // 1e10, are exactly representable, which makes the exact comparison valid.
  struct Case {
    const void* data;
    int type;
    float low, high;
  } cases[] = {{u8, 1, 3, 250},        {u16, 2, 2, 65535},      {u32, 3, 5, 4000000000.0f},
               {s8, 4, -100, 27},      {s16, 5, -32768, 32767}, {s32, 6, -7, 1073741824.0f},
               {f32, 7, -1.5f, 2.25f}, {f64, 0, -2.5f, 1e10f}};
  for (const auto& c : cases) {
    float low = 0, high = 0;
    FindMinMax(c.data, 3, 1, c.type, &low, &high);
    EXPECT_EQ(low, c.low) << c.type;
    EXPECT_EQ(high, c.high) << c.type;
  }
  // With no pixels the outputs are still overwritten, leaving low above high. A caller can
  // recognise an empty image by that.
  float low = 0, high = 0;
  FindMinMax(u16, 0, 1, 2, &low, &high);
  EXPECT_EQ(low, FLT_MAX);
  EXPECT_EQ(high, -FLT_MAX);
}

TEST(BuildHistogramTest, ValuesBeyondTheLastBinLandInIt) {
  const std::uint16_t pixels[] = {0, 1, 1, 8190, 8191, 60000};
  // Filling with -1 proves that BuildHistogram clears the bins itself: an untouched bin such as 5
  // must read 0. Samples 8191 and 60000 share the last bin, hence its count of 2.
  std::vector<std::int32_t> counts(8192, -1);
  BuildHistogram(counts.data(), 8192, pixels, 3, 2);
  EXPECT_EQ(counts[0], 1);
  EXPECT_EQ(counts[1], 2);
  EXPECT_EQ(counts[8190], 1);
  EXPECT_EQ(counts[8191], 2);
  EXPECT_EQ(counts[5], 0);
}

// Large images are counted over the cores, part by part: the same counts as one plain count,
// and extremes found over the cores the same as a plain scan.
TEST(BuildHistogramTest, SplitCountsAndExtremesEqualPlainOnes) {
  const int w = 1111, h = 601;
  const auto image = test::RandomImage<std::uint16_t>(w, h, 0, 65535, 31);
  // One bin collects all 667711 pixels, 8192 bins fold the higher values into the last one, and
  // 65536 bins give every value its own, so no folding occurs.
  for (const int bins : {1, 8192, 65536}) {
    std::vector<std::int32_t> counts(static_cast<std::size_t>(bins), -1);
    std::vector<std::int32_t> plain(static_cast<std::size_t>(bins), 0);
    BuildHistogram(counts.data(), bins, image.data(), w, h);
    for (const std::uint16_t v : image) ++plain[std::min<int>(v, bins - 1)];
    EXPECT_EQ(counts, plain) << bins;
  }
  float low = 0, high = 0;
  FindMinMax(image.data(), w, h, kElementU16, &low, &high);
  EXPECT_EQ(low, static_cast<float>(*std::min_element(image.begin(), image.end())));
  EXPECT_EQ(high, static_cast<float>(*std::max_element(image.begin(), image.end())));
}

}  // namespace
}  // namespace ulvane
