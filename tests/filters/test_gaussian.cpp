/*
 * Checks the Gaussian smoothing code three ways: bit for bit against a plain reference, within a
 * tolerance against a direct two-dimensional sum, and path against path and thread count against
 * thread count. The filters overwrite the buffer they are given, so tests that still need the
 * source filter a copy of it. Random images come from fixed seeds, and most comparisons are exact,
 * so a change in rounding or in the order of float operations can fail them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <tuple>
#include <vector>

#include "filters/filter_options.h"
#include "filters/gaussian.h"
#include "platform/image_buffer.h"
#include "support/phantom.h"
#include "support/reference_gaussian.h"
#include "support/test_support.h"

namespace ulvane {
namespace {

using Samples = std::vector<std::uint16_t>;

using test::ReferenceFloat;
using test::ReferenceSmooth;

TEST(MakeGaussianKernel, LengthsSymmetryAndNormalisation) {
  // The lengths all fit 2 * ceil(2.5 * sigma) + 1: sigma 2.0 gives 2 * 5 + 1 = 11, while 2.01
  // gives ceil(5.025) = 6 and so 13.
  for (const auto& [sigma, expected] : std::vector<std::pair<double, int>>{
           {1.0, 7}, {3.0, 17}, {22.0, 111}, {2.0, 11}, {2.01, 13}, {0.1, 3}}) {
    int length = 0;
    const std::vector<float> k = MakeGaussianKernel(sigma, &length);
    ASSERT_EQ(length, expected) << sigma;
    ASSERT_EQ(static_cast<int>(k.size()), expected);
    double sum = 0.0;
    for (int i = 0; i < length; ++i) {
      EXPECT_EQ(k[i], k[length - 1 - i]);
      sum += k[i];
    }
    EXPECT_NEAR(sum, 1.0, 1e-5);
    // The centre weight follows the formula, normalised.
    const int r = length / 2;
    double raw = 0.0;
    // Each weight is rounded to float before it joins the double sum, and the sum becomes a float
    // only for the division. The exact comparison below depends on these roundings happening in
    // this order.
    for (int d = -r; d <= r; ++d)
      raw += static_cast<float>(std::exp(d * d / (-2.0 * sigma * sigma)) /
                                (sigma * std::sqrt(2.0 * std::numbers::pi)));
    const float centre = static_cast<float>(1.0 / (sigma * std::sqrt(2.0 * std::numbers::pi)));
    EXPECT_EQ(k[r], centre / static_cast<float>(raw));
  }
}

TEST(MakeGaussianKernel, RejectsInvalidSigma) {
  for (const double sigma :
       {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e9}) {
    // Starts non-zero, so the check for 0 proves that a refused sigma also resets the length.
    int length = 5;
    EXPECT_TRUE(MakeGaussianKernel(sigma, &length).empty()) << sigma;
    EXPECT_EQ(length, 0);
  }
}

TEST(GaussianFilterBuffer, EqualsReferenceOnEveryPath) {
  // The small sizes put most taps outside the image: at sigma 22 the 111 taps meet an image of 3 x
  // 2, so nearly every sample read is a repeated edge.
  const std::vector<std::tuple<int, int, double>> cases = {
      {1, 1, 1.0},
      {1, 9, 1.0},
      {9, 1, 3.0},
      {3, 2, 22.0},
      {17, 13, 1.0},
      {40, 23, 3.0},
      {61, 37, 0.7},
      {70, 45, 22.0},
      // Wider than one column strip (2048 columns for small kernels, 1070 at sigma 22), with a
      // strip edge close to the image edge.
      {1030, 4, 1.0},
      {2100, 9, 22.0}};
  for (const auto& [w, h, sigma] : cases) {
    const Samples image = test::RandomImage<std::uint16_t>(w, h, 0, 8191, w * 31 + h);
    const Samples expected = ReferenceSmooth(image, w, h, sigma);
    for (const VectorPath path : SupportedVectorPaths()) {
      for (const int threads : {1, 2}) {
        const FilterOptions options{path, threads};
        Samples smoothed = image;
        ASSERT_TRUE(GaussianFilterBuffer(smoothed.data(), w, h, sigma, kElementU16, options));
        ASSERT_EQ(smoothed, expected) << w << "x" << h << " sigma " << sigma << " "
                                      << VectorPathName(path) << " threads " << threads;
      }
    }
  }
}

TEST(GaussianFilterBuffer, CloseToExactGaussianInDouble) {
  const int w = 29, h = 19;
  const double sigma = 3.0;
  const Samples image = test::RandomImage<std::uint16_t>(w, h, 0, 65535, 4);
  Samples smoothed = image;
  ASSERT_TRUE(GaussianFilterBuffer(smoothed.data(), w, h, sigma, kElementU16));
  int length = 0;
  const std::vector<float> k = MakeGaussianKernel(sigma, &length);
  const int r = length / 2;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The full window sum without splitting into row and column passes, in double, with edges
      // repeated by clamping the coordinates.
      double sum = 0.0;
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx)
          sum += double(k[dy + r]) * k[dx + r] *
                 image[std::clamp(y + dy, 0, h - 1) * w + std::clamp(x + dx, 0, w - 1)];
      // Rounding to a whole number accounts for up to 0.5; the other 0.01 is left for the float
      // arithmetic of the two passes.
      ASSERT_LE(std::abs(sum - smoothed[y * w + x]), 0.51) << x << "," << y;
    }
}

TEST(GaussianFilterBuffer, LargeImageSplitOverThreadsEqualsOneThread) {
  // Large enough for the row split to engage.
  const int w = 700, h = 411;
  const Samples image = test::MakeSmoothNoisyImage(w, h, 13);
  for (const double sigma : {1.0, 3.0}) {
    Samples one = image, two = image;
    ASSERT_TRUE(GaussianFilterBuffer(one.data(), w, h, sigma, kElementU16, {BestVectorPath(), 1}));
    ASSERT_TRUE(GaussianFilterBuffer(two.data(), w, h, sigma, kElementU16, {BestVectorPath(), 2}));
    ASSERT_EQ(one, two);
    Samples scalar = image;
    ASSERT_TRUE(
        GaussianFilterBuffer(scalar.data(), w, h, sigma, kElementU16, {VectorPath::kScalar, 1}));
    ASSERT_EQ(one, scalar);
  }
}

TEST(SepFilterTyped, UnknownKindFailsAndLeavesBuffer) {
  int length = 0;
  const std::vector<float> k = MakeGaussianKernel(1.0, &length);
  Samples image = test::RandomImage<std::uint16_t>(8, 8, 0, 1000, 1);
  const Samples original = image;
  for (const int kind : {0, 8, -1}) {
    EXPECT_FALSE(SepFilterTyped(image.data(), 8, 8, k.data(), length, kind));
    EXPECT_FALSE(GaussianFilterBuffer(image.data(), 8, 8, 1.0, kind));
  }
  // Checked once after the loop, so it covers all six refused calls.
  EXPECT_EQ(image, original);
}

TEST(SepFilterTyped, OtherKindsRoundTheFloatResult) {
  int length = 0;
  // Sigma 1.5 gives 9 taps, more than the 7 rows, so the column pass repeats an edge row at every
  // sample.
  const std::vector<float> k = MakeGaussianKernel(1.5, &length);
  const int w = 13, h = 7;
  const auto source = test::RandomImage<int>(w, h, -30000, 30000, 6);
  std::vector<float> asFloat(source.begin(), source.end());
  const std::vector<float> expected = ReferenceFloat(asFloat, w, h, k);
  // Signed 16-bit: trunc(v + 0.5) toward zero.
  std::vector<std::int16_t> s16(source.begin(), source.end());
  ASSERT_TRUE(SepFilterTyped(s16.data(), w, h, k.data(), length, kElementS16));
  // Adding 0.5 before truncation treats the signs differently: 2.7 becomes 3, but -2.7 becomes
  // -2.2 and then -2.
  for (std::size_t i = 0; i < s16.size(); ++i)
    ASSERT_EQ(s16[i], static_cast<std::int16_t>(std::trunc(double(expected[i]) + 0.5)));
  // Float: copied back as it is.
  std::vector<float> f32 = asFloat;
  ASSERT_TRUE(SepFilterTyped(f32.data(), w, h, k.data(), length, kElementF32));
  EXPECT_EQ(f32, expected);
  // Unsigned 8-bit: negative results limited to 0, large ones to 255.
  std::vector<std::uint8_t> u8(w * h);
  // The product wraps at 256, for example 7 * 37 = 259 is stored as 3, which gives steep steps
  // between neighbours.
  for (int i = 0; i < w * h; ++i) u8[i] = static_cast<std::uint8_t>(i * 37);
  std::vector<float> u8f(u8.begin(), u8.end());
  const std::vector<float> u8expected = ReferenceFloat(u8f, w, h, k);
  // This call builds its own kernel, so its sigma must stay equal to the one k was made from.
  ASSERT_TRUE(GaussianFilterBuffer(u8.data(), w, h, 1.5, kElementU8));
  for (std::size_t i = 0; i < u8.size(); ++i)
    ASSERT_EQ(u8[i],
              static_cast<std::uint8_t>(std::min(255.0, std::trunc(double(u8expected[i]) + 0.5))));
}

TEST(SepFilterColumnRow, GeneralKernelsFollowTheReversedKernelRule) {
  const int w = 9, h = 6;
  const auto ints = test::RandomImage<int>(w, h, 0, 100, 9);
  const std::vector<float> source(ints.begin(), ints.end());
  // The weights are multiples of 1/8 and the samples small whole numbers, so the float sums are
  // exact and the order of adding cannot change the result.
  const std::vector<float> rowKernel = {0.5f, 0.25f, 0.125f, 0.125f};  // even length: anchor 1
  const std::vector<float> columnKernel = {0.75f, 0.25f, 0.0f};        // odd, not symmetric
  std::vector<float> out(source.size());
  ASSERT_TRUE(SepFilterColumnRow(source.data(), out.data(), w, h, rowKernel.data(),
                                 columnKernel.data(), 4, 3));
  std::vector<float> mid(source.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The kernel runs backwards from one row above: 0 * row y-1 + 0.25 * row y + 0.75 * row y+1.
      // An unreversed kernel would weight the row above instead.
      float s = 0.0f;
      for (int i = 0; i < 3; ++i)
        s = s + columnKernel[2 - i] * source[std::clamp(y - 1 + i, 0, h - 1) * w + x];
      mid[y * w + x] = s;
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Anchor 1 of 4 taps reads from x - 1 to x + 2. At x = 0 the first two taps both read column
      // 0, giving 0.25 * mid[0] + 0.25 * mid[1] + 0.5 * mid[2] in the first row.
      float s = 0.0f;
      for (int i = 0; i < 4; ++i)
        s = s + rowKernel[3 - i] * mid[y * w + std::clamp(x - 1 + i, 0, w - 1)];
      ASSERT_EQ(out[y * w + x], s) << x << "," << y;
    }
  // A width of 0 must be refused even though the buffers and kernels are valid.
  EXPECT_FALSE(SepFilterColumnRow(source.data(), out.data(), 0, h, rowKernel.data(),
                                  columnKernel.data(), 4, 3));
}

}  // namespace
}  // namespace ulvane
