/*
 * Sizes and obtains the zeroed arrays behind the column histograms, and reports their cost per
 * column. Allocate takes four arrays sized from the width and the fine storage. Reuse then fits
 * another region into them without touching memory, so the counts must already be back at zero.
 */
#include "filters/histogram_median/columns.h"

#include <limits>

#include "filters/histogram_median.h"

namespace ulvane {
namespace histogram_median {

bool CountArray::Allocate(std::size_t count) {
  // Keeps both the doubling to bytes and the extra huge page below from wrapping around.
  if (count >
      std::numeric_limits<std::size_t>::max() / sizeof(std::uint16_t) - platform::kHugePageBytes) {
    return false;
  }
  const std::size_t bytes = count * sizeof(std::uint16_t);
  // A huge page more than asked for, to start on the first huge page inside.
  const bool huge = bytes >= 2 * platform::kHugePageBytes;
  storage_ = platform::ZeroedPages(bytes + (huge ? platform::kHugePageBytes : 0));
  if (storage_.Empty()) return false;
  data_ = static_cast<std::uint16_t*>(storage_.Data());
  if (huge) {
    // Rounding up skips less than one huge page, which the extra page covers, so `bytes` still fit
    // behind data_.
    data_ = reinterpret_cast<std::uint16_t*>(
        platform::RoundUpToHugePages(reinterpret_cast<std::uintptr_t>(data_)));
    platform::AdviseHugePagesInside(data_, bytes);
  }
  capacity_ = count;
  return true;
}

bool ColumnHistograms::Allocate(int width, FineStorage storage) {
  width_ = static_cast<std::size_t>(width);
  storage_ = storage;
  return coarse_.Allocate(width_ * kCoarseBins) && middle_.Allocate(width_ * kMiddleBins) &&
         fine_.Allocate(FineCounts(width_, storage)) &&
         carried_.Allocate(CarriedCounts(width_, storage));
}

bool ColumnHistograms::Reuse(int width, FineStorage storage) {
  const auto w = static_cast<std::size_t>(width);
  // The width is the stride between groups: going from 1000 columns to 600 moves group 1 of column
  // 0 from slot 1000 to 600, so a leftover count would turn up under another column or group.
  if (storage != storage_ || w * kCoarseBins > coarse_.Capacity() ||
      w * kMiddleBins > middle_.Capacity() || FineCounts(w, storage) > fine_.Capacity() ||
      CarriedCounts(w, storage) > carried_.Capacity()) {
    return false;
  }
  width_ = w;
  return true;
}

std::size_t ColumnHistograms::BytesPerColumn(FineStorage storage) {
  // With the 544 bytes of coarse and middle counts, a column takes 8736 bytes, 8992 with carries,
  // or 16928 in words.
  const std::size_t fineBytes = storage == FineStorage::kWords ? kFineBins * sizeof(std::uint16_t)
                                : storage == FineStorage::kBytesWithCarry ? kFineBins + kMiddleBins
                                                                          : kFineBins;
  return (kCoarseBins + kMiddleBins) * sizeof(std::uint16_t) + fineBytes;
}

}  // namespace histogram_median

// Leaves out the huge page that Allocate may add to each array for alignment.
std::size_t ThreeLevelColumnHistogramBytes(int width, int radius) {
  if (width <= 0) return 0;
  return static_cast<std::size_t>(width) * histogram_median::ColumnHistograms::BytesPerColumn(
                                               histogram_median::FineStorageFor(radius));
}

}  // namespace ulvane
