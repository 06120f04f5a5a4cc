/*
 * Serves large requests with aligned memory in whole 2 MB pages and smaller ones in whole 64-byte
 * units.
 */
#include "filters/large_buffer.h"

#include "platform/memory.h"

namespace ulvane {

void* AllocateLarge(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  if (bytes >= kHuge / 2) {
    // 3 MB becomes 4 MB here.
    const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    void* p = platform::AlignedAllocate(kHuge, rounded);
    if (p != nullptr) platform::AdviseHugePages(p, rounded);
    return p;
  }
  return platform::AlignedAllocate(64, (bytes + 63) / 64 * 64);
}

}  // namespace ulvane
