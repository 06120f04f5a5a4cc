// The one library-wide processing record through which the steps of a run share the image
// size, the image type, the feature levels, the gain table and the size of the trend closing.
// Not locked: runs never overlap.
#pragma once

#include <array>
#include <cstdint>

namespace ulvane {

inline constexpr int kGainTableSize = 8192;

struct ProcessingStateRecord {
  std::int32_t TrendMorphologySize = 235;
  std::int32_t BackgroundLevel = 16383;
  std::int32_t SkinBoundaryLevel = 7500;
  std::int32_t BoneLevel = 1200;
  std::int32_t ImageWidth = 4624;
  std::int32_t ImageHeight = 2550;
  std::int32_t ImageType = 0;
  std::int32_t SaveIntermediate = 0;
  std::array<double, kGainTableSize> GainTable{};
};

extern ProcessingStateRecord ProcessingState;

}  // namespace ulvane
