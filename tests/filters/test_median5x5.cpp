/*
 * Checks the 5x5 median from its comparator networks up to whole images. The networks are run on
 * zero-one inputs packed into 64-bit words, which covers each possible input of that kind. The
 * filters are then compared with a plain reference that gathers 25 samples per pixel, mirrored at
 * the borders, and picks the thirteenth smallest. Median5x5 overwrites its image, so the tests
 * hand it copies, while MedianInner5x5 reads one buffer and writes another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <tuple>
#include <vector>

#include "filters/filter_options.h"
#include "filters/median5x5.h"
#include "filters/median_network.h"
#include "support/test_support.h"

namespace ulvane {
namespace {

using Samples = std::vector<std::uint16_t>;

// 64 zero-one inputs at once, one per bit: min is AND, max is OR.
struct BitOps {
  static std::uint64_t Min(std::uint64_t a, std::uint64_t b) { return a & b; }
  static std::uint64_t Max(std::uint64_t a, std::uint64_t b) { return a | b; }
};

TEST(MedianNetwork, SelectsTheThirteenthOfEveryZeroOneInput) {
  // By the 0-1 principle a comparator network that selects the 13th smallest of every 0/1
  // input does so for every input. 2^25 inputs, 64 per pass.
  for (std::uint64_t base = 0; base < (1ull << 25); base += 64) {
    std::uint64_t column[5][5];
    for (int k = 0; k < 25; ++k) {
      // Input bit k of lane l is bit k of base + l; base is a multiple of 64.
      std::uint64_t word = 0;
      // The low six bits of base are zero, so bits 0 to 5 of base + lane are those of the lane
      // number and differ between lanes. For k = 1 the lanes read 0, 0, 1, 1 and so on. From bit 6
      // up, all 64 lanes share the bit of base, so the word is all ones or all zeros.
      if (k < 6) {
        for (int lane = 0; lane < 64; ++lane)
          word |= static_cast<std::uint64_t>((lane >> k) & 1) << lane;
      } else {
        word = ((base >> k) & 1) ? ~0ull : 0ull;
      }
      column[k / 5][k % 5] = word;
    }
    // The selection step takes columns that are already sorted, so the five sorts must come first;
    // together they form the network under test.
    for (auto& c : column) detail::Sort5<BitOps>(c[0], c[1], c[2], c[3], c[4]);
    const std::uint64_t median = detail::MedianOfSortedColumns<BitOps>(column);
    std::uint64_t expected = 0;
    // Ones in base and ones in the lane number occupy separate bits, so their counts add up to the
    // ones in the whole input. The 13th smallest of 25 is 1 exactly when at least 13 are ones:
    // with 12 ones there are 13 zeros, and the 13th is still 0.
    const int high = std::popcount(base);
    for (int lane = 0; lane < 64; ++lane)
      expected |=
          static_cast<std::uint64_t>(high + std::popcount(static_cast<unsigned>(lane)) >= 13)
          << lane;
    ASSERT_EQ(median, expected) << "inputs from " << base;
  }
}

TEST(MedianNetwork, ThirteenSorterSorts) {
  for (int input = 0; input < (1 << 13); ++input) {
    std::uint64_t v[13];
    for (int k = 0; k < 13; ++k) v[k] = (input >> k) & 1;
    // One input per pass here, held in bit 0 of each word; all 8192 zero-one inputs are tried.
    detail::ApplySort13<BitOps>(v, std::make_index_sequence<detail::kSort13.count>{});
    ASSERT_TRUE(std::is_sorted(v, v + 13)) << input;
  }
}

// Mirrors an index with the edge sample repeated: -1 gives 0, -2 gives 1, n gives n - 1. The loop
// is for images narrower than the reach of the window: with n = 1, -2 becomes 1, then 0. n must be
// positive, or the loop never ends.
int Reflect(int i, int n) {
  while (i < 0 || i >= n) i = i < 0 ? -1 - i : 2 * n - 1 - i;
  return i;
}

Samples ReferenceMedian(const Samples& image, int w, int h) {
  Samples out(image.size());
  std::vector<std::uint16_t> window(25);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int k = 0;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
          window[k++] = image[Reflect(y + dy, h) * w + Reflect(x + dx, w)];
      // nth_element reorders the window, which is harmless because all 25 entries are written
      // again for the next pixel.
      std::nth_element(window.begin(), window.begin() + 12, window.end());
      out[y * w + x] = window[12];
    }
  return out;
}

TEST(Median5x5, EqualsSortedWindowReferenceOnEveryPath) {
  // Sizes below 5 make the window mirror more than once, and the small top values fill it with
  // ties.
  const std::vector<std::tuple<int, int, int>> cases = {{1, 1, 65535},   {3, 2, 65535}, {1, 13, 3},
                                                        {13, 1, 65535},  {2, 7, 9},     {37, 11, 3},
                                                        {71, 19, 65535}, {40, 40, 255}};
  for (const auto& [w, h, top] : cases) {
    const Samples image = test::RandomImage<std::uint16_t>(w, h, 0, top, w * 7 + h);
    const Samples expected = ReferenceMedian(image, w, h);
    for (const VectorPath path : SupportedVectorPaths()) {
      Samples filtered = image;
      ASSERT_TRUE(Median5x5(filtered.data(), w, h, {path, 1}));
      ASSERT_EQ(filtered, expected)
          << w << "x" << h << " top " << top << " " << VectorPathName(path);
    }
  }
}

// Large images run in bands of rows on several threads: the same image as one pass, for the
// whole-image filter and the inner one.
TEST(Median5x5, BandsOfRowsGiveTheSingleThreadImage) {
  const int w = 613, h = 457;  // above the band threshold; the split falls inside a window
  const Samples image = test::RandomImage<std::uint16_t>(w, h, 0, 65535, 21);
  Samples single = image, banded = image, innerSingle(image.size()), innerBanded(image.size());
  const FilterOptions one{BestVectorPath(), 1};
  ASSERT_TRUE(Median5x5(single.data(), w, h, one));
  ASSERT_TRUE(MedianInner5x5(image.data(), innerSingle.data(), w, h, one));
  for (int threads : {2, 3}) {
    const FilterOptions options{BestVectorPath(), threads};
    banded = image;
    ASSERT_TRUE(Median5x5(banded.data(), w, h, options));
    ASSERT_TRUE(MedianInner5x5(image.data(), innerBanded.data(), w, h, options));
    EXPECT_EQ(banded, single) << threads;
    EXPECT_EQ(innerBanded, innerSingle) << threads;
  }
  // Ties the single-thread result to the reference, so that both runs being wrong in the same way
  // would not pass.
  EXPECT_EQ(single, ReferenceMedian(image, w, h));
}

TEST(Median5x5, CornerNeighbourhoodWeights) {
  // Distinct values; the corner's window holds (0,0), (0,1), (1,0), (1,1) four times each,
  // (0,2), (2,0), (1,2), (2,1) twice each and (2,2) once.
  const int w = 3, h = 3;
  // In sorted order 50 takes place 1, 100 places 2 to 5, 200 places 6 to 9 and 300 places 10 to
  // 13, so the expected median is 300.
  const Samples image = {500, 100, 900,  //
                         300, 200, 800,  //
                         700, 600, 50};
  std::vector<std::uint16_t> window;
  auto add = [&](int r, int c, int times) { window.insert(window.end(), times, image[r * w + c]); };
  add(0, 0, 4);
  add(0, 1, 4);
  add(1, 0, 4);
  add(1, 1, 4);
  add(0, 2, 2);
  add(2, 0, 2);
  add(1, 2, 2);
  add(2, 1, 2);
  add(2, 2, 1);
  ASSERT_EQ(window.size(), 25u);
  std::sort(window.begin(), window.end());
  Samples filtered = image;
  Median5x5(filtered.data(), w, h);
  EXPECT_EQ(filtered[0], window[12]);
}

TEST(Median5x5, RemovesSpotsAndLinesKeepsEdges) {
  const int w = 24, h = 20;
  Samples flat(w * h, 1000);
  Samples spot = flat;
  spot[10 * w + 12] = 60000;
  Median5x5(spot.data(), w, h);
  EXPECT_EQ(spot, flat);
  // Where the lines cross, a window holds at most 9 foreign samples, leaving at least 16 of 1000.
  Samples lines = flat;
  for (int x = 0; x < w; ++x) lines[7 * w + x] = 5;       // horizontal line
  for (int y = 0; y < h; ++y) lines[y * w + 15] = 65535;  // vertical line
  Median5x5(lines.data(), w, h);
  EXPECT_EQ(lines, flat);
  // At x = 8 three of the five window columns hold 100, at x = 9 three hold 4000, so the majority
  // keeps the step in place.
  Samples edge(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) edge[y * w + x] = x < 9 ? 100 : 4000;
  const Samples original = edge;
  Median5x5(edge.data(), w, h);
  EXPECT_EQ(edge, original);
  Samples same = flat;
  Median5x5(same.data(), w, h);
  EXPECT_EQ(same, flat);
}

TEST(Median5x5, InvalidSizesChangeNothing) {
  test::ScopedWorkspace workspace;
  Samples image = {1, 2, 3};
  EXPECT_EQ(Median5x5(image.data(), 0, 3).error, FilterError::kInvalidArguments);
  EXPECT_EQ(Median5x5(image.data(), 3, -1).error, FilterError::kInvalidArguments);
  EXPECT_EQ(Median5x5(nullptr, 3, 1).error, FilterError::kInvalidArguments);
  EXPECT_EQ(image, (Samples{1, 2, 3}));
}

// The two outermost rows and columns must come through as copies of the source. At 5x5 only the
// pixel (2, 2) is filtered.
TEST(MedianInner5x5, FrameKeptInsideIsWindowMedian) {
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{5, 5}, {6, 9}, {33, 17}, {70, 8}}) {
    const Samples source = test::RandomImage<std::uint16_t>(w, h, 0, 65535, w * h);
    Samples destination(source.size(), 0);
    MedianInner5x5(source.data(), destination.data(), w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool inner = x >= 2 && y >= 2 && x < w - 2 && y < h - 2;
        std::uint16_t expected = source[y * w + x];
        if (inner) {
          std::vector<std::uint16_t> window;
          for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) window.push_back(source[(y + dy) * w + x + dx]);
          std::nth_element(window.begin(), window.begin() + 12, window.end());
          expected = window[12];
        }
        ASSERT_EQ(destination[y * w + x], expected) << w << "x" << h << " at " << x << "," << y;
      }
  }
}

// With a side below 5 no pixel has a full window inside the image, so the whole output is the
// source.
TEST(MedianInner5x5, SmallImagesAreCopied) {
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {4, 9}, {9, 4}, {3, 2}}) {
    const Samples source = test::RandomImage<std::uint16_t>(w, h, 0, 65535, 2);
    Samples destination(source.size(), 0);
    MedianInner5x5(source.data(), destination.data(), w, h);
    EXPECT_EQ(destination, source);
  }
}

}  // namespace
}  // namespace ulvane
