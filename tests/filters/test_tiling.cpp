/*
 * Tests the steps that let a neighbourhood filter run block by block: copying rows, extending an
 * image by a border, planning the block grid and running a filter over the tiles. The main check
 * filters the whole extended image once and expects RunSubRegions to give the same samples for
 * each block count tried. The filters read a tile with its border, and only the block inside it
 * reaches the destination. Other tests cover tile contents, copy-back order, a worker that
 * outlasts the timeout, and refused requests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include "filters/tiling.h"
#include "support/test_support.h"

namespace ulvane {
namespace {

using Samples = std::vector<std::uint16_t>;

// Extends an image the way the filters do: copy into the middle, then fill the border.
Samples Extend(const Samples& image, int width, int height, int border, int mode) {
  const int ew = width + 2 * border, eh = height + 2 * border;
  // The fill value makes a sample that neither the copy nor the border step wrote show up in the
  // comparisons.
  Samples extended(static_cast<std::size_t>(ew) * eh, 0xBEEF);
  // Offsets and strides are in bytes, hence the factors of 2. A 5 x 1 image with border 2 has rows
  // of 9 samples, so its first sample goes to (9 x 2 + 2) x 2 = 40 bytes.
  CopySubRegion(extended.data(), (static_cast<std::ptrdiff_t>(ew) * border + border) * 2, ew * 2,
                image.data(), width * 2, height);
  ExpandBorder(extended.data(), ew, image.data(), width, height, border, mode);
  return extended;
}

TEST(CopySubRegion, PlacesRowsAtOffsetAndStride) {
  const Samples source = {1, 2, 3, 4, 5, 6};  // 3 x 2
  Samples destination(5 * 4, 0);
  // Byte offset 12 is row 1, column 1 of a destination with 10-byte rows; each source row brings 6
  // bytes.
  CopySubRegion(destination.data(), (5 * 1 + 1) * 2, 5 * 2, source.data(), 3 * 2, 2);
  const Samples expected = {0, 0, 0, 0, 0,  //
                            0, 1, 2, 3, 0,  //
                            0, 4, 5, 6, 0,  //
                            0, 0, 0, 0, 0};
  EXPECT_EQ(destination, expected);
  CopySubRegion(destination.data(), 0, 10, source.data(), 6, 0);  // no rows: nothing
  CopySubRegion(destination.data(), 0, 10, source.data(), 6, -3);
  EXPECT_EQ(destination, expected);
}

TEST(ExpandBorder, RowOfFiveInBothModes) {
  const Samples row = {10, 20, 30, 40, 50};
  const Samples mirror = Extend(row, 5, 1, 2, kBorderMirror);
  // The extended image is 9 wide and 5 high, and the image row is its row 2, at indexes 18 to 26.
  // Mirroring repeats the edge sample itself: 20, 10 | 10, 20.
  const Samples mirrorMiddle(mirror.begin() + 2 * 9, mirror.begin() + 3 * 9);
  EXPECT_EQ(mirrorMiddle, (Samples{20, 10, 10, 20, 30, 40, 50, 50, 40}));
  const Samples replicate = Extend(row, 5, 1, 2, kBorderReplicate);
  const Samples replicateMiddle(replicate.begin() + 2 * 9, replicate.begin() + 3 * 9);
  EXPECT_EQ(replicateMiddle, (Samples{10, 10, 10, 20, 30, 40, 50, 50, 50}));
  // Every row of a one-row image is that row in both modes.
  for (int r = 0; r < 5; ++r) {
    EXPECT_TRUE(std::equal(replicate.begin() + r * 9, replicate.begin() + r * 9 + 9,
                           replicateMiddle.begin()));
  }
}

// Reference: every extended sample from its own image coordinate.
int Reflect(int i, int n) {
  while (i < 0 || i >= n) i = i < 0 ? -1 - i : 2 * n - 1 - i;
  // The loop repeats because one reflection may land beyond the other edge: with n = 3, index -4
  // goes to 3 and then to 2. n must be at least 1, or no index would end the loop.
  return i;
}

TEST(ExpandBorder, MatchesCoordinateRuleForAwkwardSizes) {
  // (width, height, border): borders wider than the image included (mirror reflects again).
  const std::vector<std::tuple<int, int, int>> cases = {{1, 1, 1}, {1, 1, 3}, {3, 2, 2},  {5, 4, 2},
                                                        {7, 3, 5}, {2, 9, 4}, {13, 11, 3}};
  for (const auto& [w, h, b] : cases) {
    const Samples image = test::RandomImage<std::uint16_t>(w, h, 0, 65535, w * 100 + h);
    // The reference clamps for kBorderReplicate and reflects for any other value, so the plain 0
    // is held to that rule too.
    for (const int mode : {int{kBorderReplicate}, int{kBorderMirror}, 0}) {
      const Samples extended = Extend(image, w, h, b, mode);
      const int ew = w + 2 * b;
      for (int y = -b; y < h + b; ++y) {
        for (int x = -b; x < w + b; ++x) {
          const int sx = mode == kBorderReplicate ? std::clamp(x, 0, w - 1) : Reflect(x, w);
          const int sy = mode == kBorderReplicate ? std::clamp(y, 0, h - 1) : Reflect(y, h);
          ASSERT_EQ(extended[(y + b) * ew + x + b], image[sy * w + sx])
              << w << "x" << h << " b" << b << " mode " << mode << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST(ExpandBorder, MirrorCornersAndEdgeRows) {
  const int w = 6, h = 5, b = 2, ew = w + 4;
  const Samples image = test::RandomImage<std::uint16_t>(w, h, 0, 65535, 3);
  const Samples extended = Extend(image, w, h, b, kBorderMirror);
  EXPECT_EQ(extended[0], image[1 * w + 1]);  // corner (0, 0) is image (1, 1)
  const Samples replicated = Extend(image, w, h, b, kBorderReplicate);
  EXPECT_EQ(replicated[0], image[0]);
  // Counting outwards, the first border row repeats the edge row and the second the row inside it:
  // rows 7 and 8 hold image rows 4 and 3.
  for (int x = 0; x < w; ++x) {
    EXPECT_EQ(extended[0 * ew + x + b], image[1 * w + x]);
    EXPECT_EQ(extended[1 * ew + x + b], image[0 * w + x]);
    EXPECT_EQ(extended[(h + 2) * ew + x + b], image[(h - 1) * w + x]);
    EXPECT_EQ(extended[(h + 3) * ew + x + b], image[(h - 2) * w + x]);
  }
}

TEST(ExpandBorder, ZeroBorderOrBadSizesWriteNothing) {
  const Samples image = {1, 2, 3, 4};
  Samples extended(4, 7);
  // With no border nothing is written, not even the middle, which is why callers copy the image in
  // separately.
  ExpandBorder(extended.data(), 2, image.data(), 2, 2, 0, kBorderMirror);
  EXPECT_EQ(extended, Samples(4, 7));
  // 36 samples are the 6 x 6 that a 2 x 2 image with border 2 needs, so the extended width of 5 is
  // all that is wrong with the first call.
  Samples big(36, 7);
  ExpandBorder(big.data(), 5, image.data(), 2, 2, 2, kBorderMirror);  // wrong extended width
  ExpandBorder(big.data(), 4, image.data(), 0, 2, 1, kBorderMirror);
  ExpandBorder(big.data(), 4, image.data(), 2, -1, 1, kBorderMirror);
  EXPECT_EQ(big, Samples(36, 7));
}

TEST(SubRegionPlan, ClampsBlockCountAndCoversTheImage) {
  // Block counts are held between 2 and 8 per side, while an empty image or a negative border
  // gives a plan with no blocks.
  EXPECT_EQ(PlanSubRegions(100, 100, 3, 0).blocksPerSide, 2);
  EXPECT_EQ(PlanSubRegions(100, 100, 3, 1).blocksPerSide, 2);
  EXPECT_EQ(PlanSubRegions(100, 100, 3, -5).blocksPerSide, 2);
  EXPECT_EQ(PlanSubRegions(100, 100, 3, 9).blocksPerSide, 8);
  EXPECT_EQ(PlanSubRegions(100, 100, 3, 12).blocksPerSide, 8);
  EXPECT_EQ(PlanSubRegions(0, 100, 3, 4).blocksPerSide, 0);
  EXPECT_EQ(PlanSubRegions(10, 10, -1, 4).blocksPerSide, 0);

  const SubRegionPlan plan = PlanSubRegions(4624, 2550, 8, 4);
  EXPECT_EQ(plan.blockWidth, 1156);
  // 2550 / 4 = 637.5 is rounded up so that four blocks cover the height. They would span 2552
  // rows, so the last starts at 1912 instead of 1914 and overlaps its neighbour.
  EXPECT_EQ(plan.blockHeight, 638);
  EXPECT_EQ(plan.tileWidth, 1156 + 16);
  EXPECT_EQ(plan.tileHeight, 638 + 16);
  EXPECT_EQ(plan.blockY[3], 2550 - 638);  // the last block row reaches the last image row

  for (const auto& [w, h, n] : std::vector<std::tuple<int, int, int>>{
           {4624, 2550, 4}, {1, 1, 8}, {3, 2, 4}, {17, 5, 8}, {64, 64, 8}, {10, 3, 3}}) {
    const SubRegionPlan p = PlanSubRegions(w, h, 2, n);
    // Counts how many blocks cover each column and row. Overlaps are allowed and a count of 0 is a
    // gap. For the 1 x 1 image all eight blocks have to sit at 0 to stay inside.
    std::vector<int> columns(w, 0), rows(h, 0);
    for (int k = 0; k < p.blocksPerSide; ++k) {
      ASSERT_GE(p.blockX[k], 0);
      ASSERT_LE(p.blockX[k] + p.blockWidth, w);
      ASSERT_GE(p.blockY[k], 0);
      ASSERT_LE(p.blockY[k] + p.blockHeight, h);
      for (int x = 0; x < p.blockWidth; ++x) ++columns[p.blockX[k] + x];
      for (int y = 0; y < p.blockHeight; ++y) ++rows[p.blockY[k] + y];
    }
    EXPECT_EQ(std::count(columns.begin(), columns.end(), 0), 0) << w << "x" << h;
    EXPECT_EQ(std::count(rows.begin(), rows.end(), 0), 0) << w << "x" << h;
  }
}

// A filter whose result at a sample depends on its whole (2b+1)-wide neighbourhood: the sum of
// the window, low 16 bits. Run on the extended image it is the reference for the scheme.
void WindowSum(const std::uint16_t* in, std::uint16_t* out, int w, int h, int b) {
  // Samples closer than b to the edge are not written, so the caller must ignore that frame of the
  // output. Input and output must be separate buffers, as later windows still read samples already
  // passed.
  for (int y = b; y < h - b; ++y) {
    for (int x = b; x < w - b; ++x) {
      // The weights differ by row and column, so a shifted, flipped or transposed window changes
      // the sum. Negative weights wrap in unsigned arithmetic, which leaves the low 16 bits right.
      unsigned sum = 0;
      for (int dy = -b; dy <= b; ++dy)
        for (int dx = -b; dx <= b; ++dx) sum += in[(y + dy) * w + x + dx] * (1u + dx + 2u * dy);
      out[y * w + x] = static_cast<std::uint16_t>(sum);
    }
  }
}

// A request that filters `image` in place.
SubRegionRequest InPlace(Samples& image, int w, int h, int b, int mode, int blocksPerSide) {
  // The request holds plain pointers into the image, which must therefore outlive its use.
  // outputCount keeps its default, and the filters run this way leave their result in tile.input.
  SubRegionRequest request;
  request.source = image.data();
  request.width = w;
  request.height = h;
  request.border = b;
  request.borderMode = mode;
  request.blocksPerSide = blocksPerSide;
  request.destination1 = image.data();
  return request;
}

TEST(RunSubRegions, EqualsWholeImageFilterForSizesAndBlockCounts) {
  const std::vector<std::tuple<int, int, int>> sizes = {{1, 1, 1},   {3, 2, 2},   {1, 9, 1},
                                                        {23, 17, 3}, {40, 31, 2}, {9, 64, 0}};
  for (const auto& [w, h, b] : sizes) {
    const Samples image = test::RandomImage<std::uint16_t>(w, h, 0, 65535, w + 7 * h);
    for (const int mode : {int{kBorderReplicate}, int{kBorderMirror}}) {
      // Reference: the filter on the whole extended image, inner part kept.
      const Samples extended = Extend(image, w, h, b, mode);
      const int ew = w + 2 * b, eh = h + 2 * b;
      Samples whole(extended.size(), 0);
      WindowSum(extended.data(), whole.data(), ew, eh, b);
      Samples expected(image.size());
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) expected[y * w + x] = whole[(y + b) * ew + x + b];

      // 0, 1 and 9 lie outside the accepted range and are clamped, and 7 exceeds the width of the
      // small images, so blocks overlap there.
      for (const int n : {0, 1, 2, 3, 4, 7, 9}) {
        // In place, into a copy of the source.
        Samples inPlace = image;
        SubRegionRequest request = InPlace(inPlace, w, h, b, mode, n);
        const int border = b;
        const auto outcome = RunSubRegions(request, [border](const SubRegionTile& tile) {
          // The filter needs a copy because its result goes back into the tile it reads from.
          Samples copy(tile.input, tile.input + static_cast<std::size_t>(tile.width) * tile.height);
          WindowSum(copy.data(), tile.input, tile.width, tile.height, border);
        });
        EXPECT_TRUE(outcome.started);
        EXPECT_TRUE(outcome.allFinished);
        // The expected number uses the clamped count: n = 0 runs 2 x 2 = 4 blocks and n = 9 runs 8
        // x 8 = 64.
        EXPECT_EQ(outcome.subRegions, ClampBlocksPerSide(n) * ClampBlocksPerSide(n));
        EXPECT_EQ(inPlace, expected) << w << "x" << h << " b" << b << " mode " << mode << " n" << n;

        // Two outputs: the window sum and its complement; the source stays as it was.
        Samples first(image.size(), 1), second(image.size(), 2);
        Samples source = image;
        request.source = source.data();
        // With two outputs the results come from output1 and output2 instead of tile.input, and
        // both destinations must be set.
        request.outputCount = 2;
        request.destination1 = first.data();
        request.destination2 = second.data();
        RunSubRegions(request, [border](const SubRegionTile& tile) {
          WindowSum(tile.input, tile.output1, tile.width, tile.height, border);
          for (int k = 0; k < tile.width * tile.height; ++k)
            tile.output2[k] = static_cast<std::uint16_t>(~tile.output1[k]);
        });
        EXPECT_EQ(source, image);
        EXPECT_EQ(first, expected);
        // A sample and its complement differ in every bit, so swapped or shared output buffers
        // cannot pass.
        for (std::size_t k = 0; k < second.size(); ++k)
          ASSERT_EQ(second[k], static_cast<std::uint16_t>(~expected[k]));
      }
    }
  }
}

// The window sum of WindowSum at every sample, coordinates beyond the edges clamped: a filter
// that repeats edge samples itself, as clipped tiles expect.
void ClampedWindowSum(const std::uint16_t* in, std::uint16_t* out, int w, int h, int b) {
  // Unlike WindowSum this fills the whole output, edges included, and so needs no frame around its
  // input.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned sum = 0;
      for (int dy = -b; dy <= b; ++dy)
        for (int dx = -b; dx <= b; ++dx)
          sum += in[std::clamp(y + dy, 0, h - 1) * w + std::clamp(x + dx, 0, w - 1)] *
                 (1u + dx + 2u * dy);
      out[y * w + x] = static_cast<std::uint16_t>(sum);
    }
  }
}

// Clipped tiles give such a filter the same result as the whole image, with no tile larger than
// the image, also when the border is many times the image.
TEST(RunSubRegions, ClippedTilesEqualTheWholeImageAndFitInIt) {
  const std::vector<std::tuple<int, int, int>> sizes = {
      {1, 1, 5}, {6, 4, 29}, {23, 17, 3}, {9, 20, 40}, {31, 7, 2}};
  for (const auto& [w, h, b] : sizes) {
    const Samples image = test::RandomImage<std::uint16_t>(w, h, 0, 65535, 5 * w + h);
    Samples expected(image.size());
    ClampedWindowSum(image.data(), expected.data(), w, h, b);
    for (const int n : {2, 3, 8}) {
      Samples result = image;
      SubRegionRequest request = InPlace(result, w, h, b, kBorderReplicate, n);
      // Clipped tiles stop at the image edge, where the filter's own clamping gives the right
      // samples. At a cut inside the image the tile must still reach b samples past its block, or
      // clamping there would change samples that are kept.
      request.clipToImage = true;
      // Tiles may run on worker threads, so the count is atomic and is checked once the call has
      // returned.
      std::atomic<int> oversized{0};
      const auto outcome = RunSubRegions(request, [b, w, h, &oversized](const SubRegionTile& tile) {
        if (tile.width > w || tile.height > h) ++oversized;
        Samples copy(tile.input, tile.input + static_cast<std::size_t>(tile.width) * tile.height);
        ClampedWindowSum(copy.data(), tile.input, tile.width, tile.height, b);
      });
      EXPECT_TRUE(outcome.allFinished);
      EXPECT_EQ(oversized.load(), 0);
      EXPECT_EQ(result, expected) << w << "x" << h << " b" << b << " n" << n;
    }
  }
}

// Every tile holds exactly the window of the image extended by the border, at its block's
// position: borders wider than the image (mirror is periodic), blocks overlapping at the end.
TEST(RunSubRegions, TilesAreWindowsOfTheExtendedImage) {
  const std::vector<std::tuple<int, int, int>> sizes = {
      {1, 1, 3}, {5, 3, 7}, {23, 17, 3}, {40, 9, 0}};
  for (const auto& [w, h, b] : sizes) {
    const Samples image = test::RandomImage<std::uint16_t>(w, h, 0, 65535, 3 * w + h);
    for (const int mode : {int{kBorderReplicate}, int{kBorderMirror}}) {
      const Samples extended = Extend(image, w, h, b, mode);
      const int ew = w + 2 * b;
      // The plan takes the same size, border and block count as the request, so its positions are
      // those of the tiles.
      const SubRegionPlan plan = PlanSubRegions(w, h, b, 3);
      Samples destination = image;
      const SubRegionRequest request = InPlace(destination, w, h, b, mode, 3);
      std::atomic<int> mismatches{0};
      RunSubRegions(request, [&](const SubRegionTile& tile) {
        for (int y = 0; y < tile.height; ++y) {
          for (int x = 0; x < tile.width; ++x) {
            // A tile starts b samples before its block, and extended coordinates are shifted by b,
            // so the two cancel out. With b = 3, a block at column 8 has its tile start at image
            // column 5, which is extended column 8.
            const std::size_t at = static_cast<std::size_t>(plan.blockY[tile.blockRow] + y) * ew +
                                   plan.blockX[tile.blockColumn] + x;
            if (tile.input[y * tile.width + x] != extended[at]) ++mismatches;
          }
        }
      });
      EXPECT_EQ(mismatches.load(), 0) << w << "x" << h << " b" << b << " mode " << mode;
    }
  }
}

TEST(RunSubRegions, TilesCarryTheirGridPosition) {
  const int w = 20, h = 12, b = 1;
  Samples image(w * h, 0);
  SubRegionRequest request;
  request.source = image.data();
  request.width = w;
  request.height = h;
  request.border = b;
  request.blocksPerSide = 3;
  request.destination1 = image.data();
  RunSubRegions(request, [](const SubRegionTile& tile) {
    // Each tile is filled with its own number, or with 0 if its index is not row * 3 + column, so
    // one wrong index shows in the image.
    for (int k = 0; k < tile.width * tile.height; ++k)
      tile.input[k] = static_cast<std::uint16_t>(
          tile.index == tile.blockRow * 3 + tile.blockColumn ? 100 + tile.index : 0);
  });
  const SubRegionPlan plan = PlanSubRegions(w, h, b, 3);
  // Blocks are copied back in index order, so a block's first sample is its own and the
  // overlap of the last column (13 of 20 = 3 x 7 - 1) belongs to the last block.
  EXPECT_EQ(plan.blockX[2], 13);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_EQ(image[plan.blockY[i] * w + plan.blockX[j]], 100 + i * 3 + j);
  // Column 13 is the last of block 1 (7 to 13) and the first of block 2 (13 to 19); 102 shows that
  // the later index was copied last.
  EXPECT_EQ(image[13], 102);
}

TEST(RunSubRegions, TimedOutWorkerKeepsItsBlockAndOutlivesTheCall) {
  test::ScopedWorkspace workspace;
  const int w = 16, h = 16;
  Samples image(w * h, 5);
  // The test and the filter share ownership of the flag, so a worker still running after an early
  // exit from the test can store into it.
  auto slowFinished = std::make_shared<std::atomic<bool>>(false);
  SubRegionRequest request;
  request.source = image.data();
  request.width = w;
  request.height = h;
  request.border = 2;
  request.blocksPerSide = 2;
  request.outputCount = 1;
  Samples destination(w * h, 0);
  request.destination1 = destination.data();
  // The slow tile sleeps 400 ms, far beyond these 50 ms, while the other three have almost nothing
  // to do.
  request.timeoutMs = 50;
  const auto outcome = RunSubRegions(request, [slowFinished](const SubRegionTile& tile) {
    // Index 3 is block (1, 1) of the 2 x 2 grid, the one that holds the last sample of the
    // destination.
    if (tile.index == 3) {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      // Writes into its own result buffer after the caller has returned.
      for (int k = 0; k < tile.width * tile.height; ++k) tile.output1[k] = 9;
      // Set after the writes, so a true flag means the worker has finished with its result buffer.
      slowFinished->store(true);
      return;
    }
    for (int k = 0; k < tile.width * tile.height; ++k) tile.output1[k] = 7;
  });
  EXPECT_TRUE(outcome.started);
  EXPECT_FALSE(outcome.allFinished);
  // Still false here, which proves that the call came back while the worker was sleeping.
  EXPECT_FALSE(slowFinished->load());
  EXPECT_EQ(destination[0], 7);          // block (0, 0) finished
  EXPECT_EQ(destination[w * h - 1], 0);  // block (1, 1) still running: untouched
  image.assign(image.size(), 0);         // the caller's buffers may go away now
  // Releases the destination while the slow worker may still be running: its late result must stay
  // in its own buffer and not be copied here.
  destination = Samples();
  while (!slowFinished->load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the worker release its job
  // The log has to be empty before the workspace is destroyed at the end of the scope.
  ProcessingLog().WaitUntilDrained();
}

TEST(RunSubRegions, RejectsBadRequests) {
  Samples image(4, 1);
  SubRegionRequest request;
  request.source = image.data();
  request.width = 0;
  request.height = 2;
  request.destination1 = image.data();
  const auto noop = [](const SubRegionTile&) {};
  // Each step below puts the previous fault right and adds another, so each refusal has one cause:
  // zero width, negative border, missing second destination, empty filter.
  EXPECT_FALSE(RunSubRegions(request, noop).started);
  request.width = 2;
  request.border = -1;
  EXPECT_FALSE(RunSubRegions(request, noop).started);
  request.border = 1;
  request.outputCount = 2;  // no second destination
  EXPECT_FALSE(RunSubRegions(request, noop).started);
  request.outputCount = 0;
  EXPECT_FALSE(RunSubRegions(request, SubRegionFilter()).started);
  EXPECT_EQ(image, Samples(4, 1));
}

}  // namespace
}  // namespace ulvane
