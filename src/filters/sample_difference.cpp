/*
 * Subtracts two 16-bit sample arrays modulo 2^16, eight at a time with SSE2 unless the scalar path
 * is chosen, then singly for the rest.
 */
#include "filters/sample_difference.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ulvane {

void SubtractSamples(const std::uint16_t* a, const std::uint16_t* b, std::int16_t* difference,
                     std::size_t count, const FilterOptions& options) {
  std::size_t i = 0;
#if defined(__SSE2__)
  if (options.Path() != VectorPath::kScalar) {
    for (; i + 8 <= count; i += 8) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(difference + i), _mm_sub_epi16(x, y));
    }
  }
#else
  (void)options;
#endif
  // 1 - 65535 is -65534 as int and is stored as 2, the same wrap as _mm_sub_epi16.
  for (; i < count; ++i) difference[i] = static_cast<std::int16_t>(a[i] - b[i]);
}

}  // namespace ulvane
