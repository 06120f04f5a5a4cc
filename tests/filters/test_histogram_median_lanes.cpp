// The histogram median's count arithmetic: the SSE2 and AVX2 backends against the scalar one and
// against plain arithmetic, function by function.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "filters/filter_options.h"
#include "filters/histogram_median/bins.h"
#include "filters/histogram_median/lanes_avx2.h"

namespace ulvane {
namespace {

#if ULVANE_HAVE_SSE2_LANES
// The vector rank search on prefix sums of bin pairs against a plain walk, for groups whose
// counts add up to at most 65535: random counts, empty groups, everything in one bin, ranks
// beyond reach; and the paired order undone.
TEST(HistogramLanes, RankSearchEqualsAPlainWalk) {
  std::mt19937 random(8);
  constexpr int kBins = 32;
  for (int trial = 0; trial < 20000; ++trial) {
    alignas(16) std::uint16_t counts[kBins] = {};
    const int shape = trial % 5;
    std::uint32_t total = 0;
    for (int k = 0; k < kBins; ++k) {
      const std::uint32_t cap = shape == 0 ? 0u : shape == 1 ? 3u : 65535u / kBins;
      counts[k] = static_cast<std::uint16_t>(random() % (cap + 1));
      total += counts[k];
    }
    if (shape == 4) {
      std::fill(counts, counts + kBins, std::uint16_t{0});
      counts[random() % kBins] = 65025;
      total = 65025;
    }
    const std::uint32_t limit = random() % (total + 100);
    int expected = 0;
    std::uint32_t sum = 0;
    while (expected < kBins && (sum += counts[expected]) <= limit) ++expected;
    // The same bins in paired order, as window groups of 8-bit columns hold them.
    alignas(16) std::uint16_t paired[kBins], scalarBack[kBins], vectorBack[kBins];
    for (int k = 0; k < kBins; ++k) paired[histogram_lanes::PairedLane(k)] = counts[k];
    ASSERT_EQ(histogram_lanes::ScalarLanes::LeadingSumsAtMostPaired(paired, limit), expected)
        << trial;
    ASSERT_EQ(histogram_lanes::Sse2Lanes::LeadingSumsAtMostPaired(paired, limit), expected)
        << trial;
    histogram_lanes::ScalarLanes::Unpair(paired, scalarBack);
    histogram_lanes::Sse2Lanes::Unpair(paired, vectorBack);
    ASSERT_EQ(std::memcmp(scalarBack, counts, sizeof(counts)), 0);
    ASSERT_EQ(std::memcmp(vectorBack, counts, sizeof(counts)), 0);
  }
}

// The fused moves of the tracked groups, both backends, against plain arithmetic: random column
// counts up to 255 under every pair of prefix masks; a fine group moved and searched.
TEST(HistogramLanes, FusedMovesEqualPlainArithmetic) {
  std::mt19937 random(9);
  const auto counts = [&]<class T>(T* out, int n, unsigned top) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<T>(random() % (top + 1));
  };
  for (int trial = 0; trial < 2000; ++trial) {
    alignas(16) std::uint16_t columns[4][16], windows[2][16], masks[2][16];
    for (auto& column : columns) counts(column, 16, 255);
    const unsigned top = trial % 3 == 0 ? 65535u : trial % 3 == 1 ? 8191u : 1023u;
    for (auto& window : windows) counts(window, 16, top);
    const int a = trial % 17, b = (trial / 17) % 17;
    int below = 0;
    std::uint16_t expected[2][16];
    for (int i = 0; i < 16; ++i) {
      masks[0][i] = i < a ? 0xFFFF : 0;
      masks[1][i] = i < b ? 0xFFFF : 0;
      for (int k = 0; k < 2; ++k) {
        const int difference = columns[2 * k + 1][i] - columns[2 * k][i];
        expected[k][i] = static_cast<std::uint16_t>(windows[k][i] + difference);
        if (masks[k][i] != 0) below += difference;
      }
    }
    alignas(16) std::uint16_t scalar[2][16], vector[2][16];
    std::memcpy(scalar, windows, sizeof(windows));
    std::memcpy(vector, windows, sizeof(windows));
    ASSERT_EQ(histogram_lanes::ScalarLanes::MoveCountingBelow(scalar[0], columns[0], columns[1],
                                                              masks[0], scalar[1], columns[2],
                                                              columns[3], masks[1]),
              below);
    ASSERT_EQ(
        histogram_lanes::Sse2Lanes::MoveCountingBelow(vector[0], columns[0], columns[1], masks[0],
                                                      vector[1], columns[2], columns[3], masks[1]),
        below);
    ASSERT_EQ(std::memcmp(scalar, expected, sizeof(expected)), 0);
    ASSERT_EQ(std::memcmp(vector, expected, sizeof(expected)), 0);

    // One group moved, and its masked sum with that of the other group taken, stopping at
    // 65535: windows near 65535 make both sides of it.
    std::memcpy(scalar, windows, sizeof(windows));
    std::memcpy(vector, windows, sizeof(windows));
    std::uint32_t sum = 0;
    for (int i = 0; i < 16; ++i) {
      sum += masks[0][i] != 0 ? expected[0][i] : 0u;
      sum += masks[1][i] != 0 ? windows[1][i] : 0u;
    }
    sum = std::min(sum, 65535u);
    ASSERT_EQ(histogram_lanes::ScalarLanes::MoveSummingMaskedSat(scalar[0], columns[0], columns[1],
                                                                 masks[0], windows[1], masks[1]),
              sum);
    ASSERT_EQ(histogram_lanes::Sse2Lanes::MoveSummingMaskedSat(vector[0], columns[0], columns[1],
                                                               masks[0], windows[1], masks[1]),
              sum);
    ASSERT_EQ(std::memcmp(scalar[0], expected[0], sizeof(expected[0])), 0);
    ASSERT_EQ(std::memcmp(vector[0], expected[0], sizeof(expected[0])), 0);
    ASSERT_EQ(
        histogram_lanes::ScalarLanes::SumMaskedSat(expected[0], masks[0], windows[1], masks[1]),
        sum);
    ASSERT_EQ(histogram_lanes::Sse2Lanes::SumMaskedSat(expected[0], masks[0], windows[1], masks[1]),
              sum);

    // A fine group of the window (in paired order) moved by a column of bytes and searched.
    alignas(16) std::uint8_t leaving[32], entering[32];
    alignas(16) std::uint16_t fine[32], paired[32], scalarFine[32], vectorFine[32];
    counts(leaving, 32, 60);
    counts(entering, 32, 60);
    counts(fine, 32, 300);
    for (int i = 0; i < 32; ++i) {
      paired[histogram_lanes::PairedLane(i)] = static_cast<std::uint16_t>(fine[i] + leaving[i]);
      fine[i] = static_cast<std::uint16_t>(fine[i] + entering[i]);
    }
    std::memcpy(scalarFine, paired, sizeof(paired));
    std::memcpy(vectorFine, paired, sizeof(paired));
    const std::uint32_t limit = random() % 12000;
    int index = 0;
    for (std::uint32_t running = 0; index < 32 && (running += fine[index]) <= limit;) ++index;
    ASSERT_EQ(histogram_lanes::ScalarLanes::MoveAndSearchU8(scalarFine, leaving, entering, limit),
              index);
    ASSERT_EQ(histogram_lanes::Sse2Lanes::MoveAndSearchU8(vectorFine, leaving, entering, limit),
              index);
    for (int i = 0; i < 32; ++i) paired[histogram_lanes::PairedLane(i)] = fine[i];
    ASSERT_EQ(std::memcmp(scalarFine, paired, sizeof(paired)), 0);
    ASSERT_EQ(std::memcmp(vectorFine, paired, sizeof(paired)), 0);
  }
}

// Runs of byte columns added to a window group (in paired order), and runs of leaving and
// entering columns moving it, modulo 2^16: blocks of columns summed in byte lanes where the
// counts allow it (chunks of 2 to 8, and 63 as at radius 1), and single full-range bytes over as
// many columns as a radius-150 window holds, with windows near 65535 so that lanes wrap.
TEST(HistogramLanes, ColumnRunsAddUpModulo65536) {
  std::mt19937 random(13);
  for (int trial = 0; trial < 500; ++trial) {
    const int chunk = trial % 5 == 4 ? 63 : 1 << (trial % 5);
    const int columns = 1 + static_cast<int>(random() % (chunk == 1 ? 301 : 40));
    alignas(32) std::uint8_t groups[2][32 * 301];
    for (auto& run : groups) {
      for (int i = 0; i < 32 * columns; ++i) {
        run[i] = static_cast<std::uint8_t>(random() % (255 / chunk + 1));
      }
    }
    alignas(32) std::uint16_t start[32], added[32], moved[32];
    for (auto& count : start) count = static_cast<std::uint16_t>(65535 - random() % 2000);
    for (int bin = 0; bin < 32; ++bin) {
      unsigned sum = start[histogram_lanes::PairedLane(bin)], move = sum;
      for (int j = 0; j < columns; ++j) {
        sum += groups[0][32 * j + bin];
        move += groups[1][32 * j + bin] - groups[0][32 * j + bin];
      }
      added[histogram_lanes::PairedLane(bin)] = static_cast<std::uint16_t>(sum);
      moved[histogram_lanes::PairedLane(bin)] = static_cast<std::uint16_t>(move);
    }
    const auto same = [&](auto lanes) {
      using Lanes = decltype(lanes);
      alignas(32) std::uint16_t window[32];
      std::memcpy(window, start, sizeof(start));
      Lanes::AddColumnsU8(window, groups[0], columns, chunk);
      ASSERT_EQ(std::memcmp(window, added, sizeof(added)), 0) << Lanes::kName << " " << trial;
      std::memcpy(window, start, sizeof(start));
      Lanes::MoveRunU8(window, groups[0], groups[1], columns, chunk);
      ASSERT_EQ(std::memcmp(window, moved, sizeof(moved)), 0) << Lanes::kName << " " << trial;
    };
    same(histogram_lanes::ScalarLanes{});
    same(histogram_lanes::Sse2Lanes{});
#if ULVANE_HAVE_AVX2_LANES
    if (BestVectorPath() >= VectorPath::kAvx2) same(histogram_lanes::Avx2Lanes{});
#endif
  }
}

// Totals of sixteen groups of 32 counts, added to sixteen window counts, modulo 2^16: every
// lane of every group must reach its own total, and the sums wrap.
TEST(HistogramLanes, GroupTotalsAddUpModulo65536) {
  std::mt19937 random(17);
  for (int trial = 0; trial < 200; ++trial) {
    alignas(16) std::uint16_t groups[16 * 32];
    for (auto& count : groups)
      count = static_cast<std::uint16_t>(trial % 2 == 0 ? random() : random() % 3);
    alignas(16) std::uint16_t start[16], expected[16], scalar[16], vector[16];
    for (int j = 0; j < 16; ++j) {
      start[j] = static_cast<std::uint16_t>(random());
      unsigned sum = start[j];
      for (int i = 0; i < 32; ++i) sum += groups[32 * j + i];
      expected[j] = static_cast<std::uint16_t>(sum);
    }
    std::memcpy(scalar, start, sizeof(start));
    std::memcpy(vector, start, sizeof(start));
    histogram_lanes::ScalarLanes::AddGroupTotals(scalar, groups);
    histogram_lanes::Sse2Lanes::AddGroupTotals(vector, groups);
    ASSERT_EQ(std::memcmp(scalar, expected, sizeof(expected)), 0) << trial;
    ASSERT_EQ(std::memcmp(vector, expected, sizeof(expected)), 0) << trial;
  }
}

// The bins' offsets in the column histograms, eight samples at a time: any 16 bits, widths up
// to 65535, against the scalar definition.
TEST(HistogramLanes, BinOffsetsAgree) {
  std::mt19937 random(11);
  for (int trial = 0; trial < 2000; ++trial) {
    std::uint16_t samples[9];
    for (auto& sample : samples) sample = static_cast<std::uint16_t>(random());
    const std::uint32_t width = trial % 4 == 0 ? 65535u : 1u + random() % 65535u;
    std::uint8_t coarse[2][8];
    std::uint32_t middle[2][8], fine[2][8];
    // From an odd address: the samples of a row need no alignment.
    histogram_lanes::ScalarLanes::BinOffsets8(samples + 1, width, coarse[0], middle[0], fine[0]);
    histogram_lanes::Sse2Lanes::BinOffsets8(samples + 1, width, coarse[1], middle[1], fine[1]);
    ASSERT_EQ(std::memcmp(coarse[0], coarse[1], sizeof(coarse[0])), 0) << trial;
    ASSERT_EQ(std::memcmp(middle[0], middle[1], sizeof(middle[0])), 0) << trial;
    ASSERT_EQ(std::memcmp(fine[0], fine[1], sizeof(fine[0])), 0) << trial;
    const std::uint32_t key = samples[8] & 0x1FFFu;
    ASSERT_EQ(fine[0][7], 32 * (width * (key >> 5) + 7) + (key & 31));
  }
}

// Middle bins taken out of rows of samples (any 16 bits, any length) and compared a byte at a
// time select the same samples as the compare on the samples themselves.
TEST(HistogramLanes, MiddleBinBytesSelectLikeTheSamples) {
  std::mt19937 random(10);
  for (int trial = 0; trial < 500; ++trial) {
    const int length = 16 + trial % 40;
    std::vector<std::uint16_t> a(length), b(length);
    const unsigned base = random() % 8192;
    for (int i = 0; i < length; ++i) {
      // Mostly near one key, so that many samples share its middle bin; some above 13 bits.
      a[i] = static_cast<std::uint16_t>(trial % 3 == 0 ? random() : base + random() % 64);
      b[i] = static_cast<std::uint16_t>(base + random() % 64 + (random() % 4 == 0 ? 8192 : 0));
    }
    std::vector<std::uint8_t> scalarA(length), scalarB(length), vectorA(length), vectorB(length);
    histogram_lanes::ScalarLanes::MiddleBins(a.data(), scalarA.data(), length);
    histogram_lanes::ScalarLanes::MiddleBins(b.data(), scalarB.data(), length);
    histogram_lanes::Sse2Lanes::MiddleBins(a.data(), vectorA.data(), length);
    histogram_lanes::Sse2Lanes::MiddleBins(b.data(), vectorB.data(), length);
    ASSERT_EQ(scalarA, vectorA);
    ASSERT_EQ(scalarB, vectorB);
    const unsigned m = ((base + random() % 64) & 0x1FFF) >> 5;
    for (int start = 0; start + 16 <= length; ++start) {
      const std::uint32_t expected =
          histogram_lanes::ScalarLanes::MiddleBinMasks16(&a[start], &b[start], m);
      ASSERT_EQ(histogram_lanes::Sse2Lanes::MiddleBinMasks16(&a[start], &b[start], m), expected);
      ASSERT_EQ(histogram_lanes::ScalarLanes::EqualByteMasks16(&scalarA[start], &scalarB[start], m),
                expected);
      ASSERT_EQ(histogram_lanes::Sse2Lanes::EqualByteMasks16(&vectorA[start], &vectorB[start], m),
                expected);
    }
  }
}

// The followed group's steps on windows that are true sums of their columns, as the filter keeps
// them: columns that often repeat the one 2r + 1 before (the window then keeps its counts and
// the median stays, so that stretches run long) and ranks all over the group. Every backend
// must stop at the same column with the same outputs, windows and counts.
TEST(HistogramLanes, FollowedGroupStepsAgree) {
  std::mt19937 random(12);
  constexpr int kColumns = 160;
  for (int trial = 0; trial < 3000; ++trial) {
    const int span = 2 * static_cast<int>(1 + random() % 20) + 1;
    const bool repeats = trial % 2 == 0;
    alignas(32) std::uint8_t fine[kColumns][32];
    alignas(32) std::uint16_t coarse[kColumns][16], middle[kColumns][16];
    for (int j = 0; j < kColumns; ++j) {
      const bool copy = j >= span && (repeats ? random() % 8 != 0 : random() % 4 == 0);
      for (int i = 0; i < 32; ++i) {
        fine[j][i] = copy ? fine[j - span][i] : static_cast<std::uint8_t>(random() % 6);
      }
      for (int i = 0; i < 16; ++i) {
        coarse[j][i] = copy ? coarse[j - span][i] : static_cast<std::uint16_t>(random() % 9);
        middle[j][i] = copy ? middle[j - span][i] : static_cast<std::uint16_t>(random() % 9);
      }
    }
    // The fine window at the column before the first output (columns 0 .. span-1), the coarse
    // level and the middle group at the first output (columns 1 .. span).
    struct Windows {
      alignas(32) std::uint16_t fine[32] = {}, coarse[16] = {}, middle[16] = {};
      std::uint16_t out[kColumns] = {};
    } start;
    for (int j = 0; j < span; ++j) {
      for (int i = 0; i < 32; ++i) start.fine[histogram_lanes::PairedLane(i)] += fine[j][i];
      for (int i = 0; i < 16; ++i) {
        start.coarse[i] = static_cast<std::uint16_t>(start.coarse[i] + coarse[j + 1][i]);
        start.middle[i] = static_cast<std::uint16_t>(start.middle[i] + middle[j + 1][i]);
      }
    }
    int total = 0;
    for (const std::uint16_t count : start.fine) total += count;
    const int below = static_cast<int>(random() % 200);
    const auto rank = static_cast<std::uint32_t>(below + static_cast<int>(random() % (total + 8)));
    const auto* coarseMask = histogram_median::kPrefixMasks.lanes[random() % 17];
    const auto* middleMask = histogram_median::kPrefixMasks.lanes[random() % 17];
    const int x = 5, end = x + kColumns - span - 2;
    const auto run = [&](auto lanes, Windows& w) {
      histogram_lanes::FollowedGroup group{w.fine,    w.coarse, w.middle,   fine[0],    coarse[1],
                                           middle[1], span,     coarseMask, middleMask, rank,
                                           below,     64,       x - 1};
      // The output row as the filter passes it: indexed by column.
      const int stop = decltype(lanes)::FollowGroup(group, x, end, w.out - x);
      return std::array<long, 6>{stop,
                                 group.below,
                                 group.fineAt,
                                 group.fine - fine[0],
                                 group.coarse - coarse[0],
                                 group.middle - middle[0]};
    };
    Windows scalar = start;
    const auto expected = run(histogram_lanes::ScalarLanes{}, scalar);
    const auto same = [&](auto lanes) {
      Windows vector = start;
      ASSERT_EQ(run(lanes, vector), expected) << decltype(lanes)::kName << " trial " << trial;
      ASSERT_EQ(std::memcmp(&vector, &scalar, sizeof(Windows)), 0)
          << decltype(lanes)::kName << " trial " << trial;
    };
    same(histogram_lanes::Sse2Lanes{});
#if ULVANE_HAVE_AVX2_LANES
    if (BestVectorPath() >= VectorPath::kAvx2) same(histogram_lanes::Avx2Lanes{});
#endif
  }
}
#endif

}  // namespace
}  // namespace ulvane
