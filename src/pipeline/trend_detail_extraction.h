// The three-band alternative to the six-layer decomposition: three differences of Gaussian
// smoothings and one trend, amplified and summed into DetailSum.
#pragma once

#include <cstdint>

namespace ulvane {

void ExtractTrendDetailImage(const std::uint16_t* workImage, std::uint16_t* trendLog,
                             std::uint16_t* trendRaw, std::int16_t* detailSum,
                             const std::uint16_t* logLut, int width, int height, int mode);

}  // namespace ulvane
