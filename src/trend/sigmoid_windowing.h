// Sigmoid windowing of the trend image, optionally with the background widened.
#pragma once

#include <cstdint>

namespace ulvane {

// Maps the trend in place through a segment of the logistic function scaled into
// "UNDERINTERVAL" .. 4096 - "UPPERINTERVAL", after shifting it so that the bone level lands on
// "Range H2" (shifted values saturate at 0 and 65535). "Do Apply Widen out the BG" = 2 widens
// the table's background part first. The three ProcessingState levels are re-expressed
// through the table. bone is the bone level in the trend's scale; cephalometric selects the
// main settings file.
void GetEnhancedTrendImageUsingSigmoidFn(std::uint16_t* trend, int width, int height,
                                         std::int32_t bone, int cephalometric);

}  // namespace ulvane
