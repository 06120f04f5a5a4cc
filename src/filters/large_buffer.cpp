#include "filters/large_buffer.h"

#include <sys/mman.h>

namespace ulvane {

void* AllocateLarge(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  if (bytes >= kHuge / 2) {
    const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    void* p = std::aligned_alloc(kHuge, rounded);
    if (p != nullptr) ::madvise(p, rounded, MADV_HUGEPAGE);  // advice only: failure is harmless
    return p;
  }
  return std::aligned_alloc(64, (bytes + 63) / 64 * 64);
}

}  // namespace ulvane
