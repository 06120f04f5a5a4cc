/*
 * Picks the vector instruction set the filters run with. The processor is probed once, on the
 * first call of BestVectorPath, and both the list of usable paths and FilterOptions::Path take
 * that answer as their upper bound, relying on enumerators that run upward from 0 without gaps.
 */
#include "filters/filter_options.h"

#include <algorithm>

namespace ulvane {

VectorPath BestVectorPath() {
  static const VectorPath best = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl")) {
      return VectorPath::kAvx512;
    }
    if (__builtin_cpu_supports("avx2")) return VectorPath::kAvx2;
    return VectorPath::kSse2;  // part of every x86-64 processor
  }();
  return best;
}

std::vector<VectorPath> SupportedVectorPaths() {
  std::vector<VectorPath> paths;
  for (int p = 0; p <= static_cast<int>(BestVectorPath()); ++p)
    paths.push_back(static_cast<VectorPath>(p));
  return paths;
}

// A request for kAvx512 (3) where kAvx2 (2) is best gives kAvx2.
VectorPath FilterOptions::Path() const {
  return static_cast<VectorPath>(
      std::clamp(static_cast<int>(path), 0, static_cast<int>(BestVectorPath())));
}

const char* VectorPathName(VectorPath path) {
  switch (path) {
    case VectorPath::kScalar:
      return "scalar";
    case VectorPath::kSse2:
      return "sse2";
    case VectorPath::kAvx2:
      return "avx2";
    case VectorPath::kAvx512:
      return "avx512";
  }
  return "unknown";
}

}  // namespace ulvane
