/*
 * Pairs the C runtime's aligned heap with VirtualAlloc pages, and moves result images onto the
 * process heap for the host.
 */
#include "platform/memory.h"

#include <malloc.h>
#include <windows.h>

#include <cstring>

namespace ulvane::platform {

void* SystemAlignedAllocate(std::size_t alignment, std::size_t bytes) {
  return ::_aligned_malloc(bytes, alignment);
}

void SystemAlignedFree(void* memory) { ::_aligned_free(memory); }

void* AllocateZeroedPages(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void FreeZeroedPages(void* memory, std::size_t) {
  // MEM_RELEASE requires a size of 0 and frees the whole reservation, so the byte count is
  // ignored.
  if (memory != nullptr) ::VirtualFree(memory, 0, MEM_RELEASE);
}

void AdviseHugePages(void*, std::size_t) {
  // Large pages need a privilege that ordinary users lack; the filters run without them.
}

std::uint16_t* HandOverToHost(std::uint16_t* image, std::size_t samples) {
  if (image == nullptr) return nullptr;
  const std::size_t bytes = samples * sizeof(std::uint16_t);
  auto* copy =
      static_cast<std::uint16_t*>(::HeapAlloc(::GetProcessHeap(), 0, bytes == 0 ? 1 : bytes));
  if (copy != nullptr) std::memcpy(copy, image, bytes);
  // Runs even when the copy failed; AlignedFree lets an active scope keep the block for reuse.
  AlignedFree(image);
  return copy;
}

}  // namespace ulvane::platform
