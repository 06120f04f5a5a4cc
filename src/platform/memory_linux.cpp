/*
 * Serves aligned blocks from the C heap and zeroed pages from anonymous private mappings, so each
 * kind has its own release call.
 */
#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdlib>

namespace ulvane::platform {

void* SystemAlignedAllocate(std::size_t alignment, std::size_t bytes) {
  return std::aligned_alloc(alignment, bytes);
}

void SystemAlignedFree(void* memory) { std::free(memory); }

void* AllocateZeroedPages(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure as MAP_FAILED, which is not null, so it is turned into the null that
  // ZeroedPages tests for.
  return memory == MAP_FAILED ? nullptr : memory;
}

void FreeZeroedPages(void* memory, std::size_t bytes) {
  if (memory != nullptr) ::munmap(memory, bytes);
}

void AdviseHugePages(void* memory, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  ::madvise(memory, bytes, MADV_HUGEPAGE);  // advice only: failure is harmless
#else
  (void)memory;
  (void)bytes;
#endif
}

std::uint16_t* HandOverToHost(std::uint16_t* image, std::size_t) { return image; }

}  // namespace ulvane::platform
