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
ULVANE_INLINE typename Lanes<N>::F32 ColumnSum(const In* const* rows, int x, const float* k,
                                               int r) {
  auto sum = LoadF32<N>(k) * LoadF32<N>(rows[r] + x);
  for (int d = 1; d <= r; ++d) {
    sum = sum +
          LoadF32<N>(k + d * kLanes) * (LoadF32<N>(rows[r - d] + x) + LoadF32<N>(rows[r + d] + x));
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
    for (int m = 0; m < M; ++m)
      acc[m] = acc[m] + kd * (LoadF32<N>(up + m * N) + LoadF32<N>(down + m * N));
  }
  for (int m = 0; m < M; ++m) simd::Store(out + m * N, acc[m]);
}

// The same for two consecutive output rows y and y + 1 at once, from the 2R + 2 rows
// rows2[0..2R+1] (virtual rows y - R .. y + R + 1). Each row is loaded once and serves both:
// what step d loads below row y + 1 is row y's partner at step d + 1, and what it loads above
// row y is row y + 1's partner at step d + 1. Each output keeps the order of ColumnSumM.
template <int N, int M>
ULVANE_INLINE void ColumnSumPairM(const float* const* rows2, int x, const float* k, int r,
                                  float* out0, float* out1) {
  using F = typename Lanes<N>::F32;
  F acc0[M], acc1[M], nearUp[M], nearDown[M];
  const auto k0 = LoadF32<N>(k);
  for (int m = 0; m < M; ++m) {
    nearUp[m] = LoadF32<N>(rows2[r] + x + m * N);        // row y: row y + 1's partner at d = 1
    nearDown[m] = LoadF32<N>(rows2[r + 1] + x + m * N);  // row y + 1: row y's partner at d = 1
    acc0[m] = k0 * nearUp[m];
    acc1[m] = k0 * nearDown[m];
  }
  for (int d = 1; d <= r; ++d) {
    const auto kd = LoadF32<N>(k + d * kLanes);
    const float* up = rows2[r - d] + x;        // row y - d
    const float* down = rows2[r + 1 + d] + x;  // row y + 1 + d
    for (int m = 0; m < M; ++m) {
      const F above = LoadF32<N>(up + m * N), below = LoadF32<N>(down + m * N);
      acc0[m] = acc0[m] + kd * (above + nearDown[m]);  // rows y - d and y + d
      acc1[m] = acc1[m] + kd * (nearUp[m] + below);    // rows y + 1 - d and y + 1 + d
      nearUp[m] = above;
      nearDown[m] = below;
    }
  }
  for (int m = 0; m < M; ++m) {
    simd::Store(out0 + m * N, acc0[m]);
    simd::Store(out1 + m * N, acc1[m]);
  }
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

// Columns are handled in strips so that the 2R + 2 rows a strip needs stay in the
// second-level cache while all rows of the strip are produced. Each strip's column pass also
// covers R columns on either side (or the replicated image edge), so the row pass sees exactly
// the intermediate row it would see without strips. Source rows are converted to float once
// per strip into a ring of 2R + 2 rows, so the column pass reads floats.
// Samples of one intermediate line: the row, r spare samples each side, and slack.
inline std::size_t LineLength(int width, int r) {
  return static_cast<std::size_t>(width) + 2 * static_cast<std::size_t>(r) + 16;
}

// The ring of 2R + 2 rows is kept to about half of a 1 MB second-level cache, so that it
// stays there beside the intermediate lines and the rows read and written.
inline int StripWidth(int r) {
  constexpr long kRingBytes = 512 * 1024;
  const long ringRows = 2L * r + 2;
  const long span = kRingBytes / (ringRows * static_cast<long>(sizeof(float)));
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

// Source row v (rows outside the image repeat its edge rows), columns from .. from+span-1, as
// floats into a ring slot.
template <int N, class In>
ULVANE_INLINE void LoadRingRow(const In* source, int w, int h, int v, int from, int span,
                               float* slot) {
  ConvertSpan<N>(source + static_cast<std::ptrdiff_t>(std::clamp(v, 0, h - 1)) * w + from, slot,
                 span);
}

// The row pass of one intermediate line (centre[x] = sample x) into the strip's part of an
// output row; the line's spare samples repeat the image edges where the strip reaches them.
template <int N, class Out>
ULVANE_INLINE void RowPassOfLine(float* centre, const float* k, int r, bool leftEdge,
                                 bool rightEdge, int w, int stripBegin, int stripEnd, Out* out) {
  if (leftEdge) std::fill(centre - r, centre, centre[0]);
  if (rightEdge) std::fill(centre + w, centre + w + r, centre[w - 1]);
  int x = stripBegin;
  for (; x + 4 * N <= stripEnd; x += 4 * N) RowSumM<N, 4>(centre + x, k, r, out + x);
  for (; x + N <= stripEnd; x += N) StoreOut<N>(out + x, RowSum<N>(centre + x, k, r));
  if (x < stripEnd && stripEnd - stripBegin >= N) {
    StoreOut<N>(out + stripEnd - N, RowSum<N>(centre + stripEnd - N, k, r));
  } else {
    for (; x < stripEnd; ++x) StoreOut<1>(out + x, RowSum<1>(centre + x, k, r));
  }
}

template <int N, class In, class Out>
ULVANE_INLINE void FilterRows(const SymmetricFilterJob& job, const float** rows, float* line,
                              float* ring, const float* weights) {
  const In* source = static_cast<const In*>(job.source);
  Out* destination = static_cast<Out*>(job.destination);
  const int w = job.width, h = job.height, r = job.radius, taps = 2 * r + 1, slots = taps + 1;
  const float* k = weights;
  // Two intermediate lines (output rows y and y + 1); sample x lives at centre[x], with r spare
  // samples on each side.
  float* centres[2] = {line + r, line + LineLength(w, r) + r};
  const int strip = StripWidth(r);
  constexpr int kPairVectors = N == 16 ? 4 : 2;  // what the registers hold without spilling
  for (int stripBegin = 0; stripBegin < w; stripBegin += strip) {
    const int stripEnd = std::min(w, stripBegin + strip);
    const int from = std::max(0, stripBegin - r), to = std::min(w, stripEnd + r), span = to - from;
    // Ring slot of virtual row v (rows above and below the image repeat the edge rows).
    auto slot = [&](int v) {
      return ring + static_cast<std::ptrdiff_t>(((v % slots) + slots) % slots) * span;
    };
    // The vector code is called directly, never from a lambda: a lambda would not take on this
    // instantiation's vector target and would run its vectors emulated.
    for (int v = job.rowBegin - r; v < job.rowBegin + r; ++v)
      LoadRingRow<N>(source, w, h, v, from, span, slot(v));
    int y = job.rowBegin;
    // Two output rows at a time: the column pass loads each ring row once for both.
    for (; y + 1 < job.rowEnd; y += 2) {
      LoadRingRow<N>(source, w, h, y + r, from, span, slot(y + r));
      LoadRingRow<N>(source, w, h, y + r + 1, from, span, slot(y + r + 1));
      for (int i = 0; i < taps + 1; ++i) rows[i] = slot(y - r + i);
      float* column0 = centres[0] + from;
      float* column1 = centres[1] + from;
      int x = 0;
      for (; x + kPairVectors * N <= span; x += kPairVectors * N) {
        ColumnSumPairM<N, kPairVectors>(rows, x, k, r, column0 + x, column1 + x);
      }
      for (; x + N <= span; x += N) ColumnSumPairM<N, 1>(rows, x, k, r, column0 + x, column1 + x);
      // The last few columns as in the single-row pass below.
      if (x < span && span >= N) {
        ColumnSumPairM<N, 1>(rows, span - N, k, r, column0 + span - N, column1 + span - N);
      } else {
        for (; x < span; ++x) ColumnSumPairM<1, 1>(rows, x, k, r, column0 + x, column1 + x);
      }
      RowPassOfLine<N>(centres[0], k, r, from == 0, to == w, w, stripBegin, stripEnd,
                       destination + std::ptrdiff_t{y} * w);
      RowPassOfLine<N>(centres[1], k, r, from == 0, to == w, w, stripBegin, stripEnd,
                       destination + std::ptrdiff_t{y + 1} * w);
    }
    if (y < job.rowEnd) {
      LoadRingRow<N>(source, w, h, y + r, from, span, slot(y + r));
      for (int d = -r; d <= r; ++d) rows[d + r] = slot(y + d);
      float* column = centres[0] + from;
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
      RowPassOfLine<N>(centres[0], k, r, from == 0, to == w, w, stripBegin, stripEnd,
                       destination + std::ptrdiff_t{y} * w);
    }
  }
}

template <int N>
ULVANE_INLINE void Dispatch(const SymmetricFilterJob& job, const float** rows, float* line,
                            float* ring, const float* weights) {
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

__attribute__((noinline)) void RunScalar(const SymmetricFilterJob& job, const float** rows,
                                         float* line, float* ring, const float* weights) {
  Dispatch<1>(job, rows, line, ring, weights);
}
__attribute__((noinline)) void RunSse2(const SymmetricFilterJob& job, const float** rows,
                                       float* line, float* ring, const float* weights) {
  Dispatch<4>(job, rows, line, ring, weights);
}
__attribute__((noinline)) ULVANE_TARGET_AVX2 void RunAvx2(const SymmetricFilterJob& job,
                                                          const float** rows, float* line,
                                                          float* ring, const float* weights) {
  Dispatch<8>(job, rows, line, ring, weights);
}
__attribute__((noinline)) ULVANE_TARGET_AVX512 void RunAvx512(const SymmetricFilterJob& job,
                                                              const float** rows, float* line,
                                                              float* ring, const float* weights) {
  Dispatch<16>(job, rows, line, ring, weights);
}

}  // namespace

bool RunSymmetricFilter(const SymmetricFilterJob& job, VectorPath path) {
  if (job.rowBegin >= job.rowEnd) return true;
  const std::size_t taps = 2 * static_cast<std::size_t>(job.radius) + 1;
  const std::size_t span = std::min<std::size_t>(
      job.width, static_cast<std::size_t>(StripWidth(job.radius)) + 2 * job.radius);
  std::vector<const float*> rows;
  std::vector<float> line, ring, weights;
  try {
    rows.resize(taps + 1);
    weights.resize((static_cast<std::size_t>(job.radius) + 1) * kLanes);
    line.resize(2 * LineLength(job.width, job.radius));
    ring.resize((taps + 1) * span);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = job.halfKernel[i / kLanes];
  switch (path) {
    case VectorPath::kScalar:
      RunScalar(job, rows.data(), line.data(), ring.data(), weights.data());
      break;
    case VectorPath::kSse2:
      RunSse2(job, rows.data(), line.data(), ring.data(), weights.data());
      break;
    case VectorPath::kAvx2:
      RunAvx2(job, rows.data(), line.data(), ring.data(), weights.data());
      break;
    case VectorPath::kAvx512:
      RunAvx512(job, rows.data(), line.data(), ring.data(), weights.data());
      break;
  }
  return true;
}

}  // namespace ulvane::detail
