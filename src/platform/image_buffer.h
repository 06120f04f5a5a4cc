// Owning pixel buffers and non-owning views.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/memory.h"

namespace ulvane {

// Element type codes shared by the min/max search, the Gaussian and the display container.
enum ElementType : int {
  kElementU8 = 1,
  kElementU16 = 2,
  kElementU32 = 3,
  kElementS8 = 4,
  kElementS16 = 5,
  kElementS32 = 6,
  kElementF32 = 7,
};

// Number of samples of a width x height image, or 0 when either side is 0 or below or the
// byte count of `elementSize`-byte samples would not fit in memory.
inline std::size_t CheckedSampleCount(std::int64_t width, std::int64_t height,
                                      std::size_t elementSize = 2) {
  if (width <= 0 || height <= 0) return 0;
  const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) / 2;
  const auto w = static_cast<std::uint64_t>(width);
  const auto h = static_cast<std::uint64_t>(height);
  if (w > limit / h || w * h > limit / elementSize) return 0;
  return static_cast<std::size_t>(w * h);
}

// A view of width x height samples with a row stride in samples. References but does not
// own the memory.
template <class T>
struct ImageView {
  T* data = nullptr;
  int width = 0;
  int height = 0;
  std::ptrdiff_t stride = 0;  // samples from one row to the next

  ImageView() = default;
  ImageView(T* pixels, int w, int h) : data(pixels), width(w), height(h), stride(w) {}
  ImageView(T* pixels, int w, int h, std::ptrdiff_t s)
      : data(pixels), width(w), height(h), stride(s) {}
  T* Row(int y) const { return data + static_cast<std::ptrdiff_t>(y) * stride; }
  T& At(int x, int y) const { return Row(y)[x]; }
};

// A move-only, 64-byte aligned buffer of width x height samples, rows without gaps. The
// memory comes from platform::AlignedAllocate: a buffer handed out with Release() is freed with
// platform::AlignedFree (free() on Linux), or given to the host with platform::HandOverToHost.
// Copy construction and assignment are forbidden to avoid inadvertent copies of whole images.
template <class T>
class ImageBuffer {
 public:
  ImageBuffer() = default;
  // Uninitialised samples. An impossible size (0 or below, or too large) or a failed
  // allocation gives an empty buffer: check Empty().
  ImageBuffer(int width, int height) { Allocate(width, height); }

  static ImageBuffer Zeroed(int width, int height) {
    ImageBuffer buffer(width, height);
    if (!buffer.Empty()) std::memset(buffer.data_, 0, buffer.Bytes());
    return buffer;
  }

  ImageBuffer(const ImageBuffer&) = delete;
  ImageBuffer& operator=(const ImageBuffer&) = delete;
  ImageBuffer(ImageBuffer&& other) noexcept { *this = std::move(other); }
  ImageBuffer& operator=(ImageBuffer&& other) noexcept {
    if (this != &other) {
      Reset();
      data_ = std::exchange(other.data_, nullptr);
      width_ = std::exchange(other.width_, 0);
      height_ = std::exchange(other.height_, 0);
    }
    return *this;
  }
  ~ImageBuffer() { Reset(); }

  T* Data() { return data_; }
  const T* Data() const { return data_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  std::size_t Size() const {
    return static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
  }
  std::size_t Bytes() const { return Size() * sizeof(T); }
  bool Empty() const { return data_ == nullptr; }
  T* Row(int y) { return data_ + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_); }
  const T* Row(int y) const {
    return data_ + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
  }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  ImageView<T> View() { return {data_, width_, height_}; }
  ImageView<const T> View() const { return {data_, width_, height_}; }

  // Hands the memory to the caller, who frees it with platform::AlignedFree.
  T* Release() {
    width_ = height_ = 0;
    return std::exchange(data_, nullptr);
  }
  void Reset() {
    platform::AlignedFree(data_);
    data_ = nullptr;
    width_ = height_ = 0;
  }

 private:
  void Allocate(int width, int height) {
    const std::size_t count = CheckedSampleCount(width, height, sizeof(T));
    if (count == 0) return;
    constexpr std::size_t kAlignment = 64;
    const std::size_t bytes = (count * sizeof(T) + kAlignment - 1) / kAlignment * kAlignment;
    data_ = static_cast<T*>(platform::AlignedAllocate(kAlignment, bytes));
    if (data_ != nullptr) {
      width_ = width;
      height_ = height;
    }
  }

  T* data_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace ulvane
