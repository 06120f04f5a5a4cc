// 5 x 5 median of unsigned 16-bit images, all 16 bits of every sample.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters/filter_options.h"
#include "filters/filter_status.h"

namespace ulvane {

// Replaces every sample by the median (13th smallest) of its 5 x 5 neighbourhood, centre
// included, the neighbourhood taken over a 2-sample mirrored border (b, a | a, b, c ...).
// Images narrower or lower than 2 samples reflect again (a 1-sample side repeats its sample).
// A missing image or a size of 0 or below (kInvalidArguments) changes nothing; so does a
// shortage of memory (kNoMemory with the extended image's size, or kNoLineMemory).
FilterStatus Median5x5(std::uint16_t* pixels, int width, int height,
                       const FilterOptions& options = {});

// Copies source into destination (distinct buffers), then replaces every sample at least 2
// samples from each edge by the median of the 5 x 5 source neighbourhood around it; the
// 2-sample frame keeps the source values, and an image of fewer than 5 rows or columns is
// only copied. Failures as Median5x5.
FilterStatus MedianInner5x5(const std::uint16_t* source, std::uint16_t* destination, int width,
                            int height, const FilterOptions& options = {});

namespace detail {
// The median of every 5 x 5 window: destination (y, x) for y < outHeight, x < outWidth is the
// median of source rows y..y+4, columns x..x+4. Strides in samples. False when its line
// buffers cannot be allocated.
bool Median5x5Windows(const std::uint16_t* source, std::ptrdiff_t sourceStride,
                      std::uint16_t* destination, std::ptrdiff_t destinationStride, int outWidth,
                      int outHeight, VectorPath path);
}  // namespace detail

}  // namespace ulvane
