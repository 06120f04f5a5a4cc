// The Gaussian as the enhancement runs it: the tile path against the single buffer, the edge
// cases of sigma, and invalid input left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <vector>

#include "filters/gaussian.h"
#include "support/phantom.h"
#include "support/reference_gaussian.h"
#include "support/test_support.h"
#include "trend/gaussian_smoothing.h"

namespace ulvane {
namespace {

using Samples = std::vector<std::uint16_t>;

using test::ReferenceSmooth;

// The single-buffer result is the expected value here, so this test proves only that the two paths
// agree. Comparison with a reference or with the kernel itself is left to the tests below.
TEST(GaussianSmoothing, ParallelEqualsSingleBuffer) {
  // The last: a border of 7500 on a 6 x 4 image, in tiles of the image's size, not 15000 square.
  const std::vector<std::tuple<int, int, double>> cases = {
      {1, 1, 3.0},   {3, 2, 22.0},    {1, 30, 2.01}, {30, 1, 3.0},  {37, 29, 2.01},
      {64, 48, 3.0}, {101, 67, 22.0}, {9, 9, 5.0},   {6, 4, 2999.0}};
  for (const auto& [w, h, sigma] : cases) {
    // The seed depends on the size, so each case has its own repeatable image; 37 x 29 uses 37 + 3
    // * 29 = 124.
    const Samples image = test::RandomImage<std::uint16_t>(w, h, 0, 8191, w + 3 * h);
    Samples single = image;
    GaussianSmoothing(single.data(), w, h, sigma, false, 4);
    // The block count may change how the work is split but not one sample of the result. Zero is
    // included, as are counts above the number of rows, such as 9 blocks for a 1 x 1 image.
    for (const int blocks : {0, 1, 2, 3, 4, 7, 9}) {
      Samples parallel = image;
      GaussianSmoothing(parallel.data(), w, h, sigma, true, blocks);
      ASSERT_EQ(parallel, single) << w << "x" << h << " sigma " << sigma << " blocks " << blocks;
    }
  }
}

TEST(GaussianSmoothing, SigmaTwoAndJustAbove) {
  const int w = 45, h = 31;
  const Samples image = test::RandomImage<std::uint16_t>(w, h, 0, 4095, 8);
  for (const double sigma : {2.0, 2.01}) {
    Samples threaded = image;
    GaussianSmoothing(threaded.data(), w, h, sigma, true, 3);
    EXPECT_EQ(threaded, ReferenceSmooth(image, w, h, sigma)) << sigma;
  }
  // Both copies start from the same samples and use the same block count, so a difference can come
  // only from sigma.
  Samples a = image, b = image;
  GaussianSmoothing(a.data(), w, h, 2.0, true, 3);
  GaussianSmoothing(b.data(), w, h, 2.01, true, 3);
  EXPECT_NE(a, b);  // 2.01 has a longer kernel (13 against 11)
}

TEST(GaussianSmoothing, ImpulseBecomesScaledKernel) {
  // Width, height and impulse position all differ, so an exchange of rows and columns would move
  // the impulse and fail the comparison.
  const int w = 140, h = 130, cx = 70, cy = 60;
  for (const double sigma : {1.0, 3.0, 22.0}) {
    for (const bool threaded : {false, true}) {
      Samples image(w * h, 0);
      image[cy * w + cx] = 1000;
      GaussianSmoothing(image.data(), w, h, sigma, threaded, 4);
      int length = 0;
      const std::vector<float> k = MakeGaussianKernel(sigma, &length);
      const int r = length / 2;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int dx = x - cx, dy = y - cy;
          std::uint16_t expected = 0;
          if (std::abs(dx) <= r && std::abs(dy) <= r) {
            // Samples must match exactly, so the float products are formed in this order: column
            // weight times 1000 first, then the row weight. Another grouping could round
            // differently. Adding 0.5 before truncation rounds halves up.
            const float column = k[dy + r] * 1000.0f;
            expected = static_cast<std::uint16_t>(
                std::trunc(static_cast<double>(k[dx + r] * column) + 0.5));
          }
          ASSERT_EQ(image[y * w + x], expected) << "sigma " << sigma << " at " << dx << "," << dy;
        }
    }
  }
}

// The value 65535 leaves no headroom: a weighted sum slightly above it must not wrap to a small
// number when stored in 16 bits.
TEST(GaussianSmoothing, ConstantImageStaysConstant) {
  for (const std::uint16_t value : {std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{4095},
                                    std::uint16_t{8191}, std::uint16_t{65535}}) {
    for (const bool threaded : {false, true}) {
      Samples image(53 * 27, value);
      GaussianSmoothing(image.data(), 53, 27, 3.0, threaded, 4);
      EXPECT_EQ(image, Samples(53 * 27, value)) << value << " threaded " << threaded;
    }
  }
}

TEST(GaussianSmoothing, InvalidInputLeavesImageAlone) {
  test::ScopedWorkspace workspace;
  const Samples image = test::RandomImage<std::uint16_t>(5, 4, 0, 100, 2);
  // Every ordered comparison with NaN is false, so a plain test for sigma <= 0 would let it
  // through; it needs its own case.
  for (const double sigma : {0.0, -2.0, std::nan("")}) {
    for (const bool threaded : {false, true}) {
      Samples copy = image;
      GaussianSmoothing(copy.data(), 5, 4, sigma, threaded, 4);
      EXPECT_EQ(copy, image);
    }
  }
  Samples copy = image;
  GaussianSmoothing(copy.data(), 0, 4, 1.0, false, 4);
  GaussianSmoothing(copy.data(), 5, -1, 3.0, true, 4);
  // The null call has no result to compare; it passes by returning without touching the pointer.
  GaussianSmoothing(nullptr, 5, 4, 3.0, true, 4);
  EXPECT_EQ(copy, image);
  // A 1 x 1 image is its own smoothing.
  std::uint16_t one = 777;
  GaussianSmoothing(&one, 1, 1, 22.0, true, 9);
  EXPECT_EQ(one, 777);
}

}  // namespace
}  // namespace ulvane
