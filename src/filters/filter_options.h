// Run-time choices of the filters that never change their results: the vector instruction set
// and the number of threads a whole-image filter may use. Every vector path computes the same
// operations in the same order as the scalar path, so all give bit-identical images; tests and
// benchmarks force a path or a thread count to compare them.
#pragma once

#include <vector>

namespace ulvane {

enum class VectorPath : int { kScalar = 0, kSse2 = 1, kAvx2 = 2, kAvx512 = 3 };

// The widest path this processor supports.
VectorPath BestVectorPath();
// The paths this processor supports, narrowest first.
std::vector<VectorPath> SupportedVectorPaths();
// The path the filters use now: the forced one, or the best.
VectorPath ActiveVectorPath();
const char* VectorPathName(VectorPath path);

// Threads a whole-image filter may use internally (the single-buffer Gaussian): by default
// min(2, hardware threads).
int FilterThreadCount();

// For tests and benchmarks: forces a vector path (limited to what the processor supports) and
// an internal thread count for the life of the object.
class ScopedFilterOptions {
 public:
  ScopedFilterOptions(VectorPath path, int threads);
  ~ScopedFilterOptions();
  ScopedFilterOptions(const ScopedFilterOptions&) = delete;
  ScopedFilterOptions& operator=(const ScopedFilterOptions&) = delete;

 private:
  int previousPath_;
  int previousThreads_;
};

}  // namespace ulvane
