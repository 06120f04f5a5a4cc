#include "filters/image_statistics.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

#include "platform/image_buffer.h"
#include "platform/workers.h"

namespace ulvane {
namespace {

template <class T>
void ScanMinMax(const T* samples, std::size_t count, float& minimum, float& maximum) {
  if constexpr (std::is_integral_v<T>) {
    // The conversion to float never reverses an order, so the extremes of the converted values
    // are the converted extremes; the integer scan vectorises, the float one does not.
    // Split over the cores; each part keeps its own extremes, merged under a lock.
    if (count == 0) return;
    T low = samples[0], high = samples[0];
    std::mutex lock;
    platform::ParallelForRanges(count, [&](std::size_t begin, std::size_t end) {
      T partLow = samples[begin], partHigh = samples[begin];
      for (std::size_t i = begin; i < end; ++i) {
        partLow = samples[i] < partLow ? samples[i] : partLow;
        partHigh = samples[i] > partHigh ? samples[i] : partHigh;
      }
      const std::lock_guard hold(lock);
      low = std::min(low, partLow);
      high = std::max(high, partHigh);
    });
    minimum = std::min(minimum, static_cast<float>(low));
    maximum = std::max(maximum, static_cast<float>(high));
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      const float v = static_cast<float>(samples[i]);
      minimum = std::min(minimum, v);
      maximum = std::max(maximum, v);
    }
  }
}

}  // namespace

void FindMinMax(const void* image, int width, int height, int elementType, float* minimum,
                float* maximum) {
  float low = FLT_MAX;
  float high = -FLT_MAX;
  const std::size_t count = image == nullptr ? 0 : CheckedSampleCount(width, height, 8);
  // Every integer type converts exactly to float (32-bit values round as the float image
  // would hold them), so scanning the converted values directly equals scanning a converted copy.
  switch (elementType) {
    case kElementU8:
      ScanMinMax(static_cast<const std::uint8_t*>(image), count, low, high);
      break;
    case kElementU16:
      ScanMinMax(static_cast<const std::uint16_t*>(image), count, low, high);
      break;
    case kElementU32:
      ScanMinMax(static_cast<const std::uint32_t*>(image), count, low, high);
      break;
    case kElementS8:
      ScanMinMax(static_cast<const std::int8_t*>(image), count, low, high);
      break;
    case kElementS16:
      ScanMinMax(static_cast<const std::int16_t*>(image), count, low, high);
      break;
    case kElementS32:
      ScanMinMax(static_cast<const std::int32_t*>(image), count, low, high);
      break;
    case kElementF32:
      ScanMinMax(static_cast<const float*>(image), count, low, high);
      break;
    default: {
      const auto* samples = static_cast<const double*>(image);
      double dLow = DBL_MAX, dHigh = -DBL_MAX;
      for (std::size_t i = 0; i < count; ++i) {
        if (samples[i] < dLow) dLow = samples[i];
        if (samples[i] > dHigh) dHigh = samples[i];
      }
      if (count > 0) {
        low = static_cast<float>(dLow);
        high = static_cast<float>(dHigh);
      }
    }
  }
  if (minimum != nullptr) *minimum = low;
  if (maximum != nullptr) *maximum = high;
}

void BuildHistogram(std::int32_t* counts, int binCount, const std::uint16_t* pixels, int width,
                    int height) {
  if (counts == nullptr || binCount <= 0) return;
  std::memset(counts, 0, sizeof(std::int32_t) * static_cast<std::size_t>(binCount));
  const std::size_t n = pixels == nullptr ? 0 : CheckedSampleCount(width, height);
  const auto last = static_cast<std::uint32_t>(binCount - 1);
  // Each part counts into its own histogram, added into the result under a lock: the sums do
  // not depend on the split.
  std::mutex lock;
  platform::ParallelForRanges(n, [&](std::size_t begin, std::size_t end) {
    std::vector<std::int32_t> part(static_cast<std::size_t>(binCount), 0);
    for (std::size_t i = begin; i < end; ++i) ++part[std::min<std::uint32_t>(pixels[i], last)];
    const std::lock_guard hold(lock);
    for (int k = 0; k < binCount; ++k) counts[k] += part[static_cast<std::size_t>(k)];
  });
}

}  // namespace ulvane
