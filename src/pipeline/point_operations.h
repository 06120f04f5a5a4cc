// Per-pixel point operations on whole images (min/max and histograms: filters/image_statistics.h).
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

// The panoramic pre-corrections, divide by 8 (code 3), invert within the range (code 14) and
// add 1000 (code 0), in one pass: the same samples as the three PointOperation calls in turn.
void PanoramicPreCorrection(std::uint16_t* pixels, int width, int height);

}  // namespace ulvane
