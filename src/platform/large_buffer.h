// Memory for large scratch images and the container's blocks. Blocks of 1 MB and more are
// rounded up to and aligned on 2 MB and advised for transparent huge pages: touching fresh memory a
// 4 KB page at a time costs more than many filters themselves.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>

#include "platform/image_buffer.h"
#include "platform/memory.h"

namespace ulvane {

struct FreeDeleter {
  void operator()(void* p) const { platform::AlignedFree(p); }
};

template <class T>
using LargeArray = std::unique_ptr<T[], FreeDeleter>;

// Uninitialised memory for `count` elements; null when count is 0 or memory runs out.
void* AllocateLarge(std::size_t bytes);

// Advises transparent huge pages for the whole 2 MB pages inside [data, data + bytes) of a
// buffer that has not been touched yet; smaller buffers are left alone. Only advice: the
// contents and the way the buffer is freed do not change.
void AdviseHugePages(void* data, std::size_t bytes);

template <class T>
LargeArray<T> MakeLargeArray(std::size_t count) {
  if (count == 0 || count > static_cast<std::size_t>(-1) / 2 / sizeof(T)) return LargeArray<T>();
  return LargeArray<T>(static_cast<T*>(AllocateLarge(count * sizeof(T))));
}

// An image buffer whose large pages are advised before anything touches them (uninitialised, or
// zero-filled); empty when the allocation fails, as ImageBuffer.
template <class T>
ImageBuffer<T> LargeImage(int width, int height) {
  ImageBuffer<T> buffer(width, height);
  AdviseHugePages(buffer.Data(), buffer.Bytes());
  return buffer;
}

template <class T>
ImageBuffer<T> ZeroedLargeImage(int width, int height) {
  ImageBuffer<T> buffer = LargeImage<T>(width, height);
  if (!buffer.Empty()) std::memset(buffer.Data(), 0, buffer.Bytes());
  return buffer;
}

}  // namespace ulvane
