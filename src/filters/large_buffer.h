// Memory for large scratch images and the container's blocks. Blocks of 1 MB and more are
// rounded up to and aligned on 2 MB and advised for transparent huge pages: touching fresh memory a 4 KB page at a
// time costs more than many filters themselves.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/memory.h"

namespace ulvane {

struct FreeDeleter {
  void operator()(void* p) const { platform::AlignedFree(p); }
};

template <class T>
using LargeArray = std::unique_ptr<T[], FreeDeleter>;

// Uninitialised memory for `count` elements; null when count is 0 or memory runs out.
void* AllocateLarge(std::size_t bytes);

template <class T>
LargeArray<T> MakeLargeArray(std::size_t count) {
  if (count == 0 || count > static_cast<std::size_t>(-1) / 2 / sizeof(T)) return LargeArray<T>();
  return LargeArray<T>(static_cast<T*>(AllocateLarge(count * sizeof(T))));
}

}  // namespace ulvane
