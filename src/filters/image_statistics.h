// Whole-image statistics: the extremes of an image of any element type, and histograms.
#pragma once

#include <cstdint>

namespace ulvane {

// Smallest and largest value of an image of the given element type code (1..7; any other
// code reads 64-bit doubles). An empty image gives FLT_MAX and -FLT_MAX.
void FindMinMax(const void* image, int width, int height, int elementType, float* minimum,
                float* maximum);

// counts[v] for v below binCount, everything above in the last bin.
void BuildHistogram(std::int32_t* counts, int binCount, const std::uint16_t* pixels, int width,
                    int height);

}  // namespace ulvane
