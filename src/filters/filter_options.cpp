#include "filters/filter_options.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace ulvane {
namespace {

std::atomic<int> forcedPath{-1};
std::atomic<int> forcedThreads{0};

}  // namespace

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

VectorPath ActiveVectorPath() {
  const int forced = forcedPath.load(std::memory_order_relaxed);
  if (forced < 0) return BestVectorPath();
  return static_cast<VectorPath>(std::min(forced, static_cast<int>(BestVectorPath())));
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

int FilterThreadCount() {
  const int forced = forcedThreads.load(std::memory_order_relaxed);
  if (forced > 0) return forced;
  static const int automatic =
      static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 2u));
  return automatic;
}

ScopedFilterOptions::ScopedFilterOptions(VectorPath path, int threads)
    : previousPath_(forcedPath.exchange(static_cast<int>(path))),
      previousThreads_(forcedThreads.exchange(std::max(threads, 1))) {}

ScopedFilterOptions::~ScopedFilterOptions() {
  forcedPath.store(previousPath_);
  forcedThreads.store(previousThreads_);
}

}  // namespace ulvane
