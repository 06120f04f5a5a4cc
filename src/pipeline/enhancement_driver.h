// The enhancement driver: the body of ImageEnhancement, and EnhanceImage, which owns the
// working buffers of a run and runs the pipeline steps in their order.
#pragma once

#include <cstdint>

#include "platform/image_buffer.h"

namespace ulvane {

// Runs one enhancement after the export has purged the dump folder: settings, banner, the
// panoramic pre-corrections on the host's buffer (mode 0), EnhanceImage, dumps, the copy of
// the log and the final inversion. Returns a buffer the caller frees with free(), or null
// (with an ERROR line in the log) when the input is unusable or memory runs out.
std::uint16_t* RunImageEnhancement(std::uint16_t* pixels, int width, int height, int referenceValue,
                                   int mode);

// The pipeline proper. Returns ResultImage, or an empty buffer when a working buffer could
// not be allocated.
ImageBuffer<std::uint16_t> EnhanceImage(std::uint16_t* pixels, int width, int height, int mode);

// Slopes of the six detail layers: from "IMAGE TYPE<n>" for the known types, otherwise
// layers 1 to 5 equal the offset and layer 6 is 0.
struct LayerSlopes {
  std::int32_t slope[6];
};
LayerSlopes ReadLayerSlopes(int imageType, std::int32_t offset);

// The image type of a run: "Select Image Type" (default 1), overridden by modes 1 and 2.
int SelectImageType(int mode);

}  // namespace ulvane
