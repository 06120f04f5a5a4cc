// Large-window medians, minima and maxima of 13-bit keys (sample AND 0x1FFF) on a sliding
// three-level histogram (4 + 4 + 5 bits): one histogram per column of the region, one for the
// window, 16-bit window counts that saturate at 0 and 65535. The cost per sample does not
// grow with the radius.
//
// Below radius 128 a window holds at most 65025 samples, so the counts never saturate and the
// outputs are the true median, minimum and maximum of the keys; there the minimum and maximum
// come from separable running extremes (filters/running_extremes.h), which give those same
// values far faster. From radius 128 on, a count can stick at 65535; the outputs then follow
// the saturating arithmetic exactly (see FilterThreeLevel) rather than the true order
// statistics.
#pragma once

#include <cstdint>

#include "filters/filter_options.h"
#include "platform/image_buffer.h"

namespace ulvane {

enum MedianKind : std::int32_t {
  kMedianKindMedian = 0,  // one output: the window median
  kMedianKindMinMax = 1,  // two outputs: the window minimum, then the window maximum
};

// While one of these lives, the filters keep the column histograms of a call (tens of
// megabytes) for the next call instead of returning them to the system, which would hand out
// fresh pages to be cleared one by one. An enhancement holds one for its whole run; the memory
// goes back when the last one closes. Objects may nest and live on any thread.
class HistogramWorkspace {
 public:
  HistogramWorkspace();
  ~HistogramWorkspace();
  HistogramWorkspace(const HistogramWorkspace&) = delete;
  HistogramWorkspace& operator=(const HistogramWorkspace&) = delete;
};

// Border: every sample of the region is written; outside the region the window repeats the
// nearest edge sample (edge replication in both directions), also when the region is smaller
// than the window. Without border: only the samples (x, y), r <= x <= W-r-1 and
// r <= y <= H-r-1, whose whole window lies inside the region are written; the others keep what
// they held, and a region smaller than the window gets no output.
enum class ThreeLevelEdge { kBorder, kWithoutBorder };

// Largest radius served: a column count (2r + 1) must fit 16 bits.
inline constexpr int kMaxThreeLevelRadius = 32767;

// Filters a width x height region (row stride = width for all three buffers). Radius 0 gives
// the keys themselves; a negative radius, a radius above kMaxThreeLevelRadius, an empty
// region or a null source or output1 writes nothing and returns false. A null output2 of the
// min/max kind skips the maximum.
//
// Arithmetic, for reproducing the results at radii of 128 and above: the window at the first
// output sample of a row is, bin by bin on all three levels, min(65535, sum of its columns'
// counts with their multiplicities under edge replication); each move one column to the right
// makes every bin min(65535, max(0, bin - leaving) + entering). The median is found coarse,
// middle, fine with a 32-bit running sum: at each level the first bin whose count lifts the
// sum above the rank t = 2r(r+1); if no bin of a level does, its last bin. The minimum takes
// the first non-empty bin at each level, the maximum the last; a level with no non-empty bin
// gives its last (minimum) or first (maximum) bin.
bool FilterThreeLevel(MedianKind kind, ThreeLevelEdge edge, int radius, int width, int height,
                      std::uint16_t* output1, std::uint16_t* output2, const std::uint16_t* source,
                      const FilterOptions& options = {});

// Bytes of column histograms one band of a region `width` columns wide reserves: 8736 a column
// below radius 128, where a column's fine counts fit in bytes; 8992 up to radius 255, where
// they are bytes and at most one count a group carries 256; 16928 above.
std::size_t ThreeLevelColumnHistogramBytes(int width, int radius = kMaxThreeLevelRadius);

}  // namespace ulvane
