// Fixed-width vector types (GCC vector extensions) for the filters' vector paths. One kernel
// template is written once over the lane count N and instantiated for N = 1 (the scalar path),
// 4 (SSE2), 8 (AVX2) and 16 (AVX-512) inside functions compiled for that instruction set, so
// all paths run the same operations in the same order and give the same bits.
#pragma once

#pragma GCC diagnostic ignored "-Wpsabi"

#include <cstdint>
#include <cstring>

#define ULVANE_INLINE inline __attribute__((always_inline))
#define ULVANE_TARGET_AVX2 __attribute__((target("avx2,popcnt")))
#define ULVANE_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx2,popcnt")))

namespace ulvane::simd {

template <int N>
struct Lanes {
  // typedef, not using: GCC drops the attribute on a dependent alias declaration.
  typedef float F32 __attribute__((vector_size(4 * N)));
  typedef std::int32_t I32 __attribute__((vector_size(4 * N)));
  typedef std::uint16_t U16 __attribute__((vector_size(2 * N)));
  typedef std::int16_t S16 __attribute__((vector_size(2 * N)));
};

template <class V, class T>
ULVANE_INLINE V Load(const T* p) {
  V v;
  std::memcpy(&v, p, sizeof(V));
  return v;
}

template <class V, class T>
ULVANE_INLINE void Store(T* p, V v) {
  std::memcpy(p, &v, sizeof(V));
}

template <int N>
ULVANE_INLINE typename Lanes<N>::F32 LoadF32(const std::uint16_t* p) {
  return __builtin_convertvector(Load<typename Lanes<N>::U16>(p), typename Lanes<N>::F32);
}

template <int N>
ULVANE_INLINE typename Lanes<N>::F32 LoadF32(const float* p) {
  return Load<typename Lanes<N>::F32>(p);
}

// Every lane = value (outside hot loops: inside them, load pre-repeated values instead).
template <int N>
ULVANE_INLINE typename Lanes<N>::F32 Broadcast(float value) {
  float lanes[N];
  for (int i = 0; i < N; ++i) lanes[i] = value;
  return Load<typename Lanes<N>::F32>(lanes);
}

// float -> unsigned 16-bit as trunc(double(v) + 0.5) limited to 0..65535 (NaN gives 0),
// computed in float: for v >= 0, v - trunc(v) is exact, so comparing it with 0.5 decides the
// rounding exactly as the double sum would.
template <int N>
ULVANE_INLINE typename Lanes<N>::U16 RoundToU16(typename Lanes<N>::F32 v) {
  using F = typename Lanes<N>::F32;
  using I = typename Lanes<N>::I32;
  const F zero = Broadcast<N>(0.0f), top = Broadcast<N>(65535.0f);
  v = v >= zero ? v : zero;  // also maps NaN to 0
  v = v > top ? top : v;
  const I whole = __builtin_convertvector(v, I);
  const F fraction = v - __builtin_convertvector(whole, F);
  const I up = fraction >= Broadcast<N>(0.5f);  // -1 where the fraction rounds up
  return __builtin_convertvector(whole - up, typename Lanes<N>::U16);
}

// The same rounding for one float, in plain scalar code.
ULVANE_INLINE std::uint16_t RoundToU16(float v) {
  v = v >= 0.0f ? v : 0.0f;
  v = v > 65535.0f ? 65535.0f : v;
  const auto whole = static_cast<std::int32_t>(v);
  return static_cast<std::uint16_t>(whole + (v - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}

}  // namespace ulvane::simd
