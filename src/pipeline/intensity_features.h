// The bone, skin-boundary and background intensities of the raw image, found in its 8192-bin
// histogram.
#pragma once

#include <cstdint>

namespace ulvane {

inline constexpr int kFeatureHistogramBins = 8192;

// Stores the three bins in ProcessingState and returns each one's logLut entry.
void ExtractIntensityFeatures(const std::uint16_t* image, int width, int height,
                              const std::uint16_t* logLut, std::int32_t* bone,
                              std::int32_t* skinBoundary, std::int32_t* background,
                              int cephalometric);

// The bins where the cumulative count first exceeds 60 % and 90 % of the pixels.
void SimpleSearchingH2(const std::uint16_t* image, int width, int height, std::int32_t* bone,
                       std::int32_t* skinBoundary);

// 17-bin moving average (fewer bins at the ends), truncating; source and destination differ.
void SmoothHistogram(const std::int32_t* source, std::int32_t* destination);

}  // namespace ulvane
