// Aligned memory for images and scratch buffers, and the hand-over of a result image to the
// host. One implementation per platform (memory_linux.cpp, memory_windows.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ulvane::platform {

// Uninitialised memory aligned on `alignment` (a power of two; bytes a multiple of it), or
// null. Released with AlignedFree, never with free() directly.
void* AlignedAllocate(std::size_t alignment, std::size_t bytes);
void AlignedFree(void* memory);

// Asks for huge pages on an aligned range. Only advice: where the system offers none, nothing
// happens.
void AdviseHugePages(void* memory, std::size_t bytes);

// Turns an image released from an ImageBuffer into memory the host can release with the
// documented deallocator: on Linux the same pointer (free()), on Windows a copy on the process
// heap (HeapFree(GetProcessHeap(), 0, p)), since a host built with another compiler has
// another C runtime heap. Takes ownership of `image`; null when the copy cannot be allocated.
std::uint16_t* HandOverToHost(std::uint16_t* image, std::size_t samples);

}  // namespace ulvane::platform
