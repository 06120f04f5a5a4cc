// Mapping the signed merged image into the unsigned output range through a three-piece
// logistic lookup table.
#pragma once

#include <cstdint>

namespace ulvane {

// Fills result from merged: the object range (merged levels where input is below
// BackgroundLevel, or "Result Min" / "Result Max") spreads over "UNDERINTERVAL" to
// 4095 - "UPPERINTERVAL", the levels outside it are compressed into the ends. lower and upper
// bracket the merged values. Every sample of result is written; "Result Image Adjust" raises
// the output to a floor. With SaveIntermediate set, the table goes to "Txt_DynamicRangeLUT.txt".
void AdjustDynamicRange(std::uint16_t* result, const std::int16_t* merged,
                        const std::uint16_t* input, std::int32_t lower, std::int32_t upper,
                        int width, int height, int mode);

}  // namespace ulvane
