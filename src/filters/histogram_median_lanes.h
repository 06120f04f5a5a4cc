// Eight-lane 16-bit count arithmetic for the three-level histogram filter: a portable scalar
// backend and an SSE2 backend that give identical results. Counts saturate at 0 and 65535
// where the name says so and wrap modulo 2^16 otherwise. Every pointer is 16-byte aligned
// and every length a multiple of 8.
#pragma once

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#define ULVANE_HAVE_SSE2_LANES 1
#else
#define ULVANE_HAVE_SSE2_LANES 0
#endif

namespace ulvane::histogram_lanes {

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
  static void SubWrap(std::uint16_t* window, const std::uint16_t* leaving, int count) {
    for (int i = 0; i < count; ++i) window[i] = static_cast<std::uint16_t>(window[i] - leaving[i]);
  }
  static void AddScaledWrap(std::uint16_t* window, const std::uint16_t* column, std::uint16_t weight,
                            int count) {
    for (int i = 0; i < count; ++i) {
      window[i] = static_cast<std::uint16_t>(window[i] + static_cast<std::uint16_t>(column[i] * weight));
    }
  }
  // Bit i set when lane i of the 16 counts at `counts` is 65535.
  static unsigned SaturatedMask16(const std::uint16_t* counts) {
    unsigned mask = 0;
    for (int i = 0; i < 16; ++i) mask |= (counts[i] == 65535 ? 1u : 0u) << i;
    return mask;
  }
  // Bit i set when count i is non-zero; count is 16 or 32.
  static std::uint32_t NonZeroMask(const std::uint16_t* counts, int count) {
    std::uint32_t mask = 0;
    for (int i = 0; i < count; ++i) mask |= (counts[i] != 0 ? 1u : 0u) << i;
    return mask;
  }
  // The same three on 8-bit column counts (columns of windows below 256 rows).
  static void AddWrapU8(std::uint16_t* window, const std::uint8_t* entering, int count) {
    for (int i = 0; i < count; ++i) window[i] = static_cast<std::uint16_t>(window[i] + entering[i]);
  }
  static void SubWrapU8(std::uint16_t* window, const std::uint8_t* leaving, int count) {
    for (int i = 0; i < count; ++i) window[i] = static_cast<std::uint16_t>(window[i] - leaving[i]);
  }
  static void AddScaledWrapU8(std::uint16_t* window, const std::uint8_t* column, std::uint16_t weight, int count) {
    for (int i = 0; i < count; ++i) {
      window[i] = static_cast<std::uint16_t>(window[i] + static_cast<std::uint16_t>(column[i] * weight));
    }
  }
  // The rank search of one level: the first bin k < count - 1 whose count lifts *sum above
  // rank (count - 1 when none does), with *sum advanced over the bins before k. count is 16
  // or 32; the counts of the level must add up to at most 65535 (no saturation).
  static int FindRank(const std::uint16_t* counts, int count, std::uint32_t* sum, std::uint32_t rank) {
    int k = 0;
    for (; k < count - 1; ++k) {
      const std::uint32_t next = *sum + counts[k];
      if (next > rank) break;
      *sum = next;
    }
    return k;
  }
};

#if ULVANE_HAVE_SSE2_LANES
struct Sse2Lanes {
  static constexpr const char* kName = "sse2";

  static __m128i Load(const std::uint16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
  static void Store(std::uint16_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }

  static void SubAddSat(std::uint16_t* window, const std::uint16_t* leaving,
                        const std::uint16_t* entering, int count) {
    for (int i = 0; i < count; i += 8) {
      Store(window + i, _mm_adds_epu16(_mm_subs_epu16(Load(window + i), Load(leaving + i)), Load(entering + i)));
    }
  }
  static void SubSat(std::uint16_t* window, const std::uint16_t* leaving, int count) {
    for (int i = 0; i < count; i += 8) Store(window + i, _mm_subs_epu16(Load(window + i), Load(leaving + i)));
  }
  static void AddSat(std::uint16_t* window, const std::uint16_t* entering, int count) {
    for (int i = 0; i < count; i += 8) Store(window + i, _mm_adds_epu16(Load(window + i), Load(entering + i)));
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
      const __m128i overflow = _mm_andnot_si128(_mm_cmpeq_epi16(high, zero), _mm_cmpeq_epi16(zero, zero));
      Store(window + i, _mm_adds_epu16(Load(window + i), _mm_or_si128(low, overflow)));
    }
  }
  static void AddWrap(std::uint16_t* window, const std::uint16_t* entering, int count) {
    for (int i = 0; i < count; i += 8) Store(window + i, _mm_add_epi16(Load(window + i), Load(entering + i)));
  }
  static void SubWrap(std::uint16_t* window, const std::uint16_t* leaving, int count) {
    for (int i = 0; i < count; i += 8) Store(window + i, _mm_sub_epi16(Load(window + i), Load(leaving + i)));
  }
  static void AddScaledWrap(std::uint16_t* window, const std::uint16_t* column, std::uint16_t weight,
                            int count) {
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
  // 16 bytes at a time, widened to two vectors of eight 16-bit lanes.
  static __m128i LoadBytes(const std::uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
  static void AddWrapU8(std::uint16_t* window, const std::uint8_t* entering, int count) {
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < count; i += 16) {
      const __m128i c = LoadBytes(entering + i);
      Store(window + i, _mm_add_epi16(Load(window + i), _mm_unpacklo_epi8(c, zero)));
      Store(window + i + 8, _mm_add_epi16(Load(window + i + 8), _mm_unpackhi_epi8(c, zero)));
    }
  }
  static void SubWrapU8(std::uint16_t* window, const std::uint8_t* leaving, int count) {
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < count; i += 16) {
      const __m128i c = LoadBytes(leaving + i);
      Store(window + i, _mm_sub_epi16(Load(window + i), _mm_unpacklo_epi8(c, zero)));
      Store(window + i + 8, _mm_sub_epi16(Load(window + i + 8), _mm_unpackhi_epi8(c, zero)));
    }
  }
  static void AddScaledWrapU8(std::uint16_t* window, const std::uint8_t* column, std::uint16_t weight, int count) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i factor = _mm_set1_epi16(static_cast<short>(weight));
    for (int i = 0; i < count; i += 16) {
      const __m128i c = LoadBytes(column + i);
      Store(window + i, _mm_add_epi16(Load(window + i), _mm_mullo_epi16(_mm_unpacklo_epi8(c, zero), factor)));
      Store(window + i + 8,
            _mm_add_epi16(Load(window + i + 8), _mm_mullo_epi16(_mm_unpackhi_epi8(c, zero), factor)));
    }
  }
  // As ScalarLanes::FindRank, on prefix sums: within 16 bits since the level's counts add up to
  // at most 65535.
  static int FindRank(const std::uint16_t* counts, int count, std::uint32_t* sum, std::uint32_t rank) {
    const std::uint32_t target = rank - *sum;  // *sum never passes rank
    if (target >= 65535u) {
      // No prefix can pass it: the last bin, after all the others.
      std::uint32_t total = 0;
      for (int k = 0; k < count - 1; ++k) total += counts[k];
      *sum += total;
      return count - 1;
    }
    alignas(16) std::uint16_t prefix[32];
    const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i limit = _mm_xor_si128(_mm_set1_epi16(static_cast<short>(target)), bias);
    __m128i carry = _mm_setzero_si128();
    std::uint32_t above = 0;
    for (int i = 0; i < count; i += 8) {
      __m128i v = Load(counts + i);
      v = _mm_add_epi16(v, _mm_slli_si128(v, 2));
      v = _mm_add_epi16(v, _mm_slli_si128(v, 4));
      v = _mm_add_epi16(v, _mm_slli_si128(v, 8));
      v = _mm_add_epi16(v, carry);
      carry = _mm_shufflehi_epi16(v, 0xFF);  // the running total, in every lane
      carry = _mm_unpackhi_epi64(carry, carry);
      Store(prefix + i, v);
      const __m128i greater = _mm_cmpgt_epi16(_mm_xor_si128(v, bias), limit);
      above |= static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(greater, greater)) & 0xFF) << i;
    }
    int k = above != 0 ? std::countr_zero(above) : count - 1;
    if (k > count - 1) k = count - 1;
    if (k > 0) *sum += prefix[k - 1];
    return k;
  }
};
#endif

}  // namespace ulvane::histogram_lanes
