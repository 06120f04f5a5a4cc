// The rule that brings a stored image into the range and orientation a mode of the library
// expects, and the line that reports what it did.
//
//   panoramic (mode 0): the library divides by 8 and inverts, so it wants the full 16-bit
//     range with attenuation bright (MONOCHROME2): MONOCHROME1 samples are inverted within
//     their bits, then every sample is shifted left by (16 - bits).
//   cephalometric (any other mode): the library works on 13-bit samples (0..8191) with
//     exposure bright, as a detector delivers them (MONOCHROME1): MONOCHROME2 samples are
//     inverted within their bits, then shifted left by (13 - bits), or right by (bits - 13)
//     for deeper images.
//
// Both steps are exact for the depths that fit; only the right shift drops low bits. Files
// that state no orientation (.raw, PGM, PNG) count as MONOCHROME2, as viewers show them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "grey_image.h"

namespace ulvane::tool {

struct AdaptedInput {
  std::vector<std::uint16_t> samples;
  std::string report;  // e.g. "10-bit MONOCHROME2 -> panoramic input: shifted left 6 bits"
};

// `enabled` false passes the samples as stored (the report says so).
AdaptedInput AdaptForMode(const GreyImage& image, int mode, bool enabled);

// The same on the image's own samples, which move into the result (the image keeps its size,
// depth and orientation, and no samples).
AdaptedInput AdaptForMode(GreyImage&& image, int mode, bool enabled);

// The image in display orientation (bone bright) over its own bits, for previews.
std::vector<std::uint16_t> DisplayOriented(const GreyImage& image);

}  // namespace ulvane::tool
