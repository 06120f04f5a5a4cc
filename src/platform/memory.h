// Aligned memory for images and scratch buffers, and the hand-over of a result image to the
// host. One implementation per platform (memory_linux.cpp, memory_windows.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace ulvane::platform {

// Uninitialised memory aligned on `alignment` (a power of two; bytes a multiple of it), or
// null. Released with AlignedFree, never with free() directly. Inside a ScratchReuse scope, blocks
// of a megabyte and more come from, and go back to, the scope's blocks (see below).
void* AlignedAllocate(std::size_t alignment, std::size_t bytes);
void AlignedFree(void* memory);

// The system's aligned allocation, one per platform; what AlignedAllocate uses outside a scope.
// Memory from it is freed with SystemAlignedFree (free() on Linux).
void* SystemAlignedAllocate(std::size_t alignment, std::size_t bytes);
void SystemAlignedFree(void* memory);

// While one is alive, large blocks freed with AlignedFree are kept and handed out again to later
// requests of the same or a smaller size, instead of going back to the system and coming back as
// fresh pages that must be faulted in and cleared again: the steps of one enhancement allocate
// and free images of a few sizes dozens of times. Blocks handed out keep working as before
// (a block released to the host is simply no longer tracked). When the scope ends the kept
// blocks are freed, unless it was asked to keep them for the next scope (a run of the same size
// then touches no fresh memory at all); they are freed at the end of the next scope that does
// not keep them, by ReleaseKeptScratch, and at unload. Scopes do not nest: an inner one is
// inert. Thread-safe: worker threads allocate inside the scope of the run that started them.
class ScratchReuse {
 public:
  explicit ScratchReuse(bool keepForNextScope = false);
  ~ScratchReuse();
  ScratchReuse(const ScratchReuse&) = delete;
  ScratchReuse& operator=(const ScratchReuse&) = delete;

  // Bytes of system memory the last scope's blocks held at their largest (in use and kept).
  static std::size_t PeakBytes();
  // Bytes kept between scopes (0 unless the last scope asked to keep its blocks).
  static std::size_t KeptBytes();

 private:
  bool owner_ = false;
  bool keep_ = false;
};

// Frees blocks kept from an earlier scope (no effect inside a scope).
void ReleaseKeptScratch();

// Zero-filled memory in whole pages straight from the system (page aligned), or null; released
// with FreeZeroedPages and the same size. Fresh pages are cleared by the system as they are
// first touched, so large count arrays need no clearing pass of their own.
void* AllocateZeroedPages(std::size_t bytes);
void FreeZeroedPages(void* memory, std::size_t bytes);

// Owns memory from AllocateZeroedPages. Move-only; empty when the allocation failed.
class ZeroedPages {
 public:
  ZeroedPages() = default;
  explicit ZeroedPages(std::size_t bytes)
      : data_(AllocateZeroedPages(bytes)), bytes_(data_ != nullptr ? bytes : 0) {}
  ZeroedPages(const ZeroedPages&) = delete;
  ZeroedPages& operator=(const ZeroedPages&) = delete;
  ZeroedPages(ZeroedPages&& other) noexcept { *this = std::move(other); }
  ZeroedPages& operator=(ZeroedPages&& other) noexcept {
    if (this != &other) {
      Reset();
      data_ = std::exchange(other.data_, nullptr);
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  ~ZeroedPages() { Reset(); }

  void* Data() const { return data_; }
  bool Empty() const { return data_ == nullptr; }

 private:
  void Reset() {
    if (data_ != nullptr) FreeZeroedPages(data_, bytes_);
    data_ = nullptr;
    bytes_ = 0;
  }

  void* data_ = nullptr;
  std::size_t bytes_ = 0;
};

// Asks for huge pages on an aligned range. Only advice: where the system offers none, nothing
// happens.
void AdviseHugePages(void* memory, std::size_t bytes);

// The huge pages large buffers are rounded to and aligned on: touching fresh memory 4 KB at a
// time, and reading a few cache lines at a time all over tens of megabytes, cost more in page
// faults and TLB misses than many filters themselves.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// `bytes` (or an address) rounded up to a whole number of huge pages; `bytes` must leave room
// for the rounding (at most SIZE_MAX - kHugePageBytes + 1).
constexpr std::size_t RoundUpToHugePages(std::size_t bytes) {
  return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

// Advises the whole huge pages inside [memory, memory + bytes) of a buffer not yet touched, when
// the range holds at least two huge pages' worth; smaller ranges are left alone. Only advice: the
// contents and the way the buffer is freed do not change.
inline void AdviseHugePagesInside(void* memory, std::size_t bytes) {
  if (memory == nullptr || bytes < 2 * kHugePageBytes) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(memory);
  const std::uintptr_t first = RoundUpToHugePages(begin);
  const std::uintptr_t last = (begin + bytes) / kHugePageBytes * kHugePageBytes;
  if (last > first) AdviseHugePages(reinterpret_cast<void*>(first), last - first);
}

// Turns an image released from an ImageBuffer into memory the host can release with the
// documented deallocator: on Linux the same pointer (free()), on Windows a copy on the process
// heap (HeapFree(GetProcessHeap(), 0, p)), since a host built with another compiler has
// another C runtime heap. Takes ownership of `image`; null when the copy cannot be allocated.
std::uint16_t* HandOverToHost(std::uint16_t* image, std::size_t samples);

}  // namespace ulvane::platform
