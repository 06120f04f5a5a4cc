// The three-band alternative to the six-layer decomposition: three differences of Gaussian
// smoothings and one trend, amplified and summed into DetailSum. TrendRaw may be WorkImage's
// storage: it is written only after the last read of WorkImage (and cleared when the working
// images cannot be allocated).
#pragma once

#include <cstdint>

namespace ulvane {

void ExtractTrendDetailImage(const std::uint16_t* workImage, std::uint16_t* trendLog,
                             std::uint16_t* trendRaw, std::int16_t* detailSum,
                             const std::uint16_t* logLut, int width, int height, int mode);

}  // namespace ulvane
