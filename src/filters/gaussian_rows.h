// The separable symmetric filter's inner loops (private to the Gaussian).
//
// Every output sample is formed in float, column pass first, with this summation order,
// identical in every vector path and in every tile:
//   column:  c = k[0] * s(y, x);  for d = 1..R:  c = c + k[d] * (s(y - d, x) + s(y + d, x))
//   row:     o = k[0] * c(y, x);  for d = 1..R:  o = o + k[d] * (c(y, x - d) + c(y, x + d))
// where k[d] is the kernel at offset d (the kernel is symmetric) and coordinates outside the
// image are replaced by the nearest edge sample. Without fused multiply-add every operation
// rounds the same way on every instruction set.
#pragma once

#include <cstdint>

#include "filters/filter_options.h"

namespace ulvane::detail {

struct SymmetricFilterJob {
  const void* source = nullptr;     // width x height, gap-free
  bool sourceIsFloat = false;       // float, or unsigned 16-bit
  void* destination = nullptr;      // width x height, gap-free, distinct from source
  bool destinationIsFloat = false;  // float, or unsigned 16-bit rounded half up and limited
  int width = 0;
  int height = 0;
  const float* halfKernel = nullptr;  // k[0..radius]: centre first
  int radius = 0;
  int rowBegin = 0;  // output rows rowBegin .. rowEnd - 1
  int rowEnd = 0;
};

// Runs the job on the given vector path. Returns false only when its row buffers cannot be
// allocated.
bool RunSymmetricFilter(const SymmetricFilterJob& job, VectorPath path);

}  // namespace ulvane::detail
