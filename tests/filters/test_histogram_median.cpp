#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "filters/histogram_median.h"
#include "filters/histogram_median/band_state.h"
#include "filters/histogram_median/lanes.h"
#include "filters/histogram_median/plain.h"
#include "support/phantom.h"
#include "support/test_support.h"

namespace ulvane {
namespace {

using Image = std::vector<std::uint16_t>;
constexpr std::uint16_t kUntouched = 0xBEEF;

struct Result {
  Image first, second;
};

// The plain definition: sort the 13-bit keys of the (2r+1)^2 window, edges replicated by
// clamping the coordinates.
struct WindowStatistics {
  std::uint16_t median, minimum, maximum;
};
WindowStatistics BruteForceWindow(int r, int x, int y, int w, int h, const Image& source,
                                  std::vector<std::uint16_t>& window) {
  window.clear();
  for (int dy = -r; dy <= r; ++dy) {
    for (int dx = -r; dx <= r; ++dx) {
      const int sx = std::clamp(x + dx, 0, w - 1), sy = std::clamp(y + dy, 0, h - 1);
      window.push_back(source[static_cast<std::size_t>(sy) * w + sx] & 0x1FFF);
    }
  }
  const auto [low, high] = std::minmax_element(window.begin(), window.end());
  const WindowStatistics partial{0, *low, *high};
  const auto rank = static_cast<std::ptrdiff_t>(2 * r * (r + 1));
  std::nth_element(window.begin(), window.begin() + rank, window.end());
  return {window[static_cast<std::size_t>(rank)], partial.minimum, partial.maximum};
}

// Every output of both kinds; Without Border computes only the windows wholly inside.
struct BruteForceResult {
  Result median, minMax;
  const Result& Of(MedianKind kind) const { return kind == kMedianKindMedian ? median : minMax; }
};
BruteForceResult BruteForceAll(ThreeLevelEdge edge, int r, int w, int h, const Image& source) {
  BruteForceResult result;
  for (Result* each : {&result.median, &result.minMax})
    *each = {Image(source.size(), kUntouched), Image(source.size(), kUntouched)};
  const bool inner = edge == ThreeLevelEdge::kWithoutBorder;
  std::vector<std::uint16_t> window;
  for (int y = inner ? r : 0; y < (inner ? h - r : h); ++y) {
    for (int x = inner ? r : 0; x < (inner ? w - r : w); ++x) {
      const WindowStatistics statistics = BruteForceWindow(r, x, y, w, h, source, window);
      const std::size_t at = static_cast<std::size_t>(y) * w + x;
      result.median.first[at] = statistics.median;
      result.minMax.first[at] = statistics.minimum;
      result.minMax.second[at] = statistics.maximum;
    }
  }
  return result;
}

Result BruteForce(MedianKind kind, ThreeLevelEdge edge, int r, int w, int h, const Image& source) {
  return BruteForceAll(edge, r, w, h, source).Of(kind);
}

Result Filter(MedianKind kind, ThreeLevelEdge edge, int r, int w, int h, const Image& source,
              FilterOptions options = {}) {
  Result result{Image(source.size(), kUntouched), Image(source.size(), kUntouched)};
  EXPECT_TRUE(FilterThreeLevel(kind, edge, r, w, h, result.first.data(), result.second.data(),
                               source.data(), options));
  return result;
}

std::string Describe(MedianKind kind, ThreeLevelEdge edge, int r, int w, int h) {
  return std::string(kind == kMedianKindMedian ? "median" : "min/max") +
         (edge == ThreeLevelEdge::kBorder ? " border" : " without border") +
         " r=" + std::to_string(r) + " " + std::to_string(w) + "x" + std::to_string(h);
}

void ExpectSame(const Result& expected, const Result& actual, MedianKind kind,
                const std::string& what) {
  ASSERT_EQ(expected.first.size(), actual.first.size());
  for (std::size_t i = 0; i < expected.first.size(); ++i) {
    ASSERT_EQ(expected.first[i], actual.first[i]) << what << " output 1 at sample " << i;
    if (kind == kMedianKindMinMax) {
      ASSERT_EQ(expected.second[i], actual.second[i]) << what << " output 2 at " << i;
    }
  }
}

struct OracleCase {
  int radius;
  int width, height;
  int low, high;  // sample range of the random image
};

// Radii of use and neighbours, images larger and smaller than the window, sample ranges that
// are narrow (few histogram groups), wide, and above 13 bits (keys fold).
const OracleCase kOracleCases[] = {
    {2, 23, 17, 0, 8191},
    {2, 3, 2, 0, 65535},
    {3, 31, 19, 4000, 4100},
    {3, 1, 1, 0, 8191},
    {7, 40, 33, 0, 65535},
    {7, 9, 30, 100, 160},
    {10, 47, 29, 0, 8191},
    {10, 6, 5, 7000, 9000},
    {12, 53, 37, 2000, 2600},
    {12, 26, 26, 0, 8191},
    {25, 70, 61, 0, 8191},
    {25, 51, 51, 8180, 8200},
    {50, 107, 103, 0, 8191},
    {50, 40, 31, 1000, 1400},
    {51, 109, 105, 0, 65535},
    // One sample wide or high, and a window exactly as high as the image.
    {5, 1, 40, 0, 65535},
    {4, 37, 1, 0, 8191},
    {6, 70, 13, 0, 8191},
    // Narrow ranges on images narrower than the window, where both edges repeat.
    {5, 1, 40, 4000, 4040},
    {7, 2, 30, 100, 140},
    {10, 3, 25, 500, 520},
};

TEST(HistogramMedian, MatchesBruteForceOnRandomImages) {
  unsigned seed = 1;
  for (const auto& c : kOracleCases) {
    const Image source = test::RandomImage<std::uint16_t>(c.width, c.height, c.low, c.high, seed++);
    for (ThreeLevelEdge edge : {ThreeLevelEdge::kBorder, ThreeLevelEdge::kWithoutBorder}) {
      const BruteForceResult expected = BruteForceAll(edge, c.radius, c.width, c.height, source);
      for (MedianKind kind : {kMedianKindMedian, kMedianKindMinMax}) {
        const std::string what = Describe(kind, edge, c.radius, c.width, c.height);
        ExpectSame(expected.Of(kind), Filter(kind, edge, c.radius, c.width, c.height, source), kind,
                   what);
      }
    }
  }
}

TEST(HistogramMedian, MatchesBruteForceOnSmoothData) {
  const int w = 90, h = 70;
  const Image source = test::MakeSmoothNoisyImage(w, h, 13, 12.0);
  for (int r : {3, 10, 30}) {
    const BruteForceResult expected = BruteForceAll(ThreeLevelEdge::kBorder, r, w, h, source);
    for (MedianKind kind : {kMedianKindMedian, kMedianKindMinMax}) {
      ExpectSame(expected.Of(kind), Filter(kind, ThreeLevelEdge::kBorder, r, w, h, source), kind,
                 Describe(kind, ThreeLevelEdge::kBorder, r, w, h));
    }
  }
}

TEST(HistogramMedian, KeysAboveThirteenBitsFold) {
  // 8192 is key 0 and 8195 key 3; with r = 1 the 3 x 3 window of the centre holds all nine.
  const Image source = {8192, 8195, 8195, 8195, 8195 + 8192, 3, 65535, 8193, 16384};
  Result out = Filter(kMedianKindMinMax, ThreeLevelEdge::kWithoutBorder, 1, 3, 3, source);
  EXPECT_EQ(out.first[4], 0);
  EXPECT_EQ(out.second[4], 8191);
  out = Filter(kMedianKindMedian, ThreeLevelEdge::kWithoutBorder, 1, 3, 3, source);
  EXPECT_EQ(out.first[4], 3);  // keys 0, 3, 3, 3, 3, 3, 8191, 1, 0 -> sorted rank 4 is 3
  const Image wide = test::RandomImage<std::uint16_t>(37, 29, 0, 65535, 9);
  for (MedianKind kind : {kMedianKindMedian, kMedianKindMinMax}) {
    const Result all = Filter(kind, ThreeLevelEdge::kBorder, 4, 37, 29, wide);
    EXPECT_LE(*std::max_element(all.first.begin(), all.first.end()), 8191);
  }
}

TEST(HistogramMedian, KeysZeroToTwentyFourInAFiveByFiveWindow) {
  Image source(25);
  for (int i = 0; i < 25; ++i)
    source[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>((i * 7) % 25);
  const Result median = Filter(kMedianKindMedian, ThreeLevelEdge::kWithoutBorder, 2, 5, 5, source);
  const Result minMax = Filter(kMedianKindMinMax, ThreeLevelEdge::kWithoutBorder, 2, 5, 5, source);
  EXPECT_EQ(median.first[12], 12);
  EXPECT_EQ(minMax.first[12], 0);
  EXPECT_EQ(minMax.second[12], 24);
  // Without Border writes exactly the one centre sample.
  EXPECT_EQ(std::count(median.first.begin(), median.first.end(), kUntouched), 24);
}

TEST(HistogramMedian, WithoutBorderWritesOnlyWholeWindows) {
  const int w = 41, h = 33, r = 7;
  const Image source = test::RandomImage<std::uint16_t>(w, h, 0, 8191, 4);
  for (MedianKind kind : {kMedianKindMedian, kMedianKindMinMax}) {
    const Result out = Filter(kind, ThreeLevelEdge::kWithoutBorder, r, w, h, source);
    for (const Image* image : {&out.first, &out.second}) {
      if (kind == kMedianKindMedian && image == &out.second) continue;
      const auto untouched = std::count(image->begin(), image->end(), kUntouched);
      EXPECT_EQ(static_cast<std::size_t>(untouched),
                image->size() - static_cast<std::size_t>((w - 2 * r) * (h - 2 * r)));
    }
  }
  // A region smaller than the window gets nothing.
  const Result none = Filter(kMedianKindMedian, ThreeLevelEdge::kWithoutBorder, 25, w, h, source);
  EXPECT_EQ(std::count(none.first.begin(), none.first.end(), kUntouched), w * h);
}

// Corner (0, 0) under the Border policy: the corner sample counts (r+1)^2 times, the other
// samples of row 0 and of column 0 r+1 times each, the inner r x r block once.
TEST(HistogramMedian, BorderCornerWeights) {
  for (int r : {1, 3, 10}) {
    const int n = 2 * r + 5;
    // Keys by role, in two orders. Order 1: row0 < corner < column0 < inner: the row-0 samples
    // fill r(r+1) ranks and the corner's (r+1)^2 reach past rank 2r(r+1), so the median is the
    // corner key; any other corner weight moves it. Order 2: corner < row0 < column0 < inner:
    // (r+1)^2 + r(r+1) = (r+1)(2r+1) > t gives the row-0 key.
    struct Roles {
      std::uint16_t corner, row0, column0, inner, expected;
    };
    for (const Roles roles : {Roles{200, 100, 300, 400, 200}, Roles{100, 200, 300, 400, 200}}) {
      Image source(static_cast<std::size_t>(n) * n, roles.inner);
      for (int x = 1; x < n; ++x) source[static_cast<std::size_t>(x)] = roles.row0;
      for (int y = 1; y < n; ++y) source[static_cast<std::size_t>(y) * n] = roles.column0;
      source[0] = roles.corner;
      const Result median = Filter(kMedianKindMedian, ThreeLevelEdge::kBorder, r, n, n, source);
      EXPECT_EQ(median.first[0], roles.expected) << "r=" << r;
      const Result minMax = Filter(kMedianKindMinMax, ThreeLevelEdge::kBorder, r, n, n, source);
      EXPECT_EQ(minMax.first[0], std::min({roles.corner, roles.row0, roles.column0, roles.inner}));
      EXPECT_EQ(minMax.second[0], 400);
    }
  }
}

TEST(HistogramMedian, BrightSampleMakesASquareInTheMaximumOnly) {
  const int w = 20, h = 15, r = 3;
  for (const auto& [bx, by] : {std::pair{9, 7}, std::pair{1, 2}, std::pair{19, 14}}) {
    Image source(static_cast<std::size_t>(w) * h, 50);
    source[static_cast<std::size_t>(by) * w + bx] = 7000;
    const Result out = Filter(kMedianKindMinMax, ThreeLevelEdge::kBorder, r, w, h, source);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const bool near = std::abs(x - bx) <= r && std::abs(y - by) <= r;
        EXPECT_EQ(out.second[static_cast<std::size_t>(y) * w + x], near ? 7000 : 50)
            << x << "," << y;
        EXPECT_EQ(out.first[static_cast<std::size_t>(y) * w + x], 50);
      }
    }
  }
}

TEST(HistogramMedian, ExactlyRankPlusOneSamplesOfTheLowerKey) {
  for (int r : {2, 7, 12}) {
    const int n = 2 * r + 1;
    const int t = 2 * r * (r + 1);
    Image source(static_cast<std::size_t>(n) * n, 5000);
    std::vector<int> order(source.size());
    for (std::size_t i = 0; i < order.size(); ++i)
      order[i] = static_cast<int>((i * 37) % order.size());
    for (int i = 0; i <= t; ++i)
      source[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])] = 4999;
    const Result out = Filter(kMedianKindMedian, ThreeLevelEdge::kWithoutBorder, r, n, n, source);
    EXPECT_EQ(out.first[static_cast<std::size_t>(r) * n + r], 4999) << "r=" << r;
  }
}

// ---- Radii of 128 and above: the saturating model, written out step by step. ----

// Follows the counting rules literally on dense window levels of 32-bit integers: column
// histograms of exact counts, the row's first window as saturated sums of its columns with
// their multiplicities, every move min(65535, max(0, bin - leaving) + entering) on every bin in
// which either column has samples (other bins cannot change), and the level-by-level search.
Result SaturatingModel(MedianKind kind, ThreeLevelEdge edge, int r, int w, int h,
                       const Image& source) {
  Result result{Image(source.size(), kUntouched), Image(source.size(), kUntouched)};
  const bool inner = edge == ThreeLevelEdge::kWithoutBorder;
  const int x0 = inner ? r : 0, x1 = inner ? w - r : w, y0 = inner ? r : 0, y1 = inner ? h - r : h;
  const int shift[3] = {9, 5, 0}, bins[3] = {16, 256, 8192};
  const std::uint32_t t = static_cast<std::uint32_t>(2 * r * (r + 1));
  auto clampX = [&](int x) { return std::clamp(x, 0, w - 1); };
  std::vector<std::int64_t> scratch[3];  // entering counts by bin; -1 none, -2 handled
  for (int level = 0; level < 3; ++level)
    scratch[level].assign(static_cast<std::size_t>(bins[level]), -1);
  for (int y = y0; y < y1; ++y) {
    // Column histograms: sparse lists of (bin, count) per level.
    std::vector<std::vector<std::pair<int, int>>> columns[3];
    std::vector<int> dense(8192, 0);
    for (int level = 0; level < 3; ++level) {
      columns[level].resize(static_cast<std::size_t>(w));
      for (int x = 0; x < w; ++x) {
        std::vector<int> touched;
        for (int dy = -r; dy <= r; ++dy) {
          const int sy = std::clamp(y + dy, 0, h - 1);
          const int bin = (source[static_cast<std::size_t>(sy) * w + x] & 0x1FFF) >> shift[level];
          if (dense[static_cast<std::size_t>(bin)]++ == 0) touched.push_back(bin);
        }
        for (int bin : touched) {
          columns[level][static_cast<std::size_t>(x)].push_back(
              {bin, dense[static_cast<std::size_t>(bin)]});
          dense[static_cast<std::size_t>(bin)] = 0;
        }
      }
    }
    std::vector<std::int64_t> window[3];
    for (int level = 0; level < 3; ++level) {
      window[level].assign(static_cast<std::size_t>(bins[level]), 0);
      for (int dx = -r; dx <= r; ++dx) {
        for (const auto& [bin, count] : columns[level][static_cast<std::size_t>(clampX(x0 + dx))]) {
          auto& v = window[level][static_cast<std::size_t>(bin)];
          v = std::min<std::int64_t>(65535, v + count);
        }
      }
    }
    for (int x = x0; x < x1; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * w + x;
      if (kind == kMedianKindMedian) {
        std::uint32_t s = 0;
        int first = 0;
        int chosen = 0;
        for (int level = 0; level < 3; ++level) {
          const int span = level == 0 ? 16 : (level == 1 ? 16 : 32);
          chosen = first + span - 1;  // no bin lifts the sum above t: the last one
          for (int b = first; b < first + span; ++b) {
            if (s + window[level][static_cast<std::size_t>(b)] > t) {
              chosen = b;
              break;
            }
            if (b < first + span - 1)
              s += static_cast<std::uint32_t>(window[level][static_cast<std::size_t>(b)]);
          }
          first = chosen * (level == 0 ? 16 : 32);
        }
        result.first[at] = static_cast<std::uint16_t>(chosen);
      } else {
        for (int which = 0; which < 2; ++which) {
          int first = 0, chosen = 0;
          for (int level = 0; level < 3; ++level) {
            const int span = level == 2 ? 32 : 16;
            chosen = which == 0 ? first + span - 1 : first;  // an empty level gives last / first
            for (int i = 0; i < span; ++i) {
              const int b = which == 0 ? first + i : first + span - 1 - i;
              if (window[level][static_cast<std::size_t>(b)] != 0) {
                chosen = b;
                break;
              }
            }
            first = chosen * (level == 0 ? 16 : 32);
          }
          (which == 0 ? result.first : result.second)[at] = static_cast<std::uint16_t>(chosen);
        }
      }
      if (x + 1 == x1) break;
      const int leaving = clampX(x - r), entering = clampX(x + r + 1);
      for (int level = 0; level < 3; ++level) {
        std::vector<std::int64_t>& enteringCount = scratch[level];
        for (const auto& [bin, count] : columns[level][static_cast<std::size_t>(entering)]) {
          enteringCount[static_cast<std::size_t>(bin)] = count;
        }
        for (const auto& [bin, count] : columns[level][static_cast<std::size_t>(leaving)]) {
          auto& v = window[level][static_cast<std::size_t>(bin)];
          auto& e = enteringCount[static_cast<std::size_t>(bin)];
          v = std::min<std::int64_t>(
              65535, std::max<std::int64_t>(0, v - count) + std::max<std::int64_t>(e, 0));
          e = -2;  // done
        }
        for (const auto& [bin, count] : columns[level][static_cast<std::size_t>(entering)]) {
          auto& e = enteringCount[static_cast<std::size_t>(bin)];
          if (e != -2) {
            auto& v = window[level][static_cast<std::size_t>(bin)];
            v = std::min<std::int64_t>(65535, v + count);
          }
          e = -1;
        }
        for (const auto& [bin, count] : columns[level][static_cast<std::size_t>(leaving)]) {
          enteringCount[static_cast<std::size_t>(bin)] = -1;
        }
      }
    }
  }
  return result;
}

// Columns of key a, then key m, then key b, every row alike. At x = 0 the 301 x 301 window holds
// only a (90601 samples, the count sticks at 65535); at x = 168 it truly holds 40033 a, 9933 m
// and 40635 b, so the true median (rank 45300) is m, while the count of a, still 25066 short
// from the first window, moves it to b.
Image SaturatingColumns(int w, int h) {
  Image source(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      source[static_cast<std::size_t>(y) * w + x] = x < 151 ? 100 : (x < 184 ? 4000 : 8000);
  }
  return source;
}

TEST(HistogramMedian, RadiusOneHundredFiftyUniformWindow) {
  const int w = 305, h = 303, r = 150;
  const Image source(static_cast<std::size_t>(w) * h, 4242);
  for (MedianKind kind : {kMedianKindMedian, kMedianKindMinMax}) {
    const Result out = Filter(kind, ThreeLevelEdge::kBorder, r, w, h, source);
    EXPECT_EQ(std::count(out.first.begin(), out.first.end(), 4242), w * h);
    if (kind == kMedianKindMinMax) {
      EXPECT_EQ(std::count(out.second.begin(), out.second.end(), 4242), w * h);
    }
    ExpectSame(SaturatingModel(kind, ThreeLevelEdge::kBorder, r, w, h, source), out, kind,
               "uniform");
  }
}

TEST(HistogramMedian, RadiusOneHundredFiftySaturatesAsModelled) {
  const int w = 330, h = 302, r = 150;
  const Image source = SaturatingColumns(w, h);
  const Result out = Filter(kMedianKindMedian, ThreeLevelEdge::kBorder, r, w, h, source);
  // The data does saturate: here the output is not the true median.
  std::vector<std::uint16_t> window;
  EXPECT_EQ(BruteForceWindow(r, 168, h / 2, w, h, source, window).median, 4000);
  EXPECT_EQ(out.first[static_cast<std::size_t>(h / 2) * w + 168], 8000);
  ExpectSame(SaturatingModel(kMedianKindMedian, ThreeLevelEdge::kBorder, r, w, h, source), out,
             kMedianKindMedian, "saturating columns");
}

// Noise of a few keys around one level: a middle bin (32 keys) holds more than 65535 samples
// of a window, so its fine group follows the saturating rule; random bright spots and a
// gradient from column `rampFrom` on keep the counts moving.
Image NoisyPlateau(int w, int h, unsigned seed, int rampFrom) {
  Image source = test::RandomImage<std::uint16_t>(w, h, 995, 1012, seed);
  const Image spots = test::RandomImage<std::uint16_t>(w, h, 0, 99, seed + 1);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      if (spots[i] < 8) source[i] = static_cast<std::uint16_t>(6000 + spots[i] * 100);
      if (x > rampFrom && spots[i] < 60) source[i] = static_cast<std::uint16_t>(1100 + x);
    }
  }
  return source;
}

TEST(HistogramMedian, RadiusOneHundredFiftyNoisyPlateauMatchesModel) {
  const int w = 318, h = 309, r = 150;
  const Image source = NoisyPlateau(w, h, 21, 250);
  for (MedianKind kind : {kMedianKindMedian, kMedianKindMinMax}) {
    for (ThreeLevelEdge edge : {ThreeLevelEdge::kBorder, ThreeLevelEdge::kWithoutBorder}) {
      const std::string what = Describe(kind, edge, r, w, h);
      const Result model = SaturatingModel(kind, edge, r, w, h, source);
      ExpectSame(model, Filter(kind, edge, r, w, h, source), kind, what);
      FilterOptions bands;
      bands.threads = 3;
      ExpectSame(model, Filter(kind, edge, r, w, h, source, bands), kind, what + " in bands");
    }
  }
}

// Smooth images several windows wide: the median wanders through many fine groups, is
// followed from one to the next and caught up from the states kept in earlier rows (radius 40
// and up), against the brute force and, at radius 150, the model.
TEST(HistogramMedian, WideSmoothImagesFollowTheMedianThroughManyGroups) {
  struct WideCase {
    int radius, width, height;
  };
  for (const WideCase c : {WideCase{3, 520, 20}, WideCase{12, 430, 31}, WideCase{45, 420, 12}}) {
    const Image source = test::MakeSmoothNoisyImage(c.width, c.height, 13, 30.0, 5);
    const BruteForceResult expected =
        BruteForceAll(ThreeLevelEdge::kBorder, c.radius, c.width, c.height, source);
    for (MedianKind kind : {kMedianKindMedian, kMedianKindMinMax}) {
      ExpectSame(expected.Of(kind),
                 Filter(kind, ThreeLevelEdge::kBorder, c.radius, c.width, c.height, source), kind,
                 Describe(kind, ThreeLevelEdge::kBorder, c.radius, c.width, c.height));
    }
  }
  const int w = 900, h = 306, r = 150;
  const Image source = test::MakeSmoothNoisyImage(w, h, 13, 30.0, 6);
  ExpectSame(SaturatingModel(kMedianKindMedian, ThreeLevelEdge::kBorder, r, w, h, source),
             Filter(kMedianKindMedian, ThreeLevelEdge::kBorder, r, w, h, source), kMedianKindMedian,
             Describe(kMedianKindMedian, ThreeLevelEdge::kBorder, r, w, h));
}

// A coarse bin that passes 65535 only as the window moves along the row, while the median is
// elsewhere: its middle group must be brought up to date there before it is moved with
// saturation, as the median enters it further right. Left: keys in every coarse bin; middle:
// half in coarse bin 3, half in bin 12; right: bin 3 only, over all its middle bins. Radius 300
// also takes the columns' fine counts in 16 bits.
TEST(HistogramMedian, CoarseBinSaturatingAlongTheRowMatchesModel) {
  const int w = 1000, h = 40;
  const Image spread = test::RandomImage<std::uint16_t>(w, h, 0, 8191, 31);
  const Image low = test::RandomImage<std::uint16_t>(w, h, 1536, 2047, 32);
  const Image high = test::RandomImage<std::uint16_t>(w, h, 6144, 6655, 33);
  Image source(spread.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      source[i] = x < 150 ? spread[i] : (x < 550 && (x + y) % 2 == 1) ? high[i] : low[i];
    }
  }
  for (int r : {200, 300}) {
    for (MedianKind kind : {kMedianKindMedian, kMedianKindMinMax}) {
      const std::string what = Describe(kind, ThreeLevelEdge::kBorder, r, w, h);
      ExpectSame(SaturatingModel(kind, ThreeLevelEdge::kBorder, r, w, h, source),
                 Filter(kind, ThreeLevelEdge::kBorder, r, w, h, source), kind, what);
    }
  }
}

// Below 256 rows a column's fine counts are bytes; up to 511 rows a count that passes 255 keeps
// its 256 aside. Blocks of keys 4000 .. 4002 (one fine group) on varied keys make column counts
// pass 255 and fall back as the rows move (a), from the first window with the weight of the top
// edge (b), and down to the last one with the weight of the bottom edge (c); the group's window
// counts are summed, moved and, where the middle bin saturates, moved with saturation.
TEST(HistogramMedian, ColumnCountsAbove255MatchTheModel) {
  const int w = 360, h = 420, r = 150;
  Image source = test::RandomImage<std::uint16_t>(w, h, 0, 8191, 35);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint16_t& v = source[static_cast<std::size_t>(y) * w + x];
      if (x >= 60 && x < 160 && y >= 40 && y <= 330) v = 4000;
      if (x >= 200 && x < 260 && y < 280) v = 4001;
      if (x >= 280 && x < 340 && y >= h - 280) v = 4002;
    }
  }
  for (ThreeLevelEdge edge : {ThreeLevelEdge::kBorder, ThreeLevelEdge::kWithoutBorder}) {
    const std::string what = Describe(kMedianKindMedian, edge, r, w, h);
    const Result model = SaturatingModel(kMedianKindMedian, edge, r, w, h, source);
    EXPECT_GT(std::count(model.first.begin(), model.first.end(), 4000), 1000) << what;
    ExpectSame(model, Filter(kMedianKindMedian, edge, r, w, h, source), kMedianKindMedian, what);
  }
  FilterOptions bands;
  bands.threads = 3;
  ExpectSame(SaturatingModel(kMedianKindMinMax, ThreeLevelEdge::kBorder, r, w, h, source),
             Filter(kMedianKindMinMax, ThreeLevelEdge::kBorder, r, w, h, source, bands),
             kMedianKindMinMax, "min/max in bands");
}

// ---- Paths that must agree bit for bit. ----

// Every vector path the processor has against the scalar one; on smooth data the median stays
// in one fine group for long stretches, which the AVX2 path follows in registers.
TEST(HistogramMedian, EveryVectorPathAgreesWithScalar) {
  if (BestVectorPath() < VectorPath::kSse2) {
    GTEST_SKIP() << "no SSE2 on this target";
  }
  const int w = 306, h = 304;
  const Image random = test::RandomImage<std::uint16_t>(w, h, 0, 65535, 31);
  const Image saturating = SaturatingColumns(w, h);
  const Image smooth = test::MakeSmoothNoisyImage(w, h, 13, 6.0, 5);
  FilterOptions scalar;
  scalar.path = VectorPath::kScalar;
  const auto same = [&](MedianKind kind, ThreeLevelEdge edge, int r, const Image& source) {
    const Result expected = Filter(kind, edge, r, w, h, source, scalar);
    for (const VectorPath path : SupportedVectorPaths()) {
      if (path == VectorPath::kScalar) continue;
      FilterOptions vector;
      vector.path = path;
      ExpectSame(expected, Filter(kind, edge, r, w, h, source, vector), kind,
                 Describe(kind, edge, r, w, h) + " " + VectorPathName(path));
    }
  };
  for (ThreeLevelEdge edge : {ThreeLevelEdge::kBorder, ThreeLevelEdge::kWithoutBorder}) {
    for (const Image* source : {&random, &saturating}) {
      for (int r : {3, 10, 150}) {
        for (MedianKind kind : {kMedianKindMedian, kMedianKindMinMax}) same(kind, edge, r, *source);
      }
    }
    for (int r : {10, 30}) same(kMedianKindMedian, edge, r, smooth);
  }
}

// The plain path moves every bin with saturation at every column: it is the documented
// arithmetic itself, and far cheaper than the model above. The band filter's median, which
// brings groups up to date only where its searches need them, must equal it wherever it
// serves: radius 128 to 255, up to and past the rank at which its saturating walk stops (181),
// on data that saturates in the ways the model tests show.
Result PlainPathMedian(int r, int w, int h, const Image& source) {
  Result result{Image(source.size(), kUntouched), Image(source.size(), kUntouched)};
  const histogram_median::RegionJob job{kMedianKindMedian,
                                        r,
                                        w,
                                        h,
                                        0,
                                        w,
                                        0,
                                        w,
                                        source.data(),
                                        result.first.data(),
                                        nullptr,
                                        histogram_median::FineStorageFor(r)};
  histogram_median::BandState state;
  EXPECT_TRUE(state.Allocate(w, job.storage));
  state.columns.SetOrigin(0);
  histogram_median::RunPlainBand<histogram_lanes::ScalarLanes>(job, state, 0, h);
  return result;
}

TEST(HistogramMedian, SaturatingMedianEqualsThePlainPath) {
  for (int r : {128, 181, 255}) {
    const int w = 2 * r + 60, h = r + 40;
    const Image plateau = NoisyPlateau(w, h, 41, w - 60);
    const Image smooth = test::MakeSmoothNoisyImage(w, h, 13, 30.0, 43);
    const Image columns = SaturatingColumns(w, h);
    for (const Image* source : {&plateau, &smooth, &columns}) {
      ExpectSame(PlainPathMedian(r, w, h, *source),
                 Filter(kMedianKindMedian, ThreeLevelEdge::kBorder, r, w, h, *source),
                 kMedianKindMedian, Describe(kMedianKindMedian, ThreeLevelEdge::kBorder, r, w, h));
    }
  }
}

// Below radius 128 the median splits the columns into strips (up to one column each here), and
// with several strips their rows into bands that the threads take in turn (radius 2 and 12
// here); the min/max and larger radii split the rows.
TEST(HistogramMedian, PartsGiveTheSameResult) {
  const int w = 64, h = 211;
  const Image source = test::MakeSmoothNoisyImage(w, h, 13, 30.0);
  for (int r : {2, 12, 50, 130}) {
    for (MedianKind kind : {kMedianKindMedian, kMedianKindMinMax}) {
      FilterOptions one;
      one.threads = 1;
      const Result reference = Filter(kind, ThreeLevelEdge::kBorder, r, w, h, source, one);
      for (int bands : {2, 3, 7, 100}) {
        FilterOptions split;
        split.threads = bands;
        ExpectSame(
            reference, Filter(kind, ThreeLevelEdge::kBorder, r, w, h, source, split), kind,
            Describe(kind, ThreeLevelEdge::kBorder, r, w, h) + " bands " + std::to_string(bands));
      }
    }
  }
}

// ---- Bad input: no crash, nothing written outside the buffers. ----

TEST(HistogramMedian, BadArgumentsWriteNothing) {
  const Image source = test::RandomImage<std::uint16_t>(8, 6, 0, 8191, 3);
  Image out(source.size(), kUntouched), out2(source.size(), kUntouched);
  EXPECT_FALSE(FilterThreeLevel(kMedianKindMedian, ThreeLevelEdge::kBorder, -1, 8, 6, out.data(),
                                nullptr, source.data()));
  EXPECT_FALSE(FilterThreeLevel(kMedianKindMedian, ThreeLevelEdge::kBorder, 3, 8, 6, nullptr,
                                nullptr, source.data()));
  EXPECT_FALSE(FilterThreeLevel(kMedianKindMedian, ThreeLevelEdge::kBorder, 3, 8, 6, out.data(),
                                nullptr, nullptr));
  EXPECT_FALSE(FilterThreeLevel(kMedianKindMedian, ThreeLevelEdge::kBorder, 3, 0, 6, out.data(),
                                nullptr, source.data()));
  EXPECT_FALSE(FilterThreeLevel(kMedianKindMedian, ThreeLevelEdge::kBorder, 3, 8, -6, out.data(),
                                nullptr, source.data()));
  EXPECT_FALSE(FilterThreeLevel(kMedianKindMedian, ThreeLevelEdge::kBorder,
                                kMaxThreeLevelRadius + 1, 8, 6, out.data(), nullptr,
                                source.data()));
  EXPECT_EQ(std::count(out.begin(), out.end(), kUntouched), 48);
  // A min/max call without a second output still writes the minimum.
  EXPECT_TRUE(FilterThreeLevel(kMedianKindMinMax, ThreeLevelEdge::kBorder, 2, 8, 6, out.data(),
                               nullptr, source.data()));
  EXPECT_EQ(out, BruteForce(kMedianKindMinMax, ThreeLevelEdge::kBorder, 2, 8, 6, source).first);
  // Also without the border, where the samples outside the whole windows must keep their values.
  std::fill(out.begin(), out.end(), kUntouched);
  EXPECT_TRUE(FilterThreeLevel(kMedianKindMinMax, ThreeLevelEdge::kWithoutBorder, 2, 8, 6,
                               out.data(), nullptr, source.data()));
  EXPECT_EQ(out,
            BruteForce(kMedianKindMinMax, ThreeLevelEdge::kWithoutBorder, 2, 8, 6, source).first);
  // Radius 0 is the window of one sample: the keys.
  Image keys(source.size());
  std::transform(source.begin(), source.end(), keys.begin(),
                 [](std::uint16_t v) { return v & 0x1FFF; });
  EXPECT_TRUE(FilterThreeLevel(kMedianKindMinMax, ThreeLevelEdge::kBorder, 0, 8, 6, out.data(),
                               out2.data(), source.data()));
  EXPECT_EQ(out, keys);
  EXPECT_EQ(out2, keys);
}

// Inside a workspace the column histograms of one call serve the next, of other sizes, radii,
// edges and bands: each call must still start from empty histograms.
TEST(HistogramMedian, WorkspaceReusesHistogramsWithoutCarryingCounts) {
  // flat: one key everywhere, so that at radius 130 every column count passes 255; the key lies
  // where the medians of the random regions fall, whose searches would meet a count left over.
  struct Call {
    int radius, width, height;
    ThreeLevelEdge edge;
    int bands;
    bool flat = false;
  };
  const Call calls[] = {
      {10, 61, 47, ThreeLevelEdge::kBorder, 2},        {10, 61, 47, ThreeLevelEdge::kBorder, 2},
      {7, 40, 52, ThreeLevelEdge::kWithoutBorder, 1},  {12, 33, 20, ThreeLevelEdge::kBorder, 3},
      {130, 45, 38, ThreeLevelEdge::kBorder, 1, true}, {130, 45, 38, ThreeLevelEdge::kBorder, 1},
      {130, 45, 38, ThreeLevelEdge::kBorder, 2},       {3, 70, 64, ThreeLevelEdge::kBorder, 2},
  };
  const HistogramWorkspace workspace;
  unsigned seed = 40;
  for (int pass = 0; pass < 2; ++pass) {
    for (const Call& c : calls) {
      const Image source =
          c.flat ? Image(static_cast<std::size_t>(c.width) * c.height, 4100)
                 : test::RandomImage<std::uint16_t>(c.width, c.height, 0, 65535, seed++);
      FilterOptions options;
      options.threads = c.bands;
      for (MedianKind kind : {kMedianKindMedian, kMedianKindMinMax}) {
        const std::string what = Describe(kind, c.edge, c.radius, c.width, c.height);
        // At radius 130 only the flat region saturates, and there every statistic is its one key:
        // the true statistics still hold.
        ExpectSame(BruteForce(kind, c.edge, c.radius, c.width, c.height, source),
                   Filter(kind, c.edge, c.radius, c.width, c.height, source, options), kind, what);
      }
    }
  }
}

TEST(HistogramMedian, ColumnHistogramBytes) {
  EXPECT_EQ(ThreeLevelColumnHistogramBytes(1), 16928u);
  EXPECT_EQ(ThreeLevelColumnHistogramBytes(4624), 4624u * 16928u);
  EXPECT_EQ(ThreeLevelColumnHistogramBytes(4624, 127), 4624u * 8736u);
  EXPECT_EQ(ThreeLevelColumnHistogramBytes(4624, 128), 4624u * 8992u);
  EXPECT_EQ(ThreeLevelColumnHistogramBytes(4624, 255), 4624u * 8992u);
  EXPECT_EQ(ThreeLevelColumnHistogramBytes(4624, 256), 4624u * 16928u);
}

}  // namespace
}  // namespace ulvane
