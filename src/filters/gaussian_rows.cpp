#include "filters/gaussian_rows.h"

#include <algorithm>
#include <new>
#include <vector>

#include "filters/vector_types.h"

#pragma GCC diagnostic ignored "-Wpsabi"

namespace ulvane::detail {
namespace {

using simd::Broadcast;
using simd::Lanes;
using simd::LoadF32;

// Column pass for N samples from column x on.
template <int N, class In>
ULVANE_INLINE typename Lanes<N>::F32 ColumnSum(const In* const* rows, int x, const float* k, int r) {
  auto sum = Broadcast<N>(k[0]) * LoadF32<N>(rows[r] + x);
  for (int d = 1; d <= r; ++d) {
    sum = sum + Broadcast<N>(k[d]) * (LoadF32<N>(rows[r - d] + x) + LoadF32<N>(rows[r + d] + x));
  }
  return sum;
}

// Two column vectors at once: the same per-lane order, twice the independent work.
template <int N, class In>
ULVANE_INLINE void ColumnSum2(const In* const* rows, int x, const float* k, int r, float* out) {
  auto a = Broadcast<N>(k[0]) * LoadF32<N>(rows[r] + x);
  auto b = Broadcast<N>(k[0]) * LoadF32<N>(rows[r] + x + N);
  for (int d = 1; d <= r; ++d) {
    const auto kd = Broadcast<N>(k[d]);
    const In* up = rows[r - d] + x;
    const In* down = rows[r + d] + x;
    a = a + kd * (LoadF32<N>(up) + LoadF32<N>(down));
    b = b + kd * (LoadF32<N>(up + N) + LoadF32<N>(down + N));
  }
  simd::Store(out, a);
  simd::Store(out + N, b);
}

// Row pass for N samples; `centre` points at the intermediate sample of the first output.
template <int N>
ULVANE_INLINE typename Lanes<N>::F32 RowSum(const float* centre, const float* k, int r) {
  auto sum = Broadcast<N>(k[0]) * LoadF32<N>(centre);
  for (int d = 1; d <= r; ++d) {
    sum = sum + Broadcast<N>(k[d]) * (LoadF32<N>(centre - d) + LoadF32<N>(centre + d));
  }
  return sum;
}

template <int N, class Out>
ULVANE_INLINE void StoreOut(Out* p, typename Lanes<N>::F32 v) {
  if constexpr (sizeof(Out) == 2) {
    simd::Store(p, simd::RoundToU16<N>(v));
  } else {
    simd::Store(p, v);
  }
}

template <int N, class In, class Out>
ULVANE_INLINE void FilterRows(const SymmetricFilterJob& job, const In** rows, float* line) {
  const In* source = static_cast<const In*>(job.source);
  Out* destination = static_cast<Out*>(job.destination);
  const int w = job.width, h = job.height, r = job.radius;
  const float* k = job.halfKernel;
  float* centre = line + r;  // line holds r replicated samples on each side
  for (int y = job.rowBegin; y < job.rowEnd; ++y) {
    for (int d = -r; d <= r; ++d) {
      rows[d + r] = source + static_cast<std::ptrdiff_t>(std::clamp(y + d, 0, h - 1)) * w;
    }
    int x = 0;
    for (; x + 2 * N <= w; x += 2 * N) ColumnSum2<N>(rows, x, k, r, centre + x);
    for (; x + N <= w; x += N) simd::Store(centre + x, ColumnSum<N>(rows, x, k, r));
    for (; x < w; ++x) simd::Store(centre + x, ColumnSum<1>(rows, x, k, r));
    std::fill(line, centre, centre[0]);
    std::fill(centre + w, centre + w + r, centre[w - 1]);

    Out* out = destination + static_cast<std::ptrdiff_t>(y) * w;
    x = 0;
    for (; x + N <= w; x += N) StoreOut<N>(out + x, RowSum<N>(centre + x, k, r));
    for (; x < w; ++x) StoreOut<1>(out + x, RowSum<1>(centre + x, k, r));
  }
}

template <int N>
ULVANE_INLINE void Dispatch(const SymmetricFilterJob& job, const void** rows, float* line) {
  if (job.sourceIsFloat) {
    if (job.destinationIsFloat) {
      FilterRows<N, float, float>(job, reinterpret_cast<const float**>(rows), line);
    } else {
      FilterRows<N, float, std::uint16_t>(job, reinterpret_cast<const float**>(rows), line);
    }
  } else {
    if (job.destinationIsFloat) {
      FilterRows<N, std::uint16_t, float>(job, reinterpret_cast<const std::uint16_t**>(rows), line);
    } else {
      FilterRows<N, std::uint16_t, std::uint16_t>(job, reinterpret_cast<const std::uint16_t**>(rows),
                                                  line);
    }
  }
}

__attribute__((noinline)) void RunScalar(const SymmetricFilterJob& job, const void** rows, float* line) {
  Dispatch<1>(job, rows, line);
}
__attribute__((noinline)) void RunSse2(const SymmetricFilterJob& job, const void** rows, float* line) {
  Dispatch<4>(job, rows, line);
}
__attribute__((noinline)) ULVANE_TARGET_AVX2 void RunAvx2(const SymmetricFilterJob& job,
                                                          const void** rows, float* line) {
  Dispatch<8>(job, rows, line);
}
__attribute__((noinline)) ULVANE_TARGET_AVX512 void RunAvx512(const SymmetricFilterJob& job,
                                                              const void** rows, float* line) {
  Dispatch<16>(job, rows, line);
}

}  // namespace

bool RunSymmetricFilter(const SymmetricFilterJob& job, VectorPath path) {
  if (job.rowBegin >= job.rowEnd) return true;
  std::vector<const void*> rows;
  std::vector<float> line;
  try {
    rows.resize(2 * static_cast<std::size_t>(job.radius) + 1);
    line.resize(static_cast<std::size_t>(job.width) + 2 * static_cast<std::size_t>(job.radius) + 16);
  } catch (const std::bad_alloc&) {
    return false;
  }
  switch (path) {
    case VectorPath::kScalar: RunScalar(job, rows.data(), line.data()); break;
    case VectorPath::kSse2: RunSse2(job, rows.data(), line.data()); break;
    case VectorPath::kAvx2: RunAvx2(job, rows.data(), line.data()); break;
    case VectorPath::kAvx512: RunAvx512(job, rows.data(), line.data()); break;
  }
  return true;
}

}  // namespace ulvane::detail
