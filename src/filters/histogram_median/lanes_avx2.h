// The AVX2 backend of the histogram median's count arithmetic: the SSE2 functions, and the
// followed group's steps (FollowGroup) in 256-bit registers, which keep the whole fine group,
// the coarse level and the middle group in registers from one column to the next. Chosen at run
// time where the processor has AVX2; its results are those of the scalar and SSE2 backends.
#pragma once

#include <cstdint>

#include "filters/histogram_median/lanes_sse2.h"

#if ULVANE_HAVE_SSE2_LANES && (defined(__x86_64__) || defined(__i386__))
#define ULVANE_HAVE_AVX2_LANES 1
#else
#define ULVANE_HAVE_AVX2_LANES 0
#endif

#if ULVANE_HAVE_AVX2_LANES
namespace ulvane::histogram_lanes {

struct Avx2Lanes : Sse2Lanes {
  static constexpr const char* kName = "avx2";
  // As FollowGroupSteps; out of line, compiled for AVX2 (the caller checks the processor).
  static int FollowGroup(FollowedGroup& group, int x, int end, std::uint16_t* out);
};

}  // namespace ulvane::histogram_lanes
#endif
