// An 8-bit PNG for a quick look: the enhanced image through its proposed display window,
// optionally to the right of the input, both with bone bright and background dark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "grey_image.h"

namespace ulvane::tool {

// DICOM's linear window: values up to level - width/2 are black, above level + width/2 white.
std::vector<std::uint8_t> RenderThroughWindow(const std::vector<std::uint16_t>& samples, int level,
                                              int width);

// Writes the preview through a temporary file. `input` (may be null) is shown on the left,
// stretched between its own smallest and largest sample.
void WritePreview(const std::string& path, const std::vector<std::uint16_t>& enhanced, int width,
                  int height, int level, int windowWidth, const GreyImage* input);

}  // namespace ulvane::tool
