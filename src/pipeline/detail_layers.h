// The six-layer detail decomposition: each layer smooths the working image at its own scale,
// maps it through the log table and subtracts it from the previous scale; the amplified
// differences are summed into DetailSum, and the sixth smoothing is the trend.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ulvane {

void EnhancementSubBand_1(const std::uint16_t* logImage, std::uint16_t* smoothImage,
                          std::int16_t* detailSum, std::uint16_t* divisionImage,
                          const std::uint16_t* logLut, int width, int height, std::int32_t slope,
                          std::int32_t offset, int mode);
void EnhancementSubBand_2(const std::uint16_t* workImage, std::uint16_t* smoothImage,
                          std::uint16_t* trendLog, std::int16_t* layerDiff, std::int16_t* detailSum,
                          std::uint16_t* divisionImage, const std::uint16_t* logLut, int width,
                          int height, std::int32_t slope, int mode);
void EnhancementSubBand_3(const std::uint16_t* workImage, std::uint16_t* smoothImage,
                          std::uint16_t* trendLog, std::int16_t* layerDiff, std::int16_t* detailSum,
                          std::uint16_t* divisionImage, const std::uint16_t* logLut, int width,
                          int height, std::int32_t slope, int mode);
void EnhancementSubBand_4(const std::uint16_t* workImage, std::uint16_t* smoothImage,
                          std::uint16_t* trendLog, std::int16_t* layerDiff, std::int16_t* detailSum,
                          std::uint16_t* divisionImage, const std::uint16_t* logLut, int width,
                          int height, std::int32_t slope, int mode);
void EnhancementSubBand_5(const std::uint16_t* workImage, std::uint16_t* smoothImage,
                          std::uint16_t* trendLog, std::int16_t* layerDiff, std::int16_t* detailSum,
                          std::uint16_t* divisionImage, const std::uint16_t* logLut, int width,
                          int height, std::int32_t slope, int mode);
// TrendRaw may be WorkImage's storage: it is written only after the last read of WorkImage.
void EnhancementSubBand_6(const std::uint16_t* workImage, std::uint16_t* smoothImage,
                          std::uint16_t* trendLog, std::uint16_t* trendRaw, std::int16_t* layerDiff,
                          std::int16_t* detailSum, const std::uint16_t* logLut, int width,
                          int height, std::int32_t slope, int mode);

// The pieces of a layer, exposed for tests.

// Layer 1's coring: halves small differences, beyond about the offset they rise with slope/4.
std::int16_t CoreLayer1Sample(std::int16_t v, std::int32_t slope, std::int32_t offset);
// trunc((d x slope) x 0.25) with the product wrapping in 32 bits, stored with 16-bit wrap.
std::int16_t AmplifySample(std::int16_t d, std::int32_t slope);
// trunc(float(d) / float(maximum) x 1000) in single precision; 0 where the maximum is 0.
std::int16_t DivideByMaximumSample(std::int16_t d, std::uint16_t maximum);
// The radius of layer 5's median for the "Median Layer 5" setting.
int Layer5MedianRadius(int setting);
// difference[i] = previous[i] - current[i] with 16-bit wrap; eight lanes at a time when
// useSimd is set, with the same result.
void LayerDifference(const std::uint16_t* previous, const std::uint16_t* current,
                     std::int16_t* difference, std::size_t count, bool useSimd);
// One layer's pass over the image: band = AmplifySample(previous - current, slope), damped
// above dampAbove (layer 2) and raised to lowerBound (layers 3 and 6), 0 switching each off;
// sum += band. The band is written only when keepBand is set, or when the slope or an
// adjustment leaves the vectorised loop (FastAmplifiedDifference false), which writes it always.
void AmplifiedDifferenceInto(const std::uint16_t* previous, const std::uint16_t* current,
                             std::int16_t* band, std::int16_t* sum, std::size_t count,
                             std::int32_t slope, std::int32_t dampAbove, std::int32_t lowerBound,
                             bool keepBand, bool useSimd);
bool FastAmplifiedDifference(std::int32_t slope, std::int32_t dampAbove, std::int32_t lowerBound);

}  // namespace ulvane
