// Linear windowing of the trend image.
#pragma once

#include <cstdint>

namespace ulvane {

// Maps the trend in place through a line: values up to the window's lower end become 0, above
// it they rise by "Contrast Window Width" / "Trend Image Window Width" (+ "Slope Variable") per
// level and saturate at 65535. bone, skin and background are levels in the trend's scale; they
// are mapped through the same line into ProcessingState. Does nothing while "Adjust Enhanced
// Trend" is 0. cephalometric selects the main settings file.
void EnhancedTrendWindowing(std::uint16_t* trend, int width, int height, std::int32_t bone,
                            std::int32_t skin, std::int32_t background, int cephalometric);

}  // namespace ulvane
