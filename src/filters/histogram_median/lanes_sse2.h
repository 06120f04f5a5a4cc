// The SSE2 backend of the histogram median's count arithmetic: the same functions as
// ScalarLanes (histogram_median/lanes.h), with identical results.
#pragma once

#include <cstdint>

#include "filters/histogram_median/lanes.h"

#if ULVANE_HAVE_SSE2_LANES
#include <emmintrin.h>

namespace ulvane::histogram_lanes {

// Counts are held eight unsigned 16-bit lanes to a register, and the functions keep no state: what
// one call leaves for the next lies in the caller's window array. Names with Sat clamp at 0 and
// 65535, while those with Wrap, Move or Add without Sat work modulo 2^16. The U8 functions take
// columns as bytes and keep the window in paired order, even bins before odd ones, which Unpair
// turns back into bin order. MoveAndSearchU8 moves such a window and passes its vectors straight
// to LeadingSumsAtMostPaired. Loops step in whole blocks, so counts must be multiples of 8 or 16
// as each loop steps, except in MiddleBins, which finishes any remainder.
struct Sse2Lanes {
  static constexpr const char* kName = "sse2";

  // Faults unless p is 16-byte aligned, which is why callers' scratch arrays are declared
  // alignas(16). Samples read straight from a source row go through _mm_loadu_si128 instead.
  static __m128i Load(const std::uint16_t* p) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
  }
  static void Store(std::uint16_t* p, __m128i v) {
    _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
  }

  // The subtraction must come first, floored at 0, and the addition second, capped at 65535. With
  // a bin at 65535 and 10 both leaving and entering, this order gives 65525 and then 65535; adding
  // first would stay at 65535 and end at 65525. A count that is not a multiple of 8 would write
  // past the end of the window.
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
  // Adds min(65535, column x weight) to each lane, clamping both the product and the sum. The
  // plain window's start relies on it for edge columns that are repeated many times.
  static void AddScaledSat(std::uint16_t* window, const std::uint16_t* column, std::uint16_t weight,
                           int count) {
    // The cast only keeps the bit pattern: a weight of 65535 becomes -1 here, and _mm_mulhi_epu16
    // reads it as 65535 again.
    const __m128i factor = _mm_set1_epi16(static_cast<short>(weight));
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < count; i += 8) {
      const __m128i c = Load(column + i);
      // The 32-bit product comes as two 16-bit halves. For a count of 300 and a weight of 300 it
      // is 90000, so high is 1 and low is 24464; the non-zero high turns the lane into 65535
      // instead of the wrapped 24464.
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
  // Modulo 2^16 a passing negative value does no harm: 5 less 7 is 65534, and adding 4 gives 2.
  // The result is exact whenever the true count fits in 16 bits, so the order of the two steps is
  // free here, unlike in SubAddSat.
  static void SubAddWrap(std::uint16_t* window, const std::uint16_t* leaving,
                         const std::uint16_t* entering, int count) {
    for (int i = 0; i < count; i += 8) {
      Store(window + i,
            _mm_add_epi16(_mm_sub_epi16(Load(window + i), Load(leaving + i)), Load(entering + i)));
    }
  }
  // Only the low half of each product is kept, which is enough for a sum taken modulo 2^16, so no
  // overflow mask is needed.
  static void AddScaledWrap(std::uint16_t* window, const std::uint16_t* column,
                            std::uint16_t weight, int count) {
    const __m128i factor = _mm_set1_epi16(static_cast<short>(weight));
    for (int i = 0; i < count; i += 8) {
      Store(window + i, _mm_add_epi16(Load(window + i), _mm_mullo_epi16(Load(column + i), factor)));
    }
  }
  // Bit i is set where counts[i] is 65535, the value at which saturating additions stop. The
  // signed pack turns the 16-bit lanes of -1 or 0 into bytes of -1 or 0 in the same order, so each
  // lane yields one bit of the byte mask.
  static unsigned SaturatedMask16(const std::uint16_t* counts) {
    const __m128i ones = _mm_set1_epi16(-1);
    const __m128i a = _mm_cmpeq_epi16(Load(counts), ones);
    const __m128i b = _mm_cmpeq_epi16(Load(counts + 8), ones);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
  }
  // SubAddSat over sixteen lanes followed by SaturatedMask16, with the mask taken from the new
  // values while they are still in registers rather than loaded again.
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
  // The OR of two lanes is zero only when both are, so one comparison serves both arrays. The
  // compare marks the empty bins; the complement marks the others, and the final AND drops the
  // upper sixteen bits that the complement has set.
  static unsigned NonZeroEither16(const std::uint16_t* a, const std::uint16_t* b) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_cmpeq_epi16(_mm_or_si128(Load(a), Load(b)), zero);
    const __m128i high = _mm_cmpeq_epi16(_mm_or_si128(Load(a + 8), Load(b + 8)), zero);
    return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(low, high))) & 0xFFFFu;
  }
  // Bit i is set where counts[i] is not zero, and the mask is 0 when all are empty. The count must
  // be 16 or 32: the second block lands in bits 16 to 31, and a third would shift a 32-bit value
  // by 32, which is undefined.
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
  // Bits 0 to 15 answer for a[0..15] and bits 16 to 31 for b[0..15]. The bin number is shifted up
  // to the key's position once, so the samples need only a mask and no shift: 0x0A47 masked is
  // 0x0A40, which equals 82 << 5 and so matches m = 82. The sample's top three bits are ignored.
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
  // Gives, for eight consecutive samples, the offsets of their bins at the three levels, where i
  // is the sample's place among the eight. With width 100, sample 0x0A47 at i = 3 has high 5,
  // middle bin 82 and low bits 7: coarse is 5 + 48 = 53, middle is (500 + 3) x 16 + 2 = 8050 and
  // fine is (8200 + 3) x 32 + 7 = 262503. The width must fit in 16 bits, as it is cut to a 16-bit
  // lane.
  static void BinOffsets8(const std::uint16_t* samples, std::uint32_t width, std::uint8_t* coarse,
                          std::uint32_t* middle, std::uint32_t* fine) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i keys = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples)),
                                       _mm_set1_epi16(0x1FFF));
    const __m128i high = _mm_srli_epi16(keys, 9), middleBin = _mm_srli_epi16(keys, 5);
    // A key has 13 bits, so high is at most 15 and the largest sum is 15 + 112 = 127: the unsigned
    // pack to bytes below never clamps.
    const __m128i coarseBins = _mm_add_epi16(high, _mm_setr_epi16(0, 16, 32, 48, 64, 80, 96, 112));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(coarse), _mm_packus_epi16(coarseBins, coarseBins));
    // (width v + i) << shift | low, in 32 bits: the product from its two 16-bit halves.
    const __m128i w = _mm_set1_epi16(static_cast<short>(width));
    // Interleaving the low and high product halves forms full 32-bit products, the first four
    // lanes in one vector and the last four in the other. The OR acts as an addition because `low`
    // is below 1 << shift in both calls: four bits for a shift of 4, five for a shift of 5.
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
  // The mask to 8 bits must come before the pack, which clamps instead of truncating: sample
  // 0x2020 shifted by 5 is 257, which would pack to 255 while the scalar tail gives 1. The tail
  // lets count be any number, zero included.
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
  // The same mask layout as MiddleBinMasks16, for bins already reduced to bytes in the form
  // MiddleBins writes. Neither pointer needs to be aligned.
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
  // On little-endian x86 the byte at an even address is the low half of its 16-bit word, so a mask
  // widens the even bytes and a shift the odd ones. This costs less reordering than unpacking, at
  // the price of the paired order: lanes 0 to 7 hold bins 0, 2, ... 14 and lanes 8 to 15 hold bins
  // 1, 3, ... 15.
  static __m128i EvenBytes(__m128i bytes) { return _mm_and_si128(bytes, _mm_set1_epi16(0x00FF)); }
  static __m128i OddBytes(__m128i bytes) { return _mm_srli_epi16(bytes, 8); }
  static void AddWrapU8(std::uint16_t* window, const std::uint8_t* entering, int count) {
    for (int i = 0; i < count; i += 16) {
      const __m128i c = LoadBytes(entering + i);
      Store(window + i, _mm_add_epi16(Load(window + i), EvenBytes(c)));
      Store(window + i + 8, _mm_add_epi16(Load(window + i + 8), OddBytes(c)));
    }
  }
  // The window must be in paired order, with the byte columns in plain bin order. Subtracting
  // after widening keeps the sign: 3 entering and 200 leaving give -197 in 16 bits, where a byte
  // difference would wrap to 59.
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
  // Interleaves each block's even and odd bins back into bin order: out[0] is paired[0], out[1] is
  // paired[8] and out[2] is paired[1]. Each block of sixteen is loaded whole before it is stored,
  // so out may be the same array as paired.
  static void Unpair(const std::uint16_t* paired, std::uint16_t* out) {
    for (int i = 0; i < 32; i += 16) {
      const __m128i even = Load(paired + i), odd = Load(paired + i + 8);
      Store(out + i, _mm_unpacklo_epi16(even, odd));
      Store(out + i + 8, _mm_unpackhi_epi16(even, odd));
    }
  }
  // Adds `columns` consecutive 32-byte groups to a paired window. `chunk` is the caller's promise
  // that the counts of that many columns sum to at most 255 in every byte; a larger value than the
  // data allows would lose carries in the byte additions.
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
    // The loops share j, so each takes up where the last one stopped. With 15 columns and a chunk
    // of 8 they add 8, then 4, then 2, and the single column left is widened alone.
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
      // Take two columns whose first byte pairs are (3, 2) and (250, 4). As words they are 515 and
      // 1274, which sum to 1789; the high bytes sum to 6, and 1789 - 6 x 256 = 253 = 3 + 250.
      // Wrapping of the word sums cancels out, since the window is kept modulo 2^16 too.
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
  // Moves a window of 16-bit counts over several columns in one call. The columns lie `count`
  // words apart, and the lanes form the outer loop, so that sixteen counts stay in registers
  // across all columns and are loaded and stored once.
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
  // Adds to window[j] the total of the 32 counts of group j, for sixteen groups stored one after
  // another. The totals are modulo 2^16, and the order of the bins within a group does not matter.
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
        // Adding the low and high interleavings halves the number of partial sums per group. Here
        // pairs[0] holds groups 0, 1, 0, 1 and so on; the quads then hold groups 0, 1, 2, 3 twice,
        // and the last step leaves lane j with the whole total of group j.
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
    // Word 256 is where group 8 begins, at 32 words a group.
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
      // Takes the up to three columns left after the steps of four. `group` has already advanced
      // past the others, so only the pointer carries the position.
      for (; j < columns; ++j, group += count) {
        low = _mm_add_epi16(low, Load(group));
        high = _mm_add_epi16(high, Load(group + 8));
      }
      Store(window + i, _mm_add_epi16(low, low2));
      Store(window + i + 8, _mm_add_epi16(high, high2));
    }
  }
  // The leaving and entering columns are summed apart in bytes and subtracted only after widening,
  // as their difference may be negative. No byte sum over `chunk` columns may pass 255 in either
  // run. The chunk must be at least 1: at 0 the outer loop would never advance.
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
        // The last chunk may be short: 10 columns in chunks of 4 are taken as 4, 4 and 2.
        // Comparing the remaining columns with the chunk avoids forming j + chunk when it would
        // pass the end.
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
  // With first = 10 and count = 16, the first block is kept whole and the second keeps only lanes
  // 8 and 9. A `first` of 0 gives 0, and one of count or more gives the full sum. The comparison
  // is signed, so `first` must stay below 32768.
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
    // Each step adds the upper half of what remains onto the lower, by 8, 4 and then 2 bytes,
    // until lane 0 holds all eight. The other lanes hold leftovers, hence the mask on the return.
    sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 8));
    sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 4));
    sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 2));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(sum)) & 0xFFFFu;
  }
  // Widens to 32 bits before adding, so the sum is exact even where sixteen lanes of 65535 make
  // 1048560. A mask lane is expected to be all ones to keep its count or zero to drop it.
  static std::uint32_t SumMaskedWide(const std::uint16_t* counts, const std::uint16_t* mask) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i a = _mm_and_si128(Load(counts), Load(mask));
    const __m128i b = _mm_and_si128(Load(counts + 8), Load(mask + 8));
    __m128i sum =
        _mm_add_epi32(_mm_add_epi32(_mm_unpacklo_epi16(a, zero), _mm_unpackhi_epi16(a, zero)),
                      _mm_add_epi32(_mm_unpacklo_epi16(b, zero), _mm_unpackhi_epi16(b, zero)));
    // The first shuffle swaps the 64-bit halves and the second the neighbouring 32-bit lanes, so
    // that lane 0 ends with the sum of all four.
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(sum));
  }
  // Moves two windows of sixteen counts by one column and returns the signed change in the sum of
  // their masked lanes, not the sum itself. A caller holding the previous sum can add the result
  // to it instead of summing the windows again.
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
    // Multiplying by 1 and adding neighbours widens the signed 16-bit lanes to 32 bits with their
    // sign, which unpacking with zero would lose for a negative change.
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
  // Folds sixteen masked counts into eight lanes with saturation. SumSat then folds two such
  // vectors to a single number; a clamp on the way is never undone, as nothing is subtracted
  // afterwards.
  static __m128i Masked(const std::uint16_t* counts, const std::uint16_t* mask) {
    return _mm_adds_epu16(_mm_and_si128(Load(counts), Load(mask)),
                          _mm_and_si128(Load(counts + 8), Load(mask + 8)));
  }
  static std::uint32_t SumMaskedSat(const std::uint16_t* a, const std::uint16_t* maskA,
                                    const std::uint16_t* b, const std::uint16_t* maskB) {
    return SumSat(Masked(a, maskA), Masked(b, maskB));
  }
  // The move itself is modulo 2^16 and only the sum saturates. Only `window` changes; `other` is
  // read as it stands, so it must already be at the column the caller wants summed.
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
    // The stores keep the window for the next column, while the search below works on the same
    // vectors in registers and loads nothing back.
    Store(window, v0);
    Store(window + 8, v1);
    Store(window + 16, v2);
    Store(window + 24, v3);
    return LeadingSumsAtMostPaired(v0, v1, v2, v3, limit);
  }
  // Returns how many leading bins have a running sum of at most `limit`, from 0 to 32. That is
  // also the index of the first bin whose running sum passes the limit, with 32 meaning that none
  // does.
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
    // For bins 3, 1, 0, 4 the pair sums are 4 and 4, so the odd running sums are 4 and 8, and
    // taking off the odd bins 1 and 4 gives the even ones, 3 and 4. With a limit of 4, two even
    // bins and one odd bin qualify: the result is 3, the bin where the sum reaches 8.
    const __m128i odd0 = PrefixSum8(_mm_add_epi16(_mm_add_epi16(v0, v1), bias));
    // The second half starts from the first half's total, which is the last lane of odd0. That
    // lane already carries the bias, so it must not be added again here.
    const __m128i odd1 = _mm_add_epi16(PrefixSum8(_mm_add_epi16(v2, v3)), BroadcastLast(odd0));
    const __m128i even0 = _mm_sub_epi16(odd0, v1);
    const __m128i even1 = _mm_sub_epi16(odd1, v3);
    // Clamping comes before the cast because a limit of 65536 would otherwise be cut to 0.
    // Flipping the top bit equals adding 32768 modulo 2^16; a limit of 65535 becomes 32767, which
    // no signed lane exceeds, so all 32 bins count.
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
  // Shifts by one, two and four lanes double the span summed each time: eight ones become 1, 2, 2,
  // ... then 1, 2, 3, 4, 4, ... and finally 1 to 8.
  [[gnu::always_inline]] static __m128i PrefixSum8(__m128i v) {
    v = _mm_add_epi16(v, _mm_slli_si128(v, 2));
    v = _mm_add_epi16(v, _mm_slli_si128(v, 4));
    return _mm_add_epi16(v, _mm_slli_si128(v, 8));
  }
  // Copies lane 7 over lanes 4 to 7, then the top 32-bit pair over the whole vector.
  [[gnu::always_inline]] static __m128i BroadcastLast(__m128i v) {
    return _mm_shuffle_epi32(_mm_shufflehi_epi16(v, 0xFF), 0xFF);
  }
  // Runs the shared steps with these SSE2 functions. The functions are static, so Avx2Lanes hides
  // this one by declaring its own rather than overriding it: which version runs depends on the
  // Lanes type the calling template names.
  [[gnu::always_inline]] static int FollowGroup(FollowedGroup& group, int x, int end,
                                                std::uint16_t* out) {
    return FollowGroupSteps<Sse2Lanes>(group, x, end, out);
  }
};

}  // namespace ulvane::histogram_lanes
#endif
