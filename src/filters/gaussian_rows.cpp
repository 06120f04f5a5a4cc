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

// Columns are handled in strips so that the 2R + 1 rows a strip needs stay in the
// second-level cache while all rows of the strip are produced. Each strip's column pass also
// covers R columns on either side (or the replicated image edge), so the row pass sees exactly
// the intermediate row it would see without strips. Source rows are converted to float once
// per strip into a ring of 2R + 1 rows, so the column pass reads floats.
inline int StripWidth(int r) { return std::max(1024, 8 * r); }

template <int N, class In>
ULVANE_INLINE void ConvertSpan(const In* in, float* out, int count) {
  int x = 0;
  for (; x + N <= count; x += N) simd::Store(out + x, LoadF32<N>(in + x));
  for (; x < count; ++x) simd::Store(out + x, LoadF32<1>(in + x));
}

template <int N, class In, class Out>
ULVANE_INLINE void FilterRows(const SymmetricFilterJob& job, const float** rows, float* line, float* ring) {
  const In* source = static_cast<const In*>(job.source);
  Out* destination = static_cast<Out*>(job.destination);
  const int w = job.width, h = job.height, r = job.radius, taps = 2 * r + 1;
  const float* k = job.halfKernel;
  float* centre = line + r;  // intermediate sample x lives at centre[x]; r spare samples each side
  const int strip = StripWidth(r);
  for (int stripBegin = 0; stripBegin < w; stripBegin += strip) {
    const int stripEnd = std::min(w, stripBegin + strip);
    const int from = std::max(0, stripBegin - r), to = std::min(w, stripEnd + r), span = to - from;
    // Ring slot of virtual row v (rows above and below the image repeat the edge rows).
    auto slot = [&](int v) { return ring + static_cast<std::ptrdiff_t>(((v % taps) + taps) % taps) * span; };
    auto load = [&](int v) {
      ConvertSpan<N>(source + static_cast<std::ptrdiff_t>(std::clamp(v, 0, h - 1)) * w + from, slot(v), span);
    };
    for (int v = job.rowBegin - r; v < job.rowBegin + r; ++v) load(v);
    for (int y = job.rowBegin; y < job.rowEnd; ++y) {
      load(y + r);
      for (int d = -r; d <= r; ++d) rows[d + r] = slot(y + d);
      float* column = centre + from;
      int x = 0;
      for (; x + 2 * N <= span; x += 2 * N) ColumnSum2<N>(rows, x, k, r, column + x);
      for (; x + N <= span; x += N) simd::Store(column + x, ColumnSum<N>(rows, x, k, r));
      for (; x < span; ++x) simd::Store(column + x, ColumnSum<1>(rows, x, k, r));
      if (from == 0) std::fill(line, centre, centre[0]);
      if (to == w) std::fill(centre + w, centre + w + r, centre[w - 1]);

      Out* out = destination + static_cast<std::ptrdiff_t>(y) * w;
      x = stripBegin;
      for (; x + N <= stripEnd; x += N) StoreOut<N>(out + x, RowSum<N>(centre + x, k, r));
      for (; x < stripEnd; ++x) StoreOut<1>(out + x, RowSum<1>(centre + x, k, r));
    }
  }
}

template <int N>
ULVANE_INLINE void Dispatch(const SymmetricFilterJob& job, const float** rows, float* line, float* ring) {
  if (job.sourceIsFloat) {
    if (job.destinationIsFloat) {
      FilterRows<N, float, float>(job, rows, line, ring);
    } else {
      FilterRows<N, float, std::uint16_t>(job, rows, line, ring);
    }
  } else {
    if (job.destinationIsFloat) {
      FilterRows<N, std::uint16_t, float>(job, rows, line, ring);
    } else {
      FilterRows<N, std::uint16_t, std::uint16_t>(job, rows, line, ring);
    }
  }
}

__attribute__((noinline)) void RunScalar(const SymmetricFilterJob& job, const float** rows, float* line, float* ring) {
  Dispatch<1>(job, rows, line, ring);
}
__attribute__((noinline)) void RunSse2(const SymmetricFilterJob& job, const float** rows, float* line, float* ring) {
  Dispatch<4>(job, rows, line, ring);
}
__attribute__((noinline)) ULVANE_TARGET_AVX2 void RunAvx2(const SymmetricFilterJob& job,
                                                          const float** rows, float* line, float* ring) {
  Dispatch<8>(job, rows, line, ring);
}
__attribute__((noinline)) ULVANE_TARGET_AVX512 void RunAvx512(const SymmetricFilterJob& job,
                                                              const float** rows, float* line, float* ring) {
  Dispatch<16>(job, rows, line, ring);
}

}  // namespace

bool RunSymmetricFilter(const SymmetricFilterJob& job, VectorPath path) {
  if (job.rowBegin >= job.rowEnd) return true;
  const std::size_t taps = 2 * static_cast<std::size_t>(job.radius) + 1;
  const std::size_t span =
      std::min<std::size_t>(job.width, static_cast<std::size_t>(StripWidth(job.radius)) + 2 * job.radius);
  std::vector<const float*> rows;
  std::vector<float> line, ring;
  try {
    rows.resize(taps);
    line.resize(static_cast<std::size_t>(job.width) + 2 * static_cast<std::size_t>(job.radius) + 16);
    ring.resize(taps * span);
  } catch (const std::bad_alloc&) {
    return false;
  }
  switch (path) {
    case VectorPath::kScalar: RunScalar(job, rows.data(), line.data(), ring.data()); break;
    case VectorPath::kSse2: RunSse2(job, rows.data(), line.data(), ring.data()); break;
    case VectorPath::kAvx2: RunAvx2(job, rows.data(), line.data(), ring.data()); break;
    case VectorPath::kAvx512: RunAvx512(job, rows.data(), line.data(), ring.data()); break;
  }
  return true;
}

}  // namespace ulvane::detail
