#include "filters/histogram_median/lanes_avx2.h"

#if ULVANE_HAVE_AVX2_LANES
#include <immintrin.h>

// A fine group is held as its even bins and its odd bins, 16 each (in memory, paired order puts
// the even and odd bins of each run of 16 side by side). The rank search is that of
// Sse2Lanes::LeadingSumsAtMostPaired over all 32 bins at once: running sums of bin pairs, the
// first half's total carried into the second half, one biased signed compare; since running
// sums never decrease, the bins at most the limit are as many as the compares that fail.
#define ULVANE_AVX2 __attribute__((target("avx2,popcnt"), always_inline)) inline

namespace ulvane::histogram_lanes {
namespace {

ULVANE_AVX2 __m256i Load256(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
ULVANE_AVX2 void Store256(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

struct Group {
  __m256i even, odd;
};

ULVANE_AVX2 Group LoadGroup(const std::uint16_t* paired) {
  const __m256i first = Load256(paired), second = Load256(paired + 16);
  return {_mm256_permute2x128_si256(first, second, 0x20),
          _mm256_permute2x128_si256(first, second, 0x31)};
}
ULVANE_AVX2 void StoreGroup(std::uint16_t* paired, Group g) {
  Store256(paired, _mm256_permute2x128_si256(g.even, g.odd, 0x20));
  Store256(paired + 16, _mm256_permute2x128_si256(g.even, g.odd, 0x31));
}

// The group's counts less the leaving column's bytes plus the entering column's.
ULVANE_AVX2 void Move(Group& g, const std::uint8_t* leaving, const std::uint8_t* entering) {
  const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
  const __m256i out = Load256(leaving), in = Load256(entering);
  g.even = _mm256_add_epi16(
      g.even, _mm256_sub_epi16(_mm256_and_si256(in, lowBytes), _mm256_and_si256(out, lowBytes)));
  g.odd = _mm256_add_epi16(g.odd,
                           _mm256_sub_epi16(_mm256_srli_epi16(in, 8), _mm256_srli_epi16(out, 8)));
}

// The running sums of the group's bins, starting from `start` (in every lane): the odd bins'
// sums, and the even bins' as the odd ones less their odd bin.
struct Sums {
  __m256i even, odd;
};
ULVANE_AVX2 Sums RunningSums(Group g, __m256i start) {
  __m256i pairs = _mm256_add_epi16(g.even, g.odd);
  pairs = _mm256_add_epi16(pairs, _mm256_slli_si256(pairs, 2));
  pairs = _mm256_add_epi16(pairs, _mm256_slli_si256(pairs, 4));
  pairs = _mm256_add_epi16(pairs, _mm256_slli_si256(pairs, 8));
  const __m256i last = _mm256_shuffle_epi32(_mm256_shufflehi_epi16(pairs, 0xFF), 0xFF);
  const __m256i odd =
      _mm256_add_epi16(_mm256_add_epi16(pairs, start), _mm256_permute2x128_si256(last, last, 0x08));
  return {_mm256_sub_epi16(odd, g.odd), odd};
}
// How many running sums lie above `bound` (both biased).
ULVANE_AVX2 int Above(Sums s, __m256i bound) {
  return __builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(
      _mm256_packs_epi16(_mm256_cmpgt_epi16(s.even, bound), _mm256_cmpgt_epi16(s.odd, bound)))));
}
ULVANE_AVX2 __m256i Bound(std::uint32_t limit) {
  return _mm256_set1_epi16(static_cast<short>((limit > 65535u ? 65535u : limit) ^ 0x8000u));
}

// The coarse level and the middle group one column on; returns the change of the window samples
// below the followed group. Each lane sums two differences of counts up to 255: well inside 16
// signed bits.
struct Levels {
  __m256i coarse, middle, coarseMask, middleMask;
};
ULVANE_AVX2 int Slide(Levels& w, const std::uint16_t* coarse, const std::uint16_t* middle,
                      std::ptrdiff_t span) {
  const __m256i coarseStep = _mm256_sub_epi16(Load256(coarse + span), Load256(coarse));
  const __m256i middleStep = _mm256_sub_epi16(Load256(middle + span), Load256(middle));
  w.coarse = _mm256_add_epi16(w.coarse, coarseStep);
  w.middle = _mm256_add_epi16(w.middle, middleStep);
  const __m256i masked = _mm256_add_epi16(_mm256_and_si256(coarseStep, w.coarseMask),
                                          _mm256_and_si256(middleStep, w.middleMask));
  const __m256i sums = _mm256_madd_epi16(masked, _mm256_set1_epi16(1));
  __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  return _mm_cvtsi128_si32(sum);
}
ULVANE_AVX2 Levels LoadLevels(const FollowedGroup& g) {
  return {Load256(g.coarseWindow), Load256(g.middleWindow), Load256(g.coarseMask),
          Load256(g.middleMask)};
}
ULVANE_AVX2 void StoreLevels(const FollowedGroup& g, const Levels& w) {
  Store256(g.coarseWindow, w.coarse);
  Store256(g.middleWindow, w.middle);
}

// Every sum carries 32768 (see Sse2Lanes::LeadingSumsAtMostPaired), from the first bin on.
ULVANE_AVX2 __m256i Bias() { return _mm256_set1_epi16(static_cast<short>(0x8000)); }

}  // namespace

__attribute__((target("avx2,popcnt"))) int Avx2Lanes::FollowGroup(FollowedGroup& group, int x,
                                                                  int end, std::uint16_t* out) {
  Group fine = LoadGroup(group.fineWindow);
  Levels levels = LoadLevels(group);
  const __m256i bias = Bias();
  const std::uint8_t* columns = group.fine;
  const std::uint16_t* coarse = group.coarse;
  const std::uint16_t* middle = group.middle;
  const std::ptrdiff_t fineSpan = group.span * 32, countSpan = group.span * 16;
  const std::uint32_t rank = group.rank;
  int below = group.below;
  int fineAt = group.fineAt;
  for (; x < end; ++x) {
    if (static_cast<std::uint32_t>(below) > rank) break;
    Move(fine, columns, columns + fineSpan);
    columns += 32;
    fineAt = x;
    const int k =
        32 - Above(RunningSums(fine, bias), Bound(rank - static_cast<std::uint32_t>(below)));
    if (k == 32) break;
    out[x] = static_cast<std::uint16_t>(group.firstKey + static_cast<unsigned>(k));
    below += Slide(levels, coarse, middle, countSpan);
    coarse += 16;
    middle += 16;
  }
  StoreGroup(group.fineWindow, fine);
  StoreLevels(group, levels);
  group.fine = columns;
  group.coarse = coarse;
  group.middle = middle;
  group.below = below;
  group.fineAt = fineAt;
  return x;
}

namespace {

// Byte sums of up to `chunk` consecutive columns' groups (32 bytes each) from `groups`.
ULVANE_AVX2 __m256i ByteSums(const std::uint8_t* groups, int count) {
  __m256i sum = Load256(groups);
  for (int j = 1; j < count; ++j) sum = _mm256_add_epi8(sum, Load256(groups + 32 * j));
  return sum;
}

}  // namespace

// Byte sums over blocks of columns as the chunk allows (a column holds at most 2r + 1
// samples), widened into the 16-bit sums after each block: modulo 2^16 the order of the terms
// does not matter.
__attribute__((target("avx2,popcnt"))) void Avx2Lanes::AddColumnsU8(std::uint16_t* window,
                                                                    const std::uint8_t* groups,
                                                                    int columns, int chunk) {
  const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
  Group sum = LoadGroup(window);
  const int block = chunk < 8 ? chunk : 8;
  for (int j = 0; j < columns; j += block) {
    const __m256i bytes = ByteSums(groups + 32 * j, columns - j < block ? columns - j : block);
    sum.even = _mm256_add_epi16(sum.even, _mm256_and_si256(bytes, lowBytes));
    sum.odd = _mm256_add_epi16(sum.odd, _mm256_srli_epi16(bytes, 8));
  }
  StoreGroup(window, sum);
}

__attribute__((target("avx2,popcnt"))) void Avx2Lanes::MoveRunU8(std::uint16_t* window,
                                                                 const std::uint8_t* leaving,
                                                                 const std::uint8_t* entering,
                                                                 int columns, int chunk) {
  const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
  Group sum = LoadGroup(window);
  const int block = chunk < 8 ? chunk : 8;
  for (int j = 0; j < columns; j += block) {
    const int count = columns - j < block ? columns - j : block;
    const __m256i in = ByteSums(entering + 32 * j, count);
    const __m256i out = ByteSums(leaving + 32 * j, count);
    sum.even = _mm256_add_epi16(sum.even, _mm256_sub_epi16(_mm256_and_si256(in, lowBytes),
                                                           _mm256_and_si256(out, lowBytes)));
    sum.odd = _mm256_add_epi16(
        sum.odd, _mm256_sub_epi16(_mm256_srli_epi16(in, 8), _mm256_srli_epi16(out, 8)));
  }
  StoreGroup(window, sum);
}

}  // namespace ulvane::histogram_lanes
#endif
