// The plain path for saturating windows: every bin of the three window levels kept with the
// saturating arithmetic (see FilterThreeLevel) and moved at every column, the levels searched
// from their first bin. It serves what the enhancement never asks for (its medians stay at
// radius 150 and below, its minima and maxima at 51 and below, which go to the running
// extremes), so its cost matters less than that it is easy to read:
// - the minimum and maximum from radius 128 on;
// - the median from radius 256 on, whose columns keep their fine counts in 16 bits.
// The median from 128 to 255 has the same results from the band filter (band_filter.h), which
// brings groups up to date only where the searches need them.
#pragma once

#include "filters/histogram_median/band_state.h"

namespace ulvane::histogram_median {

// The output rows yBegin .. yEnd-1 of one band; the job's storage is kBytesWithCarry or kWords.
template <class Lanes>
void RunPlainBand(const RegionJob& job, BandState& state, int yBegin, int yEnd);

}  // namespace ulvane::histogram_median
