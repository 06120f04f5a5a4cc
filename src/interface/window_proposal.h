// The display window proposed for an image: its full range by bit depth, shifted by the
// offsets configured per image type.
#pragma once

#include <cstdint>

namespace ulvane {

// level and windowWidth are always written when they are not null; a null pixel pointer or an
// empty size counts as an image without samples (top 4095).
void AutoComputeWindowingValue(const std::uint16_t* pixels, int width, int height,
                               std::int32_t* level, std::int32_t* windowWidth,
                               std::int32_t fullScale, int mode);

// The "IMAGE TYPE" section whose offsets apply for a mode and a selector value.
const char* WindowingSectionFor(int mode, int selectedImageType);

}  // namespace ulvane
