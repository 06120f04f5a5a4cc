// Eight-lane 16-bit count arithmetic for the histogram median: the portable scalar backend,
// which defines each function, and (lanes_sse2.h) an SSE2 backend with identical results.
// Counts saturate at 0 and 65535 where the name says so and wrap modulo 2^16 otherwise. Every
// pointer of counts is 16-byte aligned and every length a multiple of 8 (of 16 for the 8-bit
// column counts).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

// Whether this target has the SSE2 backend (histogram_median/lanes_sse2.h).
#if defined(__SSE2__)
#define ULVANE_HAVE_SSE2_LANES 1
#else
#define ULVANE_HAVE_SSE2_LANES 0
#endif

namespace ulvane::histogram_lanes {

// Window groups summed from 8-bit column counts (the functions named ...U8) hold their bins in
// paired order: in each run of 16 bins, the eight even bins first, then the eight odd ones.
// That is how bytes widen to 16-bit lanes most cheaply, and it lets the rank search take the
// running sums of bin pairs (see LeadingSumsAtMostPaired). The lane of bin b (0 .. 31):
constexpr int PairedLane(int bin) { return (bin & ~15) | (bin & 1) << 3 | (bin >> 1 & 7); }
struct PairedLaneTable {
  std::uint8_t lane[32];
};
constexpr PairedLaneTable MakePairedLanes() {
  PairedLaneTable table{};
  for (int bin = 0; bin < 32; ++bin) table.lane[bin] = static_cast<std::uint8_t>(PairedLane(bin));
  return table;
}
inline constexpr PairedLaneTable kPairedLanes = MakePairedLanes();

// A fine group of the window followed along a row while the median stays in it (see
// BandWalks::FollowTracked), with the middle group above it and the coarse level: the window's
// counts, where the columns that leave come from, and the count of window samples below the
// group. FollowGroupSteps moves it column by column.
struct FollowedGroup {
  std::uint16_t* fineWindow;    // 32 counts in paired order
  std::uint16_t* coarseWindow;  // 16
  std::uint16_t* middleWindow;  // 16: the middle group of the fine group's coarse bin
  // The leaving column's fine group of the move to the next output column, and its coarse bins
  // and middle group of the slide from that column; the entering column's lie `span` columns on.
  const std::uint8_t* fine;
  const std::uint16_t* coarse;
  const std::uint16_t* middle;
  std::ptrdiff_t span;
  // All ones below the fine group's coarse bin, and below its middle bin in the middle group.
  const std::uint16_t* coarseMask;
  const std::uint16_t* middleMask;
  std::uint32_t rank;
  int below;          // window samples with keys below the fine group
  unsigned firstKey;  // the key of the group's first bin
  int fineAt;         // the output column the fine group stands at
};

// Output columns x .. end-1 while the median stays in the followed group: per column the fine
// group moves one column on and is searched; if the median lies in it, it is written and the
// coarse level and the middle group slide on, `below` moving with them. Returns the first
// column not served. The operations of Lanes, in one order for every backend.
template <class Lanes>
[[gnu::always_inline]] inline int FollowGroupSteps(FollowedGroup& g, int x, int end,
                                                   std::uint16_t* out) {
  for (; x < end; ++x) {
    if (static_cast<std::uint32_t>(g.below) > g.rank) break;
    const int k = Lanes::MoveAndSearchU8(g.fineWindow, g.fine, g.fine + g.span * 32,
                                         g.rank - static_cast<std::uint32_t>(g.below));
    g.fine += 32;
    g.fineAt = x;
    if (k == 32) break;
    out[x] = static_cast<std::uint16_t>(g.firstKey + static_cast<unsigned>(k));
    g.below +=
        Lanes::MoveCountingBelow(g.coarseWindow, g.coarse, g.coarse + g.span * 16, g.coarseMask,
                                 g.middleWindow, g.middle, g.middle + g.span * 16, g.middleMask);
    g.coarse += 16;
    g.middle += 16;
  }
  return x;
}

struct ScalarLanes {
  static constexpr const char* kName = "scalar";

  // window = sat(sat(window - leaving) + entering)
  static void SubAddSat(std::uint16_t* window, const std::uint16_t* leaving,
                        const std::uint16_t* entering, int count) {
    for (int i = 0; i < count; ++i) {
      const int reduced = window[i] > leaving[i] ? window[i] - leaving[i] : 0;
      const int grown = reduced + entering[i];
      window[i] = static_cast<std::uint16_t>(grown > 65535 ? 65535 : grown);
    }
  }
  static void SubSat(std::uint16_t* window, const std::uint16_t* leaving, int count) {
    for (int i = 0; i < count; ++i) {
      window[i] = static_cast<std::uint16_t>(window[i] > leaving[i] ? window[i] - leaving[i] : 0);
    }
  }
  static void AddSat(std::uint16_t* window, const std::uint16_t* entering, int count) {
    for (int i = 0; i < count; ++i) {
      const int grown = window[i] + entering[i];
      window[i] = static_cast<std::uint16_t>(grown > 65535 ? 65535 : grown);
    }
  }
  // window = sat(window + sat(column * weight))
  static void AddScaledSat(std::uint16_t* window, const std::uint16_t* column, std::uint16_t weight,
                           int count) {
    for (int i = 0; i < count; ++i) {
      const std::uint32_t product = static_cast<std::uint32_t>(column[i]) * weight;
      const std::uint32_t grown = window[i] + (product > 65535u ? 65535u : product);
      window[i] = static_cast<std::uint16_t>(grown > 65535u ? 65535u : grown);
    }
  }
  // Modulo 2^16: exact whenever the final count fits, whatever the order of the terms.
  static void AddWrap(std::uint16_t* window, const std::uint16_t* entering, int count) {
    for (int i = 0; i < count; ++i) window[i] = static_cast<std::uint16_t>(window[i] + entering[i]);
  }
  static void SubAddWrap(std::uint16_t* window, const std::uint16_t* leaving,
                         const std::uint16_t* entering, int count) {
    for (int i = 0; i < count; ++i)
      window[i] = static_cast<std::uint16_t>(window[i] - leaving[i] + entering[i]);
  }
  static void AddScaledWrap(std::uint16_t* window, const std::uint16_t* column,
                            std::uint16_t weight, int count) {
    for (int i = 0; i < count; ++i) {
      window[i] =
          static_cast<std::uint16_t>(window[i] + static_cast<std::uint16_t>(column[i] * weight));
    }
  }
  // Bit i set when lane i of the 16 counts at `counts` is 65535.
  static unsigned SaturatedMask16(const std::uint16_t* counts) {
    unsigned mask = 0;
    for (int i = 0; i < 16; ++i) mask |= (counts[i] == 65535 ? 1u : 0u) << i;
    return mask;
  }
  // SubAddSat on 16 counts; returns SaturatedMask16 of the result.
  static unsigned SubAddSat16(std::uint16_t* window, const std::uint16_t* leaving,
                              const std::uint16_t* entering) {
    SubAddSat(window, leaving, entering, 16);
    return SaturatedMask16(window);
  }
  // Bit i set when count i of either group of 16 is non-zero.
  static unsigned NonZeroEither16(const std::uint16_t* a, const std::uint16_t* b) {
    unsigned mask = 0;
    for (int i = 0; i < 16; ++i) mask |= (a[i] != 0 || b[i] != 0 ? 1u : 0u) << i;
    return mask;
  }
  // Bit i set when count i is non-zero; count is 16 or 32.
  static std::uint32_t NonZeroMask(const std::uint16_t* counts, int count) {
    std::uint32_t mask = 0;
    for (int i = 0; i < count; ++i) mask |= (counts[i] != 0 ? 1u : 0u) << i;
    return mask;
  }
  // Bit i set when sample i of the 16 at `a` has a 13-bit key in middle bin m (key >> 5), bit
  // 16 + i when sample i of the 16 at `b` has.
  static std::uint32_t MiddleBinMasks16(const std::uint16_t* a, const std::uint16_t* b,
                                        unsigned m) {
    std::uint32_t mask = 0;
    for (int i = 0; i < 16; ++i) {
      mask |= (((a[i] & 0x1FFFu) >> 5) == m ? 1u : 0u) << i;
      mask |= (((b[i] & 0x1FFFu) >> 5) == m ? 1u : 0u) << (16 + i);
    }
    return mask;
  }
  // Where the bins of the 13-bit keys of 8 samples (any alignment) lie in column histograms of
  // `width` columns (at most 65535), the histograms of sample i's column being column i of the
  // eight: key k falls in coarse bin 16 i + (k >> 9), in middle count 16 (width (k >> 9) + i) +
  // (k >> 5 & 15) and in fine count 32 (width (k >> 5) + i) + (k & 31). See ColumnHistograms.
  static void BinOffsets8(const std::uint16_t* samples, std::uint32_t width, std::uint8_t* coarse,
                          std::uint32_t* middle, std::uint32_t* fine) {
    for (std::uint32_t i = 0; i < 8; ++i) {
      const std::uint32_t key = samples[i] & 0x1FFFu;
      coarse[i] = static_cast<std::uint8_t>(16 * i + (key >> 9));
      middle[i] = 16 * (width * (key >> 9) + i) + (key >> 5 & 15);
      fine[i] = 32 * (width * (key >> 5) + i) + (key & 31);
    }
  }
  // out[i] = the middle bin of sample i's 13-bit key (bits 5..12), for `count` samples.
  static void MiddleBins(const std::uint16_t* samples, std::uint8_t* out, int count) {
    for (int i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>((samples[i] >> 5) & 0xFF);
  }
  // MiddleBinMasks16 on middle bins already taken out (MiddleBins).
  static std::uint32_t EqualByteMasks16(const std::uint8_t* a, const std::uint8_t* b, unsigned m) {
    std::uint32_t mask = 0;
    for (int i = 0; i < 16; ++i) {
      mask |= (a[i] == m ? 1u : 0u) << i;
      mask |= (b[i] == m ? 1u : 0u) << (16 + i);
    }
    return mask;
  }
  // The same three on 8-bit column counts (columns of windows below 256 rows), into window
  // groups in paired order.
  static void AddWrapU8(std::uint16_t* window, const std::uint8_t* entering, int count) {
    for (int i = 0; i < count; ++i) {
      std::uint16_t& lane = window[PairedLane(i)];
      lane = static_cast<std::uint16_t>(lane + entering[i]);
    }
  }
  // window = window - leaving + entering, modulo 2^16.
  static void SubAddWrapU8(std::uint16_t* window, const std::uint8_t* leaving,
                           const std::uint8_t* entering, int count) {
    for (int i = 0; i < count; ++i) {
      std::uint16_t& lane = window[PairedLane(i)];
      lane = static_cast<std::uint16_t>(lane - leaving[i] + entering[i]);
    }
  }
  // window += (sum of `columns` entering groups) - (sum of `columns` leaving groups), modulo
  // 2^16; the groups of each run are consecutive, `count` (16 or 32) counts apart. The window
  // moves over a run of columns in one pass.
  static void MoveRun(std::uint16_t* window, const std::uint16_t* leaving,
                      const std::uint16_t* entering, int columns, int count) {
    for (int j = 0; j < columns; ++j)
      SubAddWrap(window, leaving + j * count, entering + j * count, count);
  }
  // The same for runs of groups of 32 byte counts; any `chunk` of them may be summed in byte
  // lanes first (see AddColumnsU8).
  static void MoveRunU8(std::uint16_t* window, const std::uint8_t* leaving,
                        const std::uint8_t* entering, int columns, int chunk) {
    (void)chunk;
    for (int j = 0; j < columns; ++j) SubAddWrapU8(window, leaving + j * 32, entering + j * 32, 32);
  }
  // window += (sum of `columns` consecutive groups of `count` counts), modulo 2^16.
  static void AddRun(std::uint16_t* window, const std::uint16_t* groups, int columns, int count) {
    for (int j = 0; j < columns; ++j) AddWrap(window, groups + j * count, count);
  }
  // window[j] += the total of groups[32j .. 32j + 31], j = 0 .. 15, modulo 2^16.
  static void AddGroupTotals(std::uint16_t* window, const std::uint16_t* groups) {
    for (int j = 0; j < 16; ++j) {
      std::uint16_t total = 0;
      for (int i = 0; i < 32; ++i) total = static_cast<std::uint16_t>(total + groups[32 * j + i]);
      window[j] = static_cast<std::uint16_t>(window[j] + total);
    }
  }
  static void AddScaledWrapU8(std::uint16_t* window, const std::uint8_t* column,
                              std::uint16_t weight, int count) {
    for (int i = 0; i < count; ++i) {
      std::uint16_t& lane = window[PairedLane(i)];
      lane = static_cast<std::uint16_t>(lane + static_cast<std::uint16_t>(column[i] * weight));
    }
  }
  // Adds `columns` consecutive groups of 32 byte counts (32 bytes apart) to 32 window counts,
  // modulo 2^16. Any `chunk` of them may be summed in byte lanes first: the caller guarantees
  // that no chunk of them adds up to more than 255 in any lane.
  static void AddColumnsU8(std::uint16_t* window, const std::uint8_t* groups, int columns,
                           int chunk) {
    (void)chunk;
    for (int j = 0; j < columns; ++j) AddWrapU8(window, groups + j * 32, 32);
  }
  // A group of 32 in paired order, put back in the order of its bins.
  static void Unpair(const std::uint16_t* paired, std::uint16_t* out) {
    for (int bin = 0; bin < 32; ++bin) out[bin] = paired[PairedLane(bin)];
  }
  // Sum of bins 0 .. first-1 of `count` (16 or 32) bins; the caller guarantees that the sum of
  // all of them stays below 65536.
  static std::uint32_t SumBelow(const std::uint16_t* counts, int count, int first) {
    (void)count;
    std::uint32_t sum = 0;
    for (int i = 0; i < first; ++i) sum += counts[i];
    return sum;
  }
  // Sum of the counts of a group of 16 under all-ones mask lanes, of any size: a 32-bit sum.
  static std::uint32_t SumMaskedWide(const std::uint16_t* counts, const std::uint16_t* mask) {
    std::uint32_t sum = 0;
    for (int i = 0; i < 16; ++i) sum += mask[i] != 0 ? counts[i] : 0u;
    return sum;
  }
  // Moves two window groups of 16 counts by a column each, window - leaving + entering modulo
  // 2^16, and returns what the move adds to the bins under all-ones mask lanes of both: how
  // many samples below some key it brings in. Exact while every column count is at most 255.
  static int MoveCountingBelow(std::uint16_t* windowA, const std::uint16_t* leavingA,
                               const std::uint16_t* enteringA, const std::uint16_t* maskA,
                               std::uint16_t* windowB, const std::uint16_t* leavingB,
                               const std::uint16_t* enteringB, const std::uint16_t* maskB) {
    int below = 0;
    for (int i = 0; i < 16; ++i) {
      const int a = enteringA[i] - leavingA[i], b = enteringB[i] - leavingB[i];
      windowA[i] = static_cast<std::uint16_t>(windowA[i] + a);
      windowB[i] = static_cast<std::uint16_t>(windowB[i] + b);
      if (maskA[i] != 0) below += a;
      if (maskB[i] != 0) below += b;
    }
    return below;
  }
  // The sum of group a under all-ones lanes of maskA and of group b under those of maskB (groups
  // of 16), or 65535 when it is more: the number of samples below some key, exact below 65535.
  static std::uint32_t SumMaskedSat(const std::uint16_t* a, const std::uint16_t* maskA,
                                    const std::uint16_t* b, const std::uint16_t* maskB) {
    return std::min<std::uint32_t>(SumMaskedWide(a, maskA) + SumMaskedWide(b, maskB), 65535u);
  }
  // SubAddWrap on a group of 16, then SumMaskedSat of the moved group and of `other`.
  static std::uint32_t MoveSummingMaskedSat(std::uint16_t* window, const std::uint16_t* leaving,
                                            const std::uint16_t* entering,
                                            const std::uint16_t* mask, const std::uint16_t* other,
                                            const std::uint16_t* otherMask) {
    SubAddWrap(window, leaving, entering, 16);
    return SumMaskedSat(window, mask, other, otherMask);
  }
  // SubAddWrapU8 on a group of 32, then LeadingSumsAtMostPaired on the result.
  static int MoveAndSearchU8(std::uint16_t* window, const std::uint8_t* leaving,
                             const std::uint8_t* entering, std::uint32_t limit) {
    SubAddWrapU8(window, leaving, entering, 32);
    return LeadingSumsAtMostPaired(window, limit);
  }
  // How many of 32 bins in paired order have running sums (in the order of the bins) at most
  // `limit`: the first bin whose running sum exceeds it, or 32 when none does. The caller
  // guarantees that the sum of all 32 stays below 65536.
  static int LeadingSumsAtMostPaired(const std::uint16_t* counts, std::uint32_t limit) {
    std::uint32_t sum = 0;
    int bin = 0;
    for (; bin < 32; ++bin) {
      sum += counts[PairedLane(bin)];
      if (sum > limit) break;
    }
    return bin;
  }
  static int FollowGroup(FollowedGroup& group, int x, int end, std::uint16_t* out) {
    return FollowGroupSteps<ScalarLanes>(group, x, end, out);
  }
};

}  // namespace ulvane::histogram_lanes
