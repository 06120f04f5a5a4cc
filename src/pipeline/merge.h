// Recombining the amplified detail and the windowed trend into the signed merged image.
#pragma once

#include <cstdint>

namespace ulvane {

// merged = detail x "Weight Detail", divided by a trend level or weighted by a compensation
// curve ("Compensation Trend Enhance Curve", "Divide Enhanced Detail by Enhanced Trend"), plus
// trendWindowed x "Weight Trend". Every sample of merged is written: the value truncated toward
// zero, low 16 bits kept. A trend sample of 0 used as a divisor gives a quotient of 0, and a
// value with no 64-bit integer (NaN, infinity, beyond +-2^63) is stored as 0.
void MergeTrendNDetailImage(std::int16_t* merged, const std::uint16_t* trendWindowed,
                            const std::int16_t* detailSum, const std::uint16_t* trendLog,
                            const std::uint16_t* trendRaw, int width, int height, int mode);

}  // namespace ulvane
