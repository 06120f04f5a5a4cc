/*
 * Compares CloseWithDisc sample for sample with a slow reference that walks the disc mask at each
 * pixel, and checks the disc's row widths and the block helpers separately. The reference runs a
 * maximum pass and then a minimum pass, both with clamped coordinates. The closing works in place,
 * so the tests pass it a copy and keep the input for the reference.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <vector>

#include "filters/filter_options.h"
#include "filters/morphology.h"
#include "support/phantom.h"
#include "support/test_support.h"

namespace ulvane {
namespace {

using Samples = std::vector<std::uint16_t>;

// Flat disc pass straight from the mask definition, edges replicated.
Samples ReferencePass(const Samples& in, int w, int h, int size, bool maximum) {
  // An even size is raised to the next odd one, so the disc has a centre: size 4 gives k = 5 and r
  // = 2.
  const int k = size % 2 ? size : size + 1, r = k / 2;
  Samples out(in.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint16_t best = maximum ? 0 : 65535;
      for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j) {
          const int dy = r - i, dx = r - j;
          // For size 5 (r = 2) the offset (1, 1) at distance 1.41 stays and (2, 1) at 2.24 goes,
          // so the mask rows are 1, 3, 5, 3 and 1 samples wide.
          if (std::sqrt(double(dx * dx + dy * dy)) > r) continue;
          const std::uint16_t v =
              in[std::clamp(y - dy, 0, h - 1) * w + std::clamp(x - dx, 0, w - 1)];
          best = maximum ? std::max(best, v) : std::min(best, v);
        }
      out[y * w + x] = best;
    }
  return out;
}

Samples ReferenceClosing(const Samples& in, int w, int h, int size) {
  return ReferencePass(ReferencePass(in, w, h, size, true), w, h, size, false);
}

TEST(CloseWithDisc, EqualsMaskDefinitionOnEveryPath) {
  const std::vector<std::tuple<int, int, int>> cases = {{1, 1, 3},   {3, 2, 5},   {1, 17, 4},
                                                        {17, 1, 7},  {23, 19, 1}, {40, 31, 11},
                                                        {45, 38, 2}, {70, 40, 59}};
  for (const auto& [w, h, size] : cases) {
    // Random rows, and the same with rows repeated in runs of 1 to 4 (as in a replicated
    // border), which the passes reuse instead of widening again.
    const Samples random = test::RandomImage<std::uint16_t>(w, h, 0, 65535, w * 13 + h);
    Samples runs = random;
    // Ascending order matters: each copied row takes the one just above, which already holds the
    // first row of its run.
    for (int y = 1; y < h; ++y)
      if (y % 5 != 0) std::copy_n(&runs[(y - 1) * w], w, &runs[y * w]);
    for (const Samples& image : {random, runs}) {
      const Samples expected = ReferenceClosing(image, w, h, size);
      for (const VectorPath path : SupportedVectorPaths()) {
        Samples closed = image;
        ASSERT_TRUE(CloseWithDisc(closed.data(), w, h, size, {path, 1}));
        ASSERT_EQ(closed, expected)
            << w << "x" << h << " size " << size << " " << VectorPathName(path);
      }
    }
  }
}

TEST(CloseWithDisc, DiscRowsFollowTheMaskDefinition) {
  // Every size up to 300, and wide discs whose squared radii pass 2^31.
  std::vector<int> sizes;
  for (int size = 1; size <= 300; ++size) sizes.push_back(size);
  for (const int size : {4001, 65535, 65536}) sizes.push_back(size);
  for (const int size : sizes) {
    const int k = size % 2 ? size : size + 1, r = k / 2;
    const std::vector<int> half = DiscHalfWidths(size);
    ASSERT_EQ(half.size(), static_cast<std::size_t>(k)) << size;
    // Size 65536 has 65537 rows and up to 32769 offsets to try in each; a step of 97 leaves 676
    // rows.
    const int step = k > 1000 ? 97 : 1;  // the wide discs: a sample of their rows
    for (int i = 0; i < k; i += step) {
      // 64 bits are needed: with r = 32768, dx * dx + dy * dy reaches 2^31, one more than a 32-bit
      // int holds.
      const std::int64_t dy = r - i;
      int expected = -1;
      // Distance grows with dx, so the last offset that passes is the half width. dx = 0 passes in
      // each row, so -1 cannot remain.
      for (std::int64_t dx = 0; dx <= r; ++dx)
        if (std::sqrt(double(dx * dx + dy * dy)) <= r) expected = static_cast<int>(dx);
      ASSERT_EQ(half[i], expected) << "size " << size << " row " << i;
    }
  }
  EXPECT_TRUE(DiscHalfWidths(0).empty());
}

TEST(CloseWithDisc, EvenSizeUsesTheNextOddDisc) {
  const Samples image = test::RandomImage<std::uint16_t>(90, 70, 0, 8191, 5);
  Samples a = image, b = image;
  CloseWithDisc(a.data(), 90, 70, 58);
  CloseWithDisc(b.data(), 90, 70, 59);
  EXPECT_EQ(a, b);
}

TEST(CloseWithDisc, InvalidArgumentsFail) {
  test::ScopedWorkspace workspace;
  Samples image(4, 9);
  EXPECT_FALSE(CloseWithDisc(image.data(), 2, 2, 0));
  EXPECT_FALSE(CloseWithDisc(image.data(), 0, 2, 3));
  EXPECT_FALSE(CloseWithDisc(nullptr, 2, 2, 3));
  EXPECT_EQ(image, Samples(4, 9));
}

TEST(ImageBlocks, PasteCropAndReplicate) {
  const Samples block = {1, 2, 3,  //
                         4, 5, 6};
  Samples canvas(6 * 5, 0);
  // The round trip shows only that paste and crop agree on the placement; the canvas comparison
  // further down pins the position for the border fill.
  PasteImageBlock(canvas.data(), 6, 2, 1, 3, 2, block.data());
  const auto cropped = CropImageBlock(canvas.data(), 6, 2, 1, 3, 2);
  EXPECT_EQ(Samples(cropped.Data(), cropped.Data() + 6), block);
  // The 3 x 2 block sits at column 2, row 1 of the 6 x 5 canvas, leaving two columns left, one
  // right, one row above and two below to fill.
  ReplicateImageBorder(canvas.data(), 6, 5, block.data(), 3, 2, 2, 1);
  const Samples expected = {1, 1, 1, 2, 3, 3,  //
                            1, 1, 1, 2, 3, 3,  //
                            4, 4, 4, 5, 6, 6,  //
                            4, 4, 4, 5, 6, 6,  //
                            4, 4, 4, 5, 6, 6};
  EXPECT_EQ(canvas, expected);
  EXPECT_TRUE(CropImageBlock(canvas.data(), 6, 0, 0, 0, 3).Empty());
  test::ScopedWorkspace workspace;
  ReplicateImageBorder(canvas.data(), 6, 5, block.data(), 3, 2, 4, 1);  // does not fit: nothing
  EXPECT_EQ(canvas, expected);
}

}  // namespace
}  // namespace ulvane
