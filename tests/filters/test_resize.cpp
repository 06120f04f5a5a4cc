/*
 * Checks ResampleImage and ResampleInto against a scalar bilinear reference, and CImage for its
 * display bytes, row stride and bitmap header. The reference maps each destination index back to
 * two source samples and a weight, and results must match it exactly, whatever the vector path or
 * thread setting. Refused requests are checked too: they give an empty container or leave the
 * caller's buffer as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "filters/filter_options.h"
#include "filters/resize.h"
#include "support/test_support.h"

namespace ulvane {
namespace {

using Samples = std::vector<std::uint16_t>;

// The sampling convention written out sample by sample.
Samples ReferenceResize(const Samples& image, int w, int h, double ratio, int dw, int dh) {
  // Maps a destination index to its two source samples and the weight of the second. With ratio 4,
  // d = 5 lies at 1.25: samples 1 and 2, weight 0.25. On an axis of 9 samples, d = 35 lies at
  // 8.75, where both indexes are 8, so the edge sample is repeated.
  auto axis = [ratio](int d, int size, int& first, int& second, float& fraction) {
    const double position = d / ratio;
    const double base = std::floor(position);
    first = static_cast<int>(std::clamp(base, 0.0, size - 1.0));
    second = std::min(first + 1, size - 1);
    // The subtraction is done in double and only its result is narrowed to float. The comparison
    // is exact, so the precision of each step belongs to the convention.
    fraction = static_cast<float>(position - base);
  };
  Samples out(static_cast<std::size_t>(dw) * dh);
  for (int yd = 0; yd < dh; ++yd) {
    int y0, y1;
    float fy;
    axis(yd, h, y0, y1, fy);
    for (int xd = 0; xd < dw; ++xd) {
      int x0, x1;
      float fx;
      axis(xd, w, x0, x1, fx);
      // Blending along the row first and then between rows fixes the order of the float roundings;
      // the other order could differ in the last bit.
      const float top = (1.0f - fx) * image[y0 * w + x0] + fx * image[y0 * w + x1];
      const float bottom = (1.0f - fx) * image[y1 * w + x0] + fx * image[y1 * w + x1];
      const float v = (1.0f - fy) * top + fy * bottom;
      // Adding 0.5 before truncating rounds halves up: 127.5 becomes 128. The clamp keeps the
      // value within what the cast can represent.
      out[yd * dw + xd] =
          static_cast<std::uint16_t>(std::clamp(std::trunc(double(v) + 0.5), 0.0, 65535.0));
    }
  }
  return out;
}

TEST(ResampleImage, EqualsTheStatedSamplingOnEveryPath) {
  const int w = 37, h = 23;
  const Samples image = test::RandomImage<std::uint16_t>(w, h, 0, 65535, 12);
  for (const double ratio : {0.25, 0.3, 0.5, 1.0, 1.7, 4.0}) {
    // Sizes truncate rather than round: ratio 0.3 gives 11 x 6 from 11.1 x 6.9.
    const int dw = static_cast<int>(w * ratio), dh = static_cast<int>(h * ratio);
    const Samples expected = ReferenceResize(image, w, h, ratio, dw, dh);
    for (const VectorPath path : SupportedVectorPaths()) {
      const auto resized = ResampleImage(image.data(), w, h, ratio, {path, 1});
      // The size checks must stop the test, because the copy below reads dw * dh samples from the
      // result.
      ASSERT_EQ(resized->Width, dw);
      ASSERT_EQ(resized->Height, dh);
      const Samples got(resized->Pixels.get(), resized->Pixels.get() + dw * dh);
      ASSERT_EQ(got, expected) << "ratio " << ratio << " " << VectorPathName(path);
    }
  }
}

// An enlargement large enough to be split into bands of rows over the workers, and straight
// into a caller's buffer: the stated sampling all the same. A buffer of another size is refused.
TEST(ResampleImage, BandsAndResampleIntoEqualTheStatedSampling) {
  const int w = 181, h = 97;
  const Samples image = test::RandomImage<std::uint16_t>(w, h, 0, 65535, 13);
  const double ratio = 8.0 + 1.0 / 3.0;  // 1508 x 808: four bands of rows and more
  const int dw = static_cast<int>(w * ratio), dh = static_cast<int>(h * ratio);
  const Samples expected = ReferenceResize(image, w, h, ratio, dw, dh);
  for (const int threads : {0, 2, 3}) {
    const auto resized = ResampleImage(image.data(), w, h, ratio, {BestVectorPath(), threads});
    ASSERT_EQ(resized->Width, dw);
    EXPECT_EQ(Samples(resized->Pixels.get(), resized->Pixels.get() + dw * dh), expected) << threads;
    // The fill of 7 makes samples that a band failed to write stand out against the reference.
    Samples into(expected.size(), 7);
    EXPECT_TRUE(
        ResampleInto(image.data(), w, h, ratio, into.data(), dw, dh, {BestVectorPath(), threads}));
    EXPECT_EQ(into, expected) << threads;
  }
  Samples wrong(expected.size(), 7);
  // The buffer is described as 1507 columns wide instead of 1508. The refusal has to come before
  // the first write, as the final comparison expects the 7s untouched.
  EXPECT_FALSE(ResampleInto(image.data(), w, h, ratio, wrong.data(), dw - 1, dh));
  EXPECT_FALSE(ResampleInto(image.data(), w, h, 0.0, wrong.data(), dw, dh));
  EXPECT_EQ(wrong, Samples(expected.size(), 7));
}

TEST(ResampleImage, SizesTruncateAndRatioOneIsIdentity) {
  const Samples big(4624 * 2550, 100);
  const auto half = ResampleImage(big.data(), 4624, 2550, 0.5);
  EXPECT_EQ(half->Width, 2312);
  EXPECT_EQ(half->Height, 1275);
  EXPECT_EQ(half->Name, L"Panoramic");
  const Samples wide(1001 * 20, 7);
  // The width 300.3 truncates to 300. The double 0.3 lies just below its decimal value, but 20 x
  // 0.3 rounds to exactly 6.0, so the height is 6 and not 5.
  const auto narrow = ResampleImage(wide.data(), 1001, 20, 0.3);
  EXPECT_EQ(narrow->Width, 300);
  EXPECT_EQ(narrow->Height, 6);

  const Samples image = test::RandomImage<std::uint16_t>(31, 17, 0, 65535, 3);
  // At ratio 1 each weight is 0, so a sample passes through both blends unchanged and the rounding
  // returns it.
  const auto same = ResampleImage(image.data(), 31, 17, 1.0);
  ASSERT_EQ(same->Width, 31);
  ASSERT_EQ(same->Height, 17);
  EXPECT_EQ(Samples(same->Pixels.get(), same->Pixels.get() + image.size()), image);
  // Enlarging a constant image keeps it constant.
  const Samples flat(9 * 5, 4321);
  const auto four = ResampleImage(flat.data(), 9, 5, 4.0);
  EXPECT_EQ(Samples(four->Pixels.get(), four->Pixels.get() + 36 * 20), Samples(36 * 20, 4321));
}

TEST(ResampleImage, InvalidRequestsGiveAnEmptyContainer) {
  test::ScopedWorkspace workspace;
  const Samples image(10 * 10, 5);
  // Ratio 0.05 makes half a column, which truncates to none; 1e12 would make 1e13 columns, more
  // than an int can hold.
  for (const double ratio :
       {0.0, -1.0, 0.05, std::nan(""), std::numeric_limits<double>::infinity(), 1e12}) {
    const auto resized = ResampleImage(image.data(), 10, 10, ratio);
    // A refused request still returns a container, so a caller can read its size without testing
    // the pointer first.
    ASSERT_NE(resized, nullptr);
    EXPECT_EQ(resized->Width, 0) << ratio;
    EXPECT_EQ(resized->Height, 0);
    EXPECT_EQ(resized->Pixels, nullptr);
  }
  EXPECT_EQ(ResampleImage(nullptr, 10, 10, 1.0)->Width, 0);
  EXPECT_EQ(ResampleImage(image.data(), 0, 10, 1.0)->Width, 0);
  // A settings ratio that would make 43953 x 32487 samples of a 23 x 17 image is refused before
  // anything is allocated.
  const Samples small(23 * 17, 5);
  // That is 1427901111 samples, which still fits a 32-bit int, so an overflow check on the sample
  // count alone would let it through.
  EXPECT_EQ(ResampleImage(small.data(), 23, 17, 1911.0)->Width, 0);
}

TEST(CImage, RendersTheInvertedWindow) {
  // Sample -> byte, including 400, where the table's double arithmetic (400 x (255 / 800)
  // falls just below 127.5) gives 128 rather than the 127 of the closed formula.
  const std::vector<std::pair<std::uint16_t, int>> cases = {
      {0, 255}, {1, 255}, {2, 254},   {400, 128},   {797, 1},         {798, 1},
      {799, 0}, {800, 0}, {16383, 0}, {16384, 255}, {16384 + 2, 254}, {65535, 0}};
  Samples samples;
  for (const auto& c : cases) samples.push_back(c.first);
  CImage image(L"test");
  ASSERT_TRUE(image.SetImage(samples.data(), static_cast<int>(samples.size()), 1));
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(image.DisplayBits[i], cases[i].second) << cases[i].first;
  EXPECT_EQ(image.WindowLevel, 400);
  EXPECT_EQ(image.WindowWidth, 800);
  EXPECT_EQ(image.Invert, 1);
}

TEST(CImage, GeometryStrideHeaderAndPadding) {
  // Display rows are padded to a multiple of four bytes: 2313 becomes 2316, with 3 bytes of
  // padding. RowBytes counts the 16-bit samples instead and has no padding.
  for (const auto& [width, stride] :
       std::vector<std::pair<int, int>>{{2312, 2312}, {2313, 2316}, {1, 4}, {3, 4}}) {
    const Samples samples(static_cast<std::size_t>(width) * 3, 0);
    CImage image(L"x");
    ASSERT_TRUE(image.SetImage(samples.data(), width, 3));
    EXPECT_EQ(image.DisplayStride, stride);
    EXPECT_EQ(image.DisplayPadding, stride - width);
    EXPECT_EQ(image.RowBytes, width * 2);
    EXPECT_EQ(image.HighBit, 13);
    EXPECT_EQ(image.BitsStored, 14);
    EXPECT_EQ(image.BitsAllocated, 16);
    EXPECT_EQ(image.DisplayHeight, 3);
    for (int y = 0; y < 3; ++y) {
      // Sample 0 renders as 255 while padding stays 0, so a row written too long or at the wrong
      // stride fails here.
      for (int x = 0; x < width; ++x) ASSERT_EQ(image.DisplayBits[y * stride + x], 255);
      for (int x = width; x < stride; ++x) ASSERT_EQ(image.DisplayBits[y * stride + x], 0);
    }
    const std::uint8_t* header = image.BitmapInfo.get();
    EXPECT_EQ(header[0], 40);
    EXPECT_EQ(header[12], 1);  // planes
    EXPECT_EQ(header[14], 8);  // bits per pixel
    EXPECT_EQ(header[32], 0);  // 256 colours: low byte 0, next byte 1
    EXPECT_EQ(header[33], 1);
    // The field is stored low byte first: for width 2313 it is 2316 x 3 = 6948, stored as 36, 27,
    // 0, 0.
    const std::uint32_t imageSize =
        header[20] | header[21] << 8 | header[22] << 16 | header[23] << 24;
    EXPECT_EQ(imageSize, static_cast<std::uint32_t>(stride * 3));
    for (int i = 0; i < 256; ++i) {
      // The palette follows the 40-byte header with four bytes per entry. Equal blue, green and
      // red make entry i the grey level i.
      const std::uint8_t* entry = header + 40 + 4 * i;
      ASSERT_TRUE(entry[0] == i && entry[1] == i && entry[2] == i && entry[3] == 0);
    }
  }
  CImage empty(L"e");
  EXPECT_FALSE(empty.Allocate(0, 5));
  EXPECT_EQ(empty.Width, 0);
  EXPECT_EQ(empty.Pixels, nullptr);
  EXPECT_EQ(empty.Reserved1, -1);
  EXPECT_EQ(empty.Reserved3, 0.085);
}

}  // namespace
}  // namespace ulvane
