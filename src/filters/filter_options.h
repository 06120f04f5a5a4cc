// The run-time choices of a filter that never change its result: the vector instruction set
// and the number of worker threads. Every vector path computes the same operations in the same
// order as the scalar path, and every split over threads writes each output sample once from
// the same inputs, so all choices give bit-identical images. The choice is carried down as one
// struct: the pipeline passes the defaults, tests and benchmarks pick a path or a thread count.
#pragma once

#include <vector>

namespace ulvane {

enum class VectorPath : int { kScalar = 0, kSse2 = 1, kAvx2 = 2, kAvx512 = 3 };

// The widest path this processor supports.
VectorPath BestVectorPath();
// The paths this processor supports, narrowest first.
std::vector<VectorPath> SupportedVectorPaths();
const char* VectorPathName(VectorPath path);

struct FilterOptions {
  // Limited to what the processor supports (see Path()).
  VectorPath path = BestVectorPath();
  // 0: as many workers as pay off for the image, up to platform::WorkerCount(); n > 0: n.
  int threads = 0;

  // The path to run: the requested one, or the best supported if it asks for more.
  VectorPath Path() const;
};

}  // namespace ulvane
