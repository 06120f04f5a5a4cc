#include "filters/histogram_median/lanes_avx2.h"

#if ULVANE_HAVE_AVX2_LANES
#include <immintrin.h>

namespace ulvane::histogram_lanes {
namespace {

__attribute__((target("avx2"), always_inline)) inline __m256i Load256(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

}  // namespace

// The fine group is held as its even bins and its odd bins, 16 each (in memory, paired order
// puts the even and odd bins of each run of 16 side by side). The rank search is that of
// Sse2Lanes::LeadingSumsAtMostPaired over all 32 bins at once: running sums of bin pairs, the
// first half's total carried into the second half, one biased signed compare, and since running
// sums never decrease, the bins at most the limit are as many as the compares that fail.
__attribute__((target("avx2,popcnt"))) int Avx2Lanes::FollowGroup(FollowedGroup& group, int x,
                                                                  int end, std::uint16_t* out) {
  const __m256i first = Load256(group.fineWindow), second = Load256(group.fineWindow + 16);
  __m256i even = _mm256_permute2x128_si256(first, second, 0x20);
  __m256i odd = _mm256_permute2x128_si256(first, second, 0x31);
  __m256i coarseWindow = Load256(group.coarseWindow);
  __m256i middleWindow = Load256(group.middleWindow);
  const __m256i coarseMask = Load256(group.coarseMask);
  const __m256i middleMask = Load256(group.middleMask);
  const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i bias =
      _mm256_setr_epi16(static_cast<short>(0x8000), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const std::uint8_t* fine = group.fine;
  const std::uint16_t* coarse = group.coarse;
  const std::uint16_t* middle = group.middle;
  const std::ptrdiff_t fineSpan = group.span * 32, countSpan = group.span * 16;
  const std::uint32_t rank = group.rank;
  int below = group.below;
  int fineAt = group.fineAt;
  for (; x < end; ++x) {
    if (static_cast<std::uint32_t>(below) > rank) break;
    const __m256i leaving = Load256(fine), entering = Load256(fine + fineSpan);
    even = _mm256_add_epi16(even, _mm256_sub_epi16(_mm256_and_si256(entering, lowBytes),
                                                   _mm256_and_si256(leaving, lowBytes)));
    odd = _mm256_add_epi16(
        odd, _mm256_sub_epi16(_mm256_srli_epi16(entering, 8), _mm256_srli_epi16(leaving, 8)));
    fine += 32;
    fineAt = x;
    const std::uint32_t limit = rank - static_cast<std::uint32_t>(below);
    __m256i pairs = _mm256_add_epi16(_mm256_add_epi16(even, odd), bias);
    pairs = _mm256_add_epi16(pairs, _mm256_slli_si256(pairs, 2));
    pairs = _mm256_add_epi16(pairs, _mm256_slli_si256(pairs, 4));
    pairs = _mm256_add_epi16(pairs, _mm256_slli_si256(pairs, 8));
    const __m256i last = _mm256_shuffle_epi32(_mm256_shufflehi_epi16(pairs, 0xFF), 0xFF);
    const __m256i oddSums = _mm256_add_epi16(pairs, _mm256_permute2x128_si256(last, last, 0x08));
    const __m256i evenSums = _mm256_sub_epi16(oddSums, odd);
    const __m256i bound =
        _mm256_set1_epi16(static_cast<short>((limit > 65535u ? 65535u : limit) ^ 0x8000u));
    const auto above = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_packs_epi16(
        _mm256_cmpgt_epi16(evenSums, bound), _mm256_cmpgt_epi16(oddSums, bound))));
    const int k = 32 - __builtin_popcount(above);
    if (k == 32) break;
    out[x] = static_cast<std::uint16_t>(group.firstKey + static_cast<unsigned>(k));
    const __m256i coarseStep = _mm256_sub_epi16(Load256(coarse + countSpan), Load256(coarse));
    const __m256i middleStep = _mm256_sub_epi16(Load256(middle + countSpan), Load256(middle));
    coarseWindow = _mm256_add_epi16(coarseWindow, coarseStep);
    middleWindow = _mm256_add_epi16(middleWindow, middleStep);
    // Each lane sums two differences of counts up to 255: well inside 16 signed bits.
    const __m256i masked = _mm256_add_epi16(_mm256_and_si256(coarseStep, coarseMask),
                                            _mm256_and_si256(middleStep, middleMask));
    const __m256i sums = _mm256_madd_epi16(masked, ones);
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    below += _mm_cvtsi128_si32(sum);
    coarse += 16;
    middle += 16;
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(group.fineWindow),
                      _mm256_permute2x128_si256(even, odd, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(group.fineWindow + 16),
                      _mm256_permute2x128_si256(even, odd, 0x31));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(group.coarseWindow), coarseWindow);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(group.middleWindow), middleWindow);
  group.fine = fine;
  group.coarse = coarse;
  group.middle = middle;
  group.below = below;
  group.fineAt = fineAt;
  return x;
}

}  // namespace ulvane::histogram_lanes
#endif
