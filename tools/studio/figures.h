// Figures of an image that a tuner compares before and after, computed over the anatomy: the
// pixels of the input between its direct exposure (darkest tenth of its range, as displayed)
// and its collimated areas (brightest tenth). F is the full scale of the image measured.
//
//   contrast = 100 x sigma_A / F, the standard deviation of the anatomy's pixels;
//   noise    = 100 x P25(s_b) / F, the first quartile of the standard deviations s_b of the
//              8 x 8 blocks (tiled from the top left) lying wholly in the anatomy: the flat
//              quarter of the anatomy, where what varies is noise rather than structure;
//   clipped  = 100 x (pixels at 0 or at F) / (all pixels).
#pragma once

#include <cstdint>
#include <vector>

namespace ulvane::studio {

struct ImageFigures {
  double contrast = 0;  // percent of full scale
  double noise = 0;     // percent of full scale
  double clipped = 0;   // percent of pixels
};

// 1 for the anatomy, from the input in display orientation (bone bright) of `width` x `height`.
std::vector<std::uint8_t> AnatomyMask(const std::vector<std::uint16_t>& display, int width,
                                      int height);

ImageFigures Measure(const std::vector<std::uint16_t>& samples, int width, int height,
                     int fullScale, const std::vector<std::uint8_t>& anatomy);

}  // namespace ulvane::studio
