// Square-window minimum and maximum of 13-bit keys (sample AND 0x1FFF) as two one-dimensional
// passes, rows then columns, each with a running extreme over blocks of the window length:
// about three comparisons a sample whatever the radius.
//
// The minimum over a square is the minimum over its rows of each row's minimum, also under edge
// replication, so the results are the true window extremes: the same values the three-level
// histogram gives wherever its counts cannot saturate (radius below 128).
#pragma once

#include <cstdint>

#include "filters/histogram_median.h"

namespace ulvane {

// Same contract as FilterThreeLevel for the min/max kind: kBorder writes every sample with the
// nearest edge sample repeated outside the region; kWithoutBorder writes only the samples whose
// whole window lies inside and leaves the others as they are. A null maximum skips it. Returns
// false and writes nothing for a negative radius, an empty region, a null source or minimum,
// or when the scratch memory cannot be had.
bool RunningMinMax(ThreeLevelEdge edge, int radius, int width, int height, std::uint16_t* minimum,
                   std::uint16_t* maximum, const std::uint16_t* source);

}  // namespace ulvane
