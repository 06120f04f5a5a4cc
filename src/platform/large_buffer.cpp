/*
 * Sizes and aligns large allocations for 2 MB pages and passes on the huge-page advice; smaller
 * blocks get 64-byte alignment.
 */
#include "platform/large_buffer.h"

#include <cstdint>

#include "platform/memory.h"

namespace ulvane {

void* AllocateLarge(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  if (bytes >= kHuge / 2) {
    const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    void* p = platform::AlignedAllocate(kHuge, rounded);
    if (p != nullptr) platform::AdviseHugePages(p, rounded);
    return p;
  }
  return platform::AlignedAllocate(64, (bytes + 63) / 64 * 64);
}

void AdviseHugePages(void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (data == nullptr || bytes < 2 * kHuge) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // The start rounds up and the end down, so memory outside the buffer is never advised: 4 MB
  // beginning at 1 MB covers only 2 to 4 MB.
  const std::uintptr_t first = (begin + kHuge - 1) / kHuge * kHuge;
  const std::uintptr_t last = (begin + bytes) / kHuge * kHuge;
  if (last > first) platform::AdviseHugePages(reinterpret_cast<void*>(first), last - first);
}

}  // namespace ulvane
