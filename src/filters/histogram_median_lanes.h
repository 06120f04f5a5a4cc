// Eight-lane 16-bit count arithmetic for the three-level histogram filter: a portable scalar
// backend and an SSE2 backend that give identical results. Counts saturate at 0 and 65535
// where the name says so and wrap modulo 2^16 otherwise. Every pointer of counts is 16-byte
// aligned and every length a multiple of 8 (of 16 for the 8-bit column counts).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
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
  // NonZeroMask of 32 bins in paired order; bit i for bin i.
  static std::uint32_t NonZeroMaskPaired(const std::uint16_t* counts) {
    std::uint32_t mask = 0;
    for (int bin = 0; bin < 32; ++bin) mask |= (counts[PairedLane(bin)] != 0 ? 1u : 0u) << bin;
    return mask;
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
  // LeadingSumsAtMost on 32 bins in paired order.
  static int LeadingSumsAtMostPaired(const std::uint16_t* counts, std::uint32_t limit) {
    std::uint32_t sum = 0;
    int bin = 0;
    for (; bin < 32; ++bin) {
      sum += counts[PairedLane(bin)];
      if (sum > limit) break;
    }
    return bin;
  }
  // How many of the first of `count` (16 or 32) bins have running sums at most `limit`: the
  // index of the first bin whose running sum exceeds it, or `count` when none does. The caller
  // guarantees that the sum of all `count` bins stays below 65536.
  static int LeadingSumsAtMost(const std::uint16_t* counts, int count, std::uint32_t limit) {
    std::uint32_t sum = 0;
    int i = 0;
    for (; i < count; ++i) {
      sum += counts[i];
      if (sum > limit) break;
    }
    return i;
  }
};

#if ULVANE_HAVE_SSE2_LANES
struct Sse2Lanes {
  static constexpr const char* kName = "sse2";

  static __m128i Load(const std::uint16_t* p) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
  }
  static void Store(std::uint16_t* p, __m128i v) {
    _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
  }

  static void SubAddSat(std::uint16_t* window, const std::uint16_t* leaving,
                        const std::uint16_t* entering, int count) {
    for (int i = 0; i < count; i += 8) {
      Store(window + i, _mm_adds_epu16(_mm_subs_epu16(Load(window + i), Load(leaving + i)),
                                       Load(entering + i)));
    }
  }
  static void SubSat(std::uint16_t* window, const std::uint16_t* leaving, int count) {
    for (int i = 0; i < count; i += 8)
      Store(window + i, _mm_subs_epu16(Load(window + i), Load(leaving + i)));
  }
  static void AddSat(std::uint16_t* window, const std::uint16_t* entering, int count) {
    for (int i = 0; i < count; i += 8)
      Store(window + i, _mm_adds_epu16(Load(window + i), Load(entering + i)));
  }
  static void AddScaledSat(std::uint16_t* window, const std::uint16_t* column, std::uint16_t weight,
                           int count) {
    const __m128i factor = _mm_set1_epi16(static_cast<short>(weight));
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < count; i += 8) {
      const __m128i c = Load(column + i);
      const __m128i low = _mm_mullo_epi16(c, factor);
      const __m128i high = _mm_mulhi_epu16(c, factor);
      // A non-zero high half means the product passed 65535: force all ones.
      const __m128i overflow =
          _mm_andnot_si128(_mm_cmpeq_epi16(high, zero), _mm_cmpeq_epi16(zero, zero));
      Store(window + i, _mm_adds_epu16(Load(window + i), _mm_or_si128(low, overflow)));
    }
  }
  static void AddWrap(std::uint16_t* window, const std::uint16_t* entering, int count) {
    for (int i = 0; i < count; i += 8)
      Store(window + i, _mm_add_epi16(Load(window + i), Load(entering + i)));
  }
  static void SubAddWrap(std::uint16_t* window, const std::uint16_t* leaving,
                         const std::uint16_t* entering, int count) {
    for (int i = 0; i < count; i += 8) {
      Store(window + i,
            _mm_add_epi16(_mm_sub_epi16(Load(window + i), Load(leaving + i)), Load(entering + i)));
    }
  }
  static void AddScaledWrap(std::uint16_t* window, const std::uint16_t* column,
                            std::uint16_t weight, int count) {
    const __m128i factor = _mm_set1_epi16(static_cast<short>(weight));
    for (int i = 0; i < count; i += 8) {
      Store(window + i, _mm_add_epi16(Load(window + i), _mm_mullo_epi16(Load(column + i), factor)));
    }
  }
  static unsigned SaturatedMask16(const std::uint16_t* counts) {
    const __m128i ones = _mm_set1_epi16(-1);
    const __m128i a = _mm_cmpeq_epi16(Load(counts), ones);
    const __m128i b = _mm_cmpeq_epi16(Load(counts + 8), ones);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
  }
  static unsigned SubAddSat16(std::uint16_t* window, const std::uint16_t* leaving,
                              const std::uint16_t* entering) {
    const __m128i a = _mm_adds_epu16(_mm_subs_epu16(Load(window), Load(leaving)), Load(entering));
    const __m128i b =
        _mm_adds_epu16(_mm_subs_epu16(Load(window + 8), Load(leaving + 8)), Load(entering + 8));
    Store(window, a);
    Store(window + 8, b);
    const __m128i ones = _mm_set1_epi16(-1);
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(a, ones), _mm_cmpeq_epi16(b, ones))));
  }
  static unsigned NonZeroEither16(const std::uint16_t* a, const std::uint16_t* b) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_cmpeq_epi16(_mm_or_si128(Load(a), Load(b)), zero);
    const __m128i high = _mm_cmpeq_epi16(_mm_or_si128(Load(a + 8), Load(b + 8)), zero);
    return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(low, high))) & 0xFFFFu;
  }
  static std::uint32_t NonZeroMask(const std::uint16_t* counts, int count) {
    const __m128i zero = _mm_setzero_si128();
    std::uint32_t mask = 0;
    for (int i = 0; i < count; i += 16) {
      const __m128i a = _mm_cmpeq_epi16(Load(counts + i), zero);
      const __m128i b = _mm_cmpeq_epi16(Load(counts + i + 8), zero);
      const auto empty = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
      mask |= (~empty & 0xFFFFu) << i;
    }
    return mask;
  }
  static std::uint32_t MiddleBinMasks16(const std::uint16_t* a, const std::uint16_t* b,
                                        unsigned m) {
    // Unaligned: the samples are anywhere in a source row. A key's middle bin is bits 5..12.
    const __m128i bits = _mm_set1_epi16(0x1FE0);
    const __m128i bin = _mm_set1_epi16(static_cast<short>(m << 5));
    const auto in = [&](const std::uint16_t* p) {
      return _mm_cmpeq_epi16(
          _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), bits), bin);
    };
    const auto low =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(in(a), in(a + 8))));
    const auto high =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(in(b), in(b + 8))));
    return low | high << 16;
  }
  static void BinOffsets8(const std::uint16_t* samples, std::uint32_t width, std::uint8_t* coarse,
                          std::uint32_t* middle, std::uint32_t* fine) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i keys = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples)),
                                       _mm_set1_epi16(0x1FFF));
    const __m128i high = _mm_srli_epi16(keys, 9), middleBin = _mm_srli_epi16(keys, 5);
    const __m128i coarseBins = _mm_add_epi16(high, _mm_setr_epi16(0, 16, 32, 48, 64, 80, 96, 112));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(coarse), _mm_packus_epi16(coarseBins, coarseBins));
    // (width v + i) << shift | low, in 32 bits: the product from its two 16-bit halves.
    const __m128i w = _mm_set1_epi16(static_cast<short>(width));
    const auto place = [&](__m128i v, int shift, __m128i low, std::uint32_t* out) {
      const __m128i productLow = _mm_mullo_epi16(v, w), productHigh = _mm_mulhi_epu16(v, w);
      const __m128i first =
          _mm_add_epi32(_mm_unpacklo_epi16(productLow, productHigh), _mm_setr_epi32(0, 1, 2, 3));
      const __m128i second =
          _mm_add_epi32(_mm_unpackhi_epi16(productLow, productHigh), _mm_setr_epi32(4, 5, 6, 7));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                       _mm_or_si128(_mm_sll_epi32(first, _mm_cvtsi32_si128(shift)),
                                    _mm_unpacklo_epi16(low, zero)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4),
                       _mm_or_si128(_mm_sll_epi32(second, _mm_cvtsi32_si128(shift)),
                                    _mm_unpackhi_epi16(low, zero)));
    };
    place(high, 4, _mm_and_si128(middleBin, _mm_set1_epi16(15)), middle);
    place(middleBin, 5, _mm_and_si128(keys, _mm_set1_epi16(31)), fine);
  }
  static void MiddleBins(const std::uint16_t* samples, std::uint8_t* out, int count) {
    const __m128i low = _mm_set1_epi16(0xFF);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
      const auto bins = [&](int at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + at));
        return _mm_and_si128(_mm_srli_epi16(v, 5), low);
      };
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(bins(i), bins(i + 8)));
    }
    for (; i < count; ++i) out[i] = static_cast<std::uint8_t>((samples[i] >> 5) & 0xFF);
  }
  static std::uint32_t EqualByteMasks16(const std::uint8_t* a, const std::uint8_t* b, unsigned m) {
    const __m128i bin = _mm_set1_epi8(static_cast<char>(m));
    const auto equal = [&](const std::uint8_t* p) {
      return static_cast<std::uint32_t>(_mm_movemask_epi8(
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), bin)));
    };
    return equal(a) | equal(b) << 16;
  }
  // 16 bytes at a time, widened to two vectors of eight 16-bit lanes in paired order.
  static __m128i LoadBytes(const std::uint8_t* p) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
  }
  static __m128i EvenBytes(__m128i bytes) { return _mm_and_si128(bytes, _mm_set1_epi16(0x00FF)); }
  static __m128i OddBytes(__m128i bytes) { return _mm_srli_epi16(bytes, 8); }
  static void AddWrapU8(std::uint16_t* window, const std::uint8_t* entering, int count) {
    for (int i = 0; i < count; i += 16) {
      const __m128i c = LoadBytes(entering + i);
      Store(window + i, _mm_add_epi16(Load(window + i), EvenBytes(c)));
      Store(window + i + 8, _mm_add_epi16(Load(window + i + 8), OddBytes(c)));
    }
  }
  static void SubAddWrapU8(std::uint16_t* window, const std::uint8_t* leaving,
                           const std::uint8_t* entering, int count) {
    for (int i = 0; i < count; i += 16) {
      const __m128i out = LoadBytes(leaving + i), in = LoadBytes(entering + i);
      // (in - out) per lane as a 16-bit difference: widen both, subtract, add.
      const __m128i even = _mm_sub_epi16(EvenBytes(in), EvenBytes(out));
      const __m128i odd = _mm_sub_epi16(OddBytes(in), OddBytes(out));
      Store(window + i, _mm_add_epi16(Load(window + i), even));
      Store(window + i + 8, _mm_add_epi16(Load(window + i + 8), odd));
    }
  }
  static void AddScaledWrapU8(std::uint16_t* window, const std::uint8_t* column,
                              std::uint16_t weight, int count) {
    const __m128i factor = _mm_set1_epi16(static_cast<short>(weight));
    for (int i = 0; i < count; i += 16) {
      const __m128i c = LoadBytes(column + i);
      Store(window + i, _mm_add_epi16(Load(window + i), _mm_mullo_epi16(EvenBytes(c), factor)));
      Store(window + i + 8,
            _mm_add_epi16(Load(window + i + 8), _mm_mullo_epi16(OddBytes(c), factor)));
    }
  }
  static void Unpair(const std::uint16_t* paired, std::uint16_t* out) {
    for (int i = 0; i < 32; i += 16) {
      const __m128i even = Load(paired + i), odd = Load(paired + i + 8);
      Store(out + i, _mm_unpacklo_epi16(even, odd));
      Store(out + i + 8, _mm_unpackhi_epi16(even, odd));
    }
  }
  static std::uint32_t NonZeroMaskPaired(const std::uint16_t* counts) {
    const __m128i zero = _mm_setzero_si128();
    std::uint32_t empty = 0;
    for (int i = 0; i < 32; i += 16) {
      const __m128i even = _mm_cmpeq_epi16(Load(counts + i), zero);
      const __m128i odd = _mm_cmpeq_epi16(Load(counts + i + 8), zero);
      // Lane j of the two is bins 2j and 2j + 1: interleaved, they are in the order of the bins.
      empty |= static_cast<std::uint32_t>(_mm_movemask_epi8(
                   _mm_packs_epi16(_mm_unpacklo_epi16(even, odd), _mm_unpackhi_epi16(even, odd))))
               << i;
    }
    return ~empty;
  }
  static void AddColumnsU8(std::uint16_t* window, const std::uint8_t* groups, int columns,
                           int chunk) {
    // In registers: byte sums over blocks of 8, 4 or 2 columns as the chunk allows, widened
    // into the 16-bit sums after each block.
    __m128i w0 = Load(window), w1 = Load(window + 8), w2 = Load(window + 16),
            w3 = Load(window + 24);
    const auto widen = [&](__m128i low, __m128i high) {
      w0 = _mm_add_epi16(w0, EvenBytes(low));
      w1 = _mm_add_epi16(w1, OddBytes(low));
      w2 = _mm_add_epi16(w2, EvenBytes(high));
      w3 = _mm_add_epi16(w3, OddBytes(high));
    };
    // Bytes `half` (0 or 16) of two consecutive groups, summed.
    const auto two = [&](const std::uint8_t* g, int half) {
      return _mm_add_epi8(LoadBytes(g + half), LoadBytes(g + 32 + half));
    };
    const auto four = [&](const std::uint8_t* g, int half) {
      return _mm_add_epi8(two(g, half), two(g + 64, half));
    };
    int j = 0;
    if (chunk >= 8) {
      for (; j + 8 <= columns; j += 8) {
        const std::uint8_t* g = groups + j * 32;
        widen(_mm_add_epi8(four(g, 0), four(g + 128, 0)),
              _mm_add_epi8(four(g, 16), four(g + 128, 16)));
      }
    }
    if (chunk >= 4) {
      for (; j + 4 <= columns; j += 4) widen(four(groups + j * 32, 0), four(groups + j * 32, 16));
    }
    if (chunk >= 2) {
      for (; j + 2 <= columns; j += 2) widen(two(groups + j * 32, 0), two(groups + j * 32, 16));
    }
    if (chunk > 1) {
      for (; j < columns; ++j) widen(LoadBytes(groups + j * 32), LoadBytes(groups + j * 32 + 16));
    } else {
      // Column by column: each half as eight 16-bit words (low byte + 256 x high byte) and its
      // high bytes apart; the low bytes' sums are the words' less 256 x the high bytes' (modulo
      // 2^16), so a column costs two additions a half instead of a widening each.
      __m128i words0 = _mm_setzero_si128(), words1 = words0, high0 = words0, high1 = words0;
      for (; j < columns; ++j) {
        const __m128i low = LoadBytes(groups + j * 32), high = LoadBytes(groups + j * 32 + 16);
        words0 = _mm_add_epi16(words0, low);
        high0 = _mm_add_epi16(high0, OddBytes(low));
        words1 = _mm_add_epi16(words1, high);
        high1 = _mm_add_epi16(high1, OddBytes(high));
      }
      w0 = _mm_add_epi16(w0, _mm_sub_epi16(words0, _mm_slli_epi16(high0, 8)));
      w1 = _mm_add_epi16(w1, high0);
      w2 = _mm_add_epi16(w2, _mm_sub_epi16(words1, _mm_slli_epi16(high1, 8)));
      w3 = _mm_add_epi16(w3, high1);
    }
    Store(window, w0);
    Store(window + 8, w1);
    Store(window + 16, w2);
    Store(window + 24, w3);
  }
  static void MoveRun(std::uint16_t* window, const std::uint16_t* leaving,
                      const std::uint16_t* entering, int columns, int count) {
    for (int i = 0; i < count; i += 16) {
      __m128i low = Load(window + i), high = Load(window + i + 8);
      for (int j = 0; j < columns; ++j) {
        const std::uint16_t* out = leaving + j * count + i;
        const std::uint16_t* in = entering + j * count + i;
        low = _mm_add_epi16(low, _mm_sub_epi16(Load(in), Load(out)));
        high = _mm_add_epi16(high, _mm_sub_epi16(Load(in + 8), Load(out + 8)));
      }
      Store(window + i, low);
      Store(window + i + 8, high);
    }
  }
  static void AddGroupTotals(std::uint16_t* window, const std::uint16_t* groups) {
    // Eight groups' lanes, each summed to eight lanes, fold into one vector of their totals:
    // interleaving halves pairs lanes of different groups, three times over.
    const auto totals8 = [](const std::uint16_t* first) {
      __m128i sums[8];
      for (int j = 0; j < 8; ++j) {
        const std::uint16_t* group = first + 32 * j;
        sums[j] = _mm_add_epi16(_mm_add_epi16(Load(group), Load(group + 8)),
                                _mm_add_epi16(Load(group + 16), Load(group + 24)));
      }
      __m128i pairs[4];
      for (int j = 0; j < 4; ++j) {
        pairs[j] = _mm_add_epi16(_mm_unpacklo_epi16(sums[2 * j], sums[2 * j + 1]),
                                 _mm_unpackhi_epi16(sums[2 * j], sums[2 * j + 1]));
      }
      const __m128i quads0 = _mm_add_epi16(_mm_unpacklo_epi32(pairs[0], pairs[1]),
                                           _mm_unpackhi_epi32(pairs[0], pairs[1]));
      const __m128i quads1 = _mm_add_epi16(_mm_unpacklo_epi32(pairs[2], pairs[3]),
                                           _mm_unpackhi_epi32(pairs[2], pairs[3]));
      return _mm_add_epi16(_mm_unpacklo_epi64(quads0, quads1), _mm_unpackhi_epi64(quads0, quads1));
    };
    Store(window, _mm_add_epi16(Load(window), totals8(groups)));
    Store(window + 8, _mm_add_epi16(Load(window + 8), totals8(groups + 256)));
  }
  static void AddRun(std::uint16_t* window, const std::uint16_t* groups, int columns, int count) {
    // Four columns a step into two pairs of sums (modulo 2^16, in any order).
    for (int i = 0; i < count; i += 16) {
      __m128i low = Load(window + i), high = Load(window + i + 8);
      __m128i low2 = _mm_setzero_si128(), high2 = _mm_setzero_si128();
      const std::uint16_t* group = groups + i;
      int j = 0;
      for (; j + 4 <= columns; j += 4, group += 4 * count) {
        low = _mm_add_epi16(low, _mm_add_epi16(Load(group), Load(group + count)));
        high = _mm_add_epi16(high, _mm_add_epi16(Load(group + 8), Load(group + count + 8)));
        low2 = _mm_add_epi16(low2, _mm_add_epi16(Load(group + 2 * count), Load(group + 3 * count)));
        high2 = _mm_add_epi16(
            high2, _mm_add_epi16(Load(group + 2 * count + 8), Load(group + 3 * count + 8)));
      }
      for (; j < columns; ++j, group += count) {
        low = _mm_add_epi16(low, Load(group));
        high = _mm_add_epi16(high, Load(group + 8));
      }
      Store(window + i, _mm_add_epi16(low, low2));
      Store(window + i + 8, _mm_add_epi16(high, high2));
    }
  }
  static void MoveRunU8(std::uint16_t* window, const std::uint8_t* leaving,
                        const std::uint8_t* entering, int columns, int chunk) {
    // In registers: byte sums of each run over a chunk of columns, widened after each chunk;
    // a chunk of one column is widened straight away.
    const __m128i zero = _mm_setzero_si128();
    __m128i w0 = Load(window), w1 = Load(window + 8), w2 = Load(window + 16),
            w3 = Load(window + 24);
    const auto move = [&](__m128i inLow, __m128i inHigh, __m128i outLow, __m128i outHigh) {
      w0 = _mm_add_epi16(w0, _mm_sub_epi16(EvenBytes(inLow), EvenBytes(outLow)));
      w1 = _mm_add_epi16(w1, _mm_sub_epi16(OddBytes(inLow), OddBytes(outLow)));
      w2 = _mm_add_epi16(w2, _mm_sub_epi16(EvenBytes(inHigh), EvenBytes(outHigh)));
      w3 = _mm_add_epi16(w3, _mm_sub_epi16(OddBytes(inHigh), OddBytes(outHigh)));
    };
    if (chunk == 1) {
      for (int j = 0; j < columns; ++j) {
        move(LoadBytes(entering + j * 32), LoadBytes(entering + j * 32 + 16),
             LoadBytes(leaving + j * 32), LoadBytes(leaving + j * 32 + 16));
      }
    } else {
      for (int j = 0; j < columns;) {
        const int end = columns - j < chunk ? columns : j + chunk;
        __m128i inLow = zero, inHigh = zero, outLow = zero, outHigh = zero;
        for (; j < end; ++j) {
          inLow = _mm_add_epi8(inLow, LoadBytes(entering + j * 32));
          inHigh = _mm_add_epi8(inHigh, LoadBytes(entering + j * 32 + 16));
          outLow = _mm_add_epi8(outLow, LoadBytes(leaving + j * 32));
          outHigh = _mm_add_epi8(outHigh, LoadBytes(leaving + j * 32 + 16));
        }
        move(inLow, inHigh, outLow, outHigh);
      }
    }
    Store(window, w0);
    Store(window + 8, w1);
    Store(window + 16, w2);
    Store(window + 24, w3);
  }
  static std::uint32_t SumBelow(const std::uint16_t* counts, int count, int first) {
    // Lanes below `first` kept, the rest cleared, then one 16-bit sum: exact as the total of
    // all bins stays below 65536.
    const __m128i limit = _mm_set1_epi16(static_cast<short>(first));
    __m128i index = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i eight = _mm_set1_epi16(8);
    __m128i sum = _mm_setzero_si128();
    for (int i = 0; i < count; i += 8) {
      sum = _mm_add_epi16(sum, _mm_and_si128(Load(counts + i), _mm_cmplt_epi16(index, limit)));
      index = _mm_add_epi16(index, eight);
    }
    sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 8));
    sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 4));
    sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 2));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(sum)) & 0xFFFFu;
  }
  static std::uint32_t SumMaskedWide(const std::uint16_t* counts, const std::uint16_t* mask) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i a = _mm_and_si128(Load(counts), Load(mask));
    const __m128i b = _mm_and_si128(Load(counts + 8), Load(mask + 8));
    __m128i sum =
        _mm_add_epi32(_mm_add_epi32(_mm_unpacklo_epi16(a, zero), _mm_unpackhi_epi16(a, zero)),
                      _mm_add_epi32(_mm_unpacklo_epi16(b, zero), _mm_unpackhi_epi16(b, zero)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(sum));
  }
  static int MoveCountingBelow(std::uint16_t* windowA, const std::uint16_t* leavingA,
                               const std::uint16_t* enteringA, const std::uint16_t* maskA,
                               std::uint16_t* windowB, const std::uint16_t* leavingB,
                               const std::uint16_t* enteringB, const std::uint16_t* maskB) {
    const __m128i a0 = _mm_sub_epi16(Load(enteringA), Load(leavingA));
    const __m128i a1 = _mm_sub_epi16(Load(enteringA + 8), Load(leavingA + 8));
    const __m128i b0 = _mm_sub_epi16(Load(enteringB), Load(leavingB));
    const __m128i b1 = _mm_sub_epi16(Load(enteringB + 8), Load(leavingB + 8));
    Store(windowA, _mm_add_epi16(Load(windowA), a0));
    Store(windowA + 8, _mm_add_epi16(Load(windowA + 8), a1));
    Store(windowB, _mm_add_epi16(Load(windowB), b0));
    Store(windowB + 8, _mm_add_epi16(Load(windowB + 8), b1));
    // Each lane sums four differences of counts up to 255: it stays well inside 16 signed bits.
    const __m128i a =
        _mm_add_epi16(_mm_and_si128(a0, Load(maskA)), _mm_and_si128(a1, Load(maskA + 8)));
    const __m128i b =
        _mm_add_epi16(_mm_and_si128(b0, Load(maskB)), _mm_and_si128(b1, Load(maskB + 8)));
    __m128i sum = _mm_madd_epi16(_mm_add_epi16(a, b), _mm_set1_epi16(1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    return _mm_cvtsi128_si32(sum);
  }
  // The sixteen lanes of a and b added with unsigned saturation: min(65535, their sum), as
  // saturating additions of counts stop at 65535 only when the whole sum reaches it.
  static std::uint32_t SumSat(__m128i a, __m128i b) {
    __m128i sum = _mm_adds_epu16(a, b);
    sum = _mm_adds_epu16(sum, _mm_srli_si128(sum, 8));
    sum = _mm_adds_epu16(sum, _mm_srli_si128(sum, 4));
    sum = _mm_adds_epu16(sum, _mm_srli_si128(sum, 2));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(sum)) & 0xFFFFu;
  }
  static __m128i Masked(const std::uint16_t* counts, const std::uint16_t* mask) {
    return _mm_adds_epu16(_mm_and_si128(Load(counts), Load(mask)),
                          _mm_and_si128(Load(counts + 8), Load(mask + 8)));
  }
  static std::uint32_t SumMaskedSat(const std::uint16_t* a, const std::uint16_t* maskA,
                                    const std::uint16_t* b, const std::uint16_t* maskB) {
    return SumSat(Masked(a, maskA), Masked(b, maskB));
  }
  static std::uint32_t MoveSummingMaskedSat(std::uint16_t* window, const std::uint16_t* leaving,
                                            const std::uint16_t* entering,
                                            const std::uint16_t* mask, const std::uint16_t* other,
                                            const std::uint16_t* otherMask) {
    const __m128i a = _mm_add_epi16(Load(window), _mm_sub_epi16(Load(entering), Load(leaving)));
    const __m128i b =
        _mm_add_epi16(Load(window + 8), _mm_sub_epi16(Load(entering + 8), Load(leaving + 8)));
    Store(window, a);
    Store(window + 8, b);
    return SumSat(_mm_adds_epu16(_mm_and_si128(a, Load(mask)), _mm_and_si128(b, Load(mask + 8))),
                  Masked(other, otherMask));
  }
  // Inlined: the followed medians run it at nearly every sample.
  [[gnu::always_inline]] static int MoveAndSearchU8(std::uint16_t* window,
                                                    const std::uint8_t* leaving,
                                                    const std::uint8_t* entering,
                                                    std::uint32_t limit) {
    // In four named vectors, not an array: the compiler kept an array on the stack.
    const __m128i out0 = LoadBytes(leaving), in0 = LoadBytes(entering);
    const __m128i out1 = LoadBytes(leaving + 16), in1 = LoadBytes(entering + 16);
    const __m128i v0 = _mm_add_epi16(Load(window), _mm_sub_epi16(EvenBytes(in0), EvenBytes(out0)));
    const __m128i v1 =
        _mm_add_epi16(Load(window + 8), _mm_sub_epi16(OddBytes(in0), OddBytes(out0)));
    const __m128i v2 =
        _mm_add_epi16(Load(window + 16), _mm_sub_epi16(EvenBytes(in1), EvenBytes(out1)));
    const __m128i v3 =
        _mm_add_epi16(Load(window + 24), _mm_sub_epi16(OddBytes(in1), OddBytes(out1)));
    Store(window, v0);
    Store(window + 8, v1);
    Store(window + 16, v2);
    Store(window + 24, v3);
    return LeadingSumsAtMostPaired(v0, v1, v2, v3, limit);
  }
  static int LeadingSumsAtMostPaired(const std::uint16_t* counts, std::uint32_t limit) {
    return LeadingSumsAtMostPaired(Load(counts), Load(counts + 8), Load(counts + 16),
                                   Load(counts + 24), limit);
  }
  [[gnu::always_inline]] static int LeadingSumsAtMostPaired(__m128i v0, __m128i v1, __m128i v2,
                                                            __m128i v3, std::uint32_t limit) {
    // Lane j of a half's even and odd vectors holds bins 2j and 2j + 1. The running sums of
    // those pairs are the odd bins' running sums, and less the odd bins the even bins'. Exact,
    // as the total stays below 65536. Every sum carries 32768 (added once, to the first lane
    // of the first pair, before the sums are run), so that one signed compare with the limit,
    // biased the same way, tells the unsigned order.
    const __m128i bias = _mm_cvtsi32_si128(0x8000);
    const __m128i odd0 = PrefixSum8(_mm_add_epi16(_mm_add_epi16(v0, v1), bias));
    const __m128i odd1 = _mm_add_epi16(PrefixSum8(_mm_add_epi16(v2, v3)), BroadcastLast(odd0));
    const __m128i even0 = _mm_sub_epi16(odd0, v1);
    const __m128i even1 = _mm_sub_epi16(odd1, v3);
    const __m128i bound =
        _mm_set1_epi16(static_cast<short>((limit > 65535u ? 65535u : limit) ^ 0x8000u));
    // Running sums never decrease: the bins whose sum is at most the limit are the first ones,
    // the first even bins and the first odd bins, and counting those of each is enough.
    const auto evens = static_cast<std::uint32_t>(_mm_movemask_epi8(
        _mm_packs_epi16(_mm_cmpgt_epi16(even0, bound), _mm_cmpgt_epi16(even1, bound))));
    const auto odds = static_cast<std::uint32_t>(_mm_movemask_epi8(
        _mm_packs_epi16(_mm_cmpgt_epi16(odd0, bound), _mm_cmpgt_epi16(odd1, bound))));
    // The lanes above the limit, sixteen bits each; bit 16 stands for none.
    return __builtin_ctz(evens | 0x10000u) + __builtin_ctz(odds | 0x10000u);
  }
  [[gnu::always_inline]] static __m128i PrefixSum8(__m128i v) {
    v = _mm_add_epi16(v, _mm_slli_si128(v, 2));
    v = _mm_add_epi16(v, _mm_slli_si128(v, 4));
    return _mm_add_epi16(v, _mm_slli_si128(v, 8));
  }
  [[gnu::always_inline]] static __m128i BroadcastLast(__m128i v) {
    return _mm_shuffle_epi32(_mm_shufflehi_epi16(v, 0xFF), 0xFF);
  }
  static int LeadingSumsAtMost(const std::uint16_t* counts, int count, std::uint32_t limit) {
    __m128i v[4];
    for (int i = 0; i < count / 8; ++i) v[i] = Load(counts + 8 * i);
    return LeadingSumsAtMost(v, count / 8, limit);
  }
  // The same on `vectors` (2 or 4) vectors of eight counts.
  [[gnu::always_inline]] static int LeadingSumsAtMost(const __m128i* v, int vectors,
                                                      std::uint32_t limit) {
    // Inclusive running sums, eight lanes at a time, exact because the total stays below 65536,
    // each compared with the limit as it is formed.
    const __m128i bound = _mm_set1_epi16(static_cast<short>(limit > 65535u ? 65535u : limit));
    const __m128i zero = _mm_setzero_si128();
    __m128i carry = zero;
    std::uint32_t atMostMask = 0;
    for (int i = 0; i < vectors; i += 2) {
      const __m128i a = _mm_add_epi16(PrefixSum8(v[i]), carry);
      const __m128i b = _mm_add_epi16(PrefixSum8(v[i + 1]), BroadcastLast(a));
      carry = BroadcastLast(b);
      const __m128i aAtMost = _mm_cmpeq_epi16(_mm_subs_epu16(a, bound), zero);
      const __m128i bAtMost = _mm_cmpeq_epi16(_mm_subs_epu16(b, bound), zero);
      atMostMask |= static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(aAtMost, bAtMost)))
                    << (8 * i);
    }
    // Running sums never decrease, so the bins whose sum is at most the limit come first.
    return std::countr_one(atMostMask);
  }
};
#endif

}  // namespace ulvane::histogram_lanes
