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
  // A fine group's 32 bytes a column in one register: the rebuilds and the moves across that
  // catch window groups up.
  static void AddColumnsU8(std::uint16_t* window, const std::uint8_t* groups, int columns,
                           int chunk);
  static void MoveRunU8(std::uint16_t* window, const std::uint8_t* leaving,
                        const std::uint8_t* entering, int columns, int chunk);
};

}  // namespace ulvane::histogram_lanes
#endif
