// Whole-image utilities: per-pixel point operations, min/max of any element type, histograms.
#pragma once

#include <cstdint>

namespace ulvane {

enum PointOperationCode : int {
  kPointAdd = 0,
  kPointSubtract = 1,
  kPointMultiply = 2,
  kPointDivide = 3,
  kPointNone = 4,
  kPointLog = 5,
  kPointExp = 6,
  kPointSqrt = 7,
  kPointAnd = 8,
  kPointOr = 9,
  kPointThresholdToZero = 10,
  kPointCap = 11,
  kPointReverseSubtract = 12,
  kPointByteSwap = 13,
  kPointInvertWithinRange = 14,
};

// Applies one operation in place. Codes 0 to 3 compute in float, clamp to 0..65535 and
// truncate (a NaN, as from 0 / 0, gives 0); 5 to 7 in double; 6 clamps to 65535; 14 maps v to
// min + max - v clamped to 0..32767 over the image's own extremes. An unknown code leaves the
// image unchanged.
void PointOperation(std::uint16_t* pixels, int width, int height, float referenceValue,
                    float parameter, int operationCode);

// Smallest and largest value of an image of the given element type code (1..7; any other
// code reads 64-bit doubles). An empty image gives FLT_MAX and -FLT_MAX.
void FindMinMax(const void* image, int width, int height, int elementType, float* minimum,
                float* maximum);

// counts[v] for v below binCount, everything above in the last bin.
void BuildHistogram(std::int32_t* counts, int binCount, const std::uint16_t* pixels, int width,
                    int height);

}  // namespace ulvane
