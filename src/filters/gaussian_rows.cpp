#include "filters/gaussian_rows.h"

#include <algorithm>
#include <new>
#include <vector>

#include "filters/vector_types.h"

#pragma GCC diagnostic ignored "-Wpsabi"

namespace ulvane::detail {
namespace {

using simd::Lanes;

// The kernel is handed to the loops with every weight repeated kLanes times, so a vector of
// weights is a plain load.
constexpr int kLanes = 16;
using simd::LoadF32;

// Column pass for N samples from column x on.
template <int N, class In>
ULVANE_INLINE typename Lanes<N>::F32 ColumnSum(const In* const* rows, int x, const float* k, int r) {
  auto sum = LoadF32<N>(k) * LoadF32<N>(rows[r] + x);
  for (int d = 1; d <= r; ++d) {
    sum = sum + LoadF32<N>(k + d * kLanes) * (LoadF32<N>(rows[r - d] + x) + LoadF32<N>(rows[r + d] + x));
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

// M column vectors at once: the same per-lane order, M independent chains to hide the
// latency of the additions.
template <int N, int M, class In>
ULVANE_INLINE void ColumnSumM(const In* const* rows, int x, const float* k, int r, float* out) {
  typename Lanes<N>::F32 acc[M];
  for (int m = 0; m < M; ++m) acc[m] = LoadF32<N>(k) * LoadF32<N>(rows[r] + x + m * N);
  for (int d = 1; d <= r; ++d) {
    const auto kd = LoadF32<N>(k + d * kLanes);
    const In* up = rows[r - d] + x;
    const In* down = rows[r + d] + x;
    for (int m = 0; m < M; ++m) acc[m] = acc[m] + kd * (LoadF32<N>(up + m * N) + LoadF32<N>(down + m * N));
  }
  for (int m = 0; m < M; ++m) simd::Store(out + m * N, acc[m]);
}

// M row-pass vectors at once.
template <int N, int M, class Out>
ULVANE_INLINE void RowSumM(const float* centre, const float* k, int r, Out* out) {
  typename Lanes<N>::F32 acc[M];
  for (int m = 0; m < M; ++m) acc[m] = LoadF32<N>(k) * LoadF32<N>(centre + m * N);
  for (int d = 1; d <= r; ++d) {
    const auto kd = LoadF32<N>(k + d * kLanes);
    for (int m = 0; m < M; ++m)
      acc[m] = acc[m] + kd * (LoadF32<N>(centre + m * N - d) + LoadF32<N>(centre + m * N + d));
  }
  for (int m = 0; m < M; ++m) StoreOut<N>(out + m * N, acc[m]);
}

// Row pass for N samples; `centre` points at the intermediate sample of the first output.
template <int N>
ULVANE_INLINE typename Lanes<N>::F32 RowSum(const float* centre, const float* k, int r) {
  auto sum = LoadF32<N>(k) * LoadF32<N>(centre);
  for (int d = 1; d <= r; ++d) {
    sum = sum + LoadF32<N>(k + d * kLanes) * (LoadF32<N>(centre - d) + LoadF32<N>(centre + d));
  }
  return sum;
}


// Columns are handled in strips so that the 2R + 1 rows a strip needs stay in the
// second-level cache while all rows of the strip are produced. Each strip's column pass also
// covers R columns on either side (or the replicated image edge), so the row pass sees exactly
// the intermediate row it would see without strips. Source rows are converted to float once
// per strip into a ring of 2R + 1 rows, so the column pass reads floats.
// The ring of 2R + 1 rows is kept to about half of a 1 MB second-level cache, so that it
// stays there beside the intermediate line and the rows read and written.
inline int StripWidth(int r) {
  constexpr long kRingBytes = 512 * 1024;
  const long taps = 2L * r + 1;
  const long span = kRingBytes / (taps * static_cast<long>(sizeof(float)));
  return static_cast<int>(std::clamp(span - 2L * r, 256L, 2048L));
}

template <int N, class In>
ULVANE_INLINE void ConvertSpan(const In* in, float* out, int count) {
  int x = 0;
  for (; x + N <= count; x += N) simd::Store(out + x, LoadF32<N>(in + x));
  if (x < count && count >= N) {
    simd::Store(out + count - N, LoadF32<N>(in + count - N));  // overlap the last vector
    return;
  }
  for (; x < count; ++x) simd::Store(out + x, LoadF32<1>(in + x));
}

template <int N, class In, class Out>
ULVANE_INLINE void FilterRows(const SymmetricFilterJob& job, const float** rows, float* line, float* ring,
                              const float* weights) {
  const In* source = static_cast<const In*>(job.source);
  Out* destination = static_cast<Out*>(job.destination);
  const int w = job.width, h = job.height, r = job.radius, taps = 2 * r + 1;
  const float* k = weights;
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
      for (; x + 4 * N <= span; x += 4 * N) ColumnSumM<N, 4>(rows, x, k, r, column + x);
      for (; x + N <= span; x += N) simd::Store(column + x, ColumnSum<N>(rows, x, k, r));
      // The last few columns: one more vector ending at the last column (each lane is computed
      // on its own, so recomputing some gives the same values), or single lanes when narrow.
      if (x < span && span >= N) {
        simd::Store(column + span - N, ColumnSum<N>(rows, span - N, k, r));
      } else {
        for (; x < span; ++x) simd::Store(column + x, ColumnSum<1>(rows, x, k, r));
      }
      if (from == 0) std::fill(line, centre, centre[0]);
      if (to == w) std::fill(centre + w, centre + w + r, centre[w - 1]);

      Out* out = destination + static_cast<std::ptrdiff_t>(y) * w;
      x = stripBegin;
      for (; x + 4 * N <= stripEnd; x += 4 * N) RowSumM<N, 4>(centre + x, k, r, out + x);
      for (; x + N <= stripEnd; x += N) StoreOut<N>(out + x, RowSum<N>(centre + x, k, r));
      if (x < stripEnd && stripEnd - stripBegin >= N) {
        StoreOut<N>(out + stripEnd - N, RowSum<N>(centre + stripEnd - N, k, r));
      } else {
        for (; x < stripEnd; ++x) StoreOut<1>(out + x, RowSum<1>(centre + x, k, r));
      }
    }
  }
}

template <int N>
ULVANE_INLINE void Dispatch(const SymmetricFilterJob& job, const float** rows, float* line, float* ring,
                            const float* weights) {
  if (job.sourceIsFloat) {
    if (job.destinationIsFloat) {
      FilterRows<N, float, float>(job, rows, line, ring, weights);
    } else {
      FilterRows<N, float, std::uint16_t>(job, rows, line, ring, weights);
    }
  } else {
    if (job.destinationIsFloat) {
      FilterRows<N, std::uint16_t, float>(job, rows, line, ring, weights);
    } else {
      FilterRows<N, std::uint16_t, std::uint16_t>(job, rows, line, ring, weights);
    }
  }
}

__attribute__((noinline)) void RunScalar(const SymmetricFilterJob& job, const float** rows, float* line, float* ring, const float* weights) {
  Dispatch<1>(job, rows, line, ring, weights);
}
__attribute__((noinline)) void RunSse2(const SymmetricFilterJob& job, const float** rows, float* line, float* ring, const float* weights) {
  Dispatch<4>(job, rows, line, ring, weights);
}
__attribute__((noinline)) ULVANE_TARGET_AVX2 void RunAvx2(const SymmetricFilterJob& job,
                                                          const float** rows, float* line, float* ring, const float* weights) {
  Dispatch<8>(job, rows, line, ring, weights);
}
__attribute__((noinline)) ULVANE_TARGET_AVX512 void RunAvx512(const SymmetricFilterJob& job,
                                                              const float** rows, float* line, float* ring, const float* weights) {
  Dispatch<16>(job, rows, line, ring, weights);
}

}  // namespace

bool RunSymmetricFilter(const SymmetricFilterJob& job, VectorPath path) {
  if (job.rowBegin >= job.rowEnd) return true;
  const std::size_t taps = 2 * static_cast<std::size_t>(job.radius) + 1;
  const std::size_t span =
      std::min<std::size_t>(job.width, static_cast<std::size_t>(StripWidth(job.radius)) + 2 * job.radius);
  std::vector<const float*> rows;
  std::vector<float> line, ring, weights;
  try {
    rows.resize(taps);
    weights.resize((static_cast<std::size_t>(job.radius) + 1) * kLanes);
    line.resize(static_cast<std::size_t>(job.width) + 2 * static_cast<std::size_t>(job.radius) + 16);
    ring.resize(taps * span);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = job.halfKernel[i / kLanes];
  switch (path) {
    case VectorPath::kScalar: RunScalar(job, rows.data(), line.data(), ring.data(), weights.data()); break;
    case VectorPath::kSse2: RunSse2(job, rows.data(), line.data(), ring.data(), weights.data()); break;
    case VectorPath::kAvx2: RunAvx2(job, rows.data(), line.data(), ring.data(), weights.data()); break;
    case VectorPath::kAvx512: RunAvx512(job, rows.data(), line.data(), ring.data(), weights.data()); break;
  }
  return true;
}

}  // namespace ulvane::detail
