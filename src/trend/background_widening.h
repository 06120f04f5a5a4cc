// Widening the background part of the sigmoid trend table: from a start point below the skin
// boundary the table follows a power curve and then climbs by one level per entry.
#pragma once

#include <cstdint>

namespace ulvane {

inline constexpr int kWidenCurveSize = 8192;
inline constexpr int kWidenHistogramBins = 16384;
inline constexpr int kWidenTableLimit = 8191;

// Rewrites entries start .. length - 1 of table (which has room for length + 10 entries) from
// the histogram of trend and the three levels, given as table positions. Levels, start points
// and curve lengths are clamped so that every access stays inside the histogram, the table's
// room and the curve; each clamp that changes something is logged at WARNING.
void WidenOutEnhancedTrendWindowing2(const std::uint16_t* trend, int width, int height,
                                     std::uint16_t* table, std::int32_t length,
                                     std::int32_t boneIndex, std::int32_t skinIndex,
                                     std::int32_t backgroundIndex, int cephalometric);

// Power curve from 0 to endY over min(count, endY) steps, exponent 1 + max(coefficient / 251, 0);
// entries up to endY are written, none beyond entry kWidenCurveSize - 1 of curve.
void BuildWidenCurve(std::uint16_t* curve, std::uint16_t endY, std::uint16_t count,
                     float coefficient);

}  // namespace ulvane
