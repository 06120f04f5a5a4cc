// The trend image: the slowly varying brightness under the detail, by a wide Gaussian or by a
// grey-level closing with a large disc followed by the Gaussian.
#pragma once

#include <cstdint>

namespace ulvane {

enum TrendMethod : int { kTrendGaussian = 7, kTrendMorphology = 8 };

// Smooths the (median-filtered) source into destination by the method "USE MORPHOLOGY" of the
// image type's section; any other method leaves destination as it is.
void GetTrendImage(const std::uint16_t* source, std::uint16_t* destination, int width, int height,
                   std::int32_t sigma);

// The closing stage of the morphological trend (optionally smoothed) into destination.
void MakePreTrendImageUsingMorphology(const std::uint16_t* source, std::uint16_t* destination,
                                      int width, int height);

// A sigma setting truncated toward zero to an integer; NaN reads 0 and values beyond the
// 32-bit range are limited to it.
std::int32_t TruncateSigma(double sigma);

}  // namespace ulvane
