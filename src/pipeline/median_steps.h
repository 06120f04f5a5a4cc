// The large-window median and the window minimum and maximum on whole images, as the detail
// decomposition calls them. Each call reads two switches from "Ulvane.ini" (section
// "PARAMETER"): "Threading" (default 0) and "Threading XY Block Cnt" (default 4).
//
// - "Threading" 0: the histogram filter runs over the whole image with edges replicated and
//   the window of the requested radius (the rows may be shared among threads internally; the
//   result is the same).
// - Otherwise: the image is extended by r samples of mirrored border and cut into n x n
//   sub-regions (n clamped to 2..8), each filtered in its own worker thread with the reduced
//   radius of MedianWorkerRadius. The two paths therefore differ in window size (except at
//   radii 7, 12, 25 and 50) and at the image edges. An image smaller than the (2r+1) x (2r+1)
//   window, or a radius of 0 or below, takes the whole-image path instead.
//
// Image size: ProcessingState.ImageWidth x ImageHeight. For the parallel phase both fields hold
// the sub-region size; they hold the image size again when the call returns. Source and
// destinations are gap-free buffers of the image size; the source is not changed. Calls come
// from one thread, one at a time. Keys are sample AND 0x1FFF, as in histogram_median.h.
#pragma once

#include <cstdint>

#include "filters/histogram_median.h"

namespace ulvane {

// The histogram filter on ProcessingState.ImageWidth x ImageHeight as they stand during the
// call, logged: "Median Three Bit Depth: 4, 4, 5 bit" and a line with the mask length 2r + 1
// and the duration at DEBUG3, and an ERROR line when nothing could be filtered. Edges as
// ThreeLevelEdge says.
void MedianThreeLevelBorder(MedianKind kind, int radius, std::uint16_t* output1,
                            std::uint16_t* output2, const std::uint16_t* source);
void MedianThreeLevelWithoutBorder(MedianKind kind, int radius, std::uint16_t* output1,
                                   std::uint16_t* output2, const std::uint16_t* source);
// The same with the region given explicitly (workers whose region must not be read again from
// the shared record).
void MedianThreeLevelWithoutBorder(MedianKind kind, int radius, std::uint16_t* output1,
                                   std::uint16_t* output2, const std::uint16_t* source, int width,
                                   int height);

// Median of each sample's (2r+1) x (2r+1) window. Radii in use: 10, 15, 20, 25, 30, 35, 40,
// 45, 50, 55, 75, 150.
void MedianThreeLevel(std::uint16_t* destination, const std::uint16_t* source, int radius);

// Window minimum and maximum. Radii in use: 3, 7, 12, 25, 51.
void MinMaxMedianThreeLevel(std::uint16_t* minimumDestination, std::uint16_t* maximumDestination,
                            const std::uint16_t* source, int radius);

// Logs the lines MedianThreeLevel logs for this radius on the current image and settings, at
// their levels and in their order, with `elapsed` as every duration, without filtering: for a
// step that takes over an identical median computed earlier in the run (the workers' lines in
// sub-region order). Radius as MedianThreeLevel takes it, in 1..kMaxThreeLevelRadius.
void LogReusedMedianThreeLevel(int radius, int elapsed);

// The 5 x 5 median of filters/median5x5.h in place, mirrored border; a missing image or a size
// of 0 or below is logged at ERROR and changes nothing. Logs
// "Median(5 x 5) Filter processing time: %d ms" at DEBUG.
void MedianFilter5x5(std::uint16_t* pixels, int width, int height);
// MedianInner5x5 into a distinct destination, its failures logged at ERROR.
void MedianFilterInner5x5(const std::uint16_t* source, std::uint16_t* destination, int width,
                          int height);

// The two switches as a call reads them (read afresh on every call: a changed file takes effect
// at the next call); the block count is read only when threading is on.
struct MedianThreadingSettings {
  int threading = 0;
  int blocksPerSide = 4;
  bool operator==(const MedianThreadingSettings&) const = default;
};
MedianThreadingSettings ReadMedianThreadingSettings();

// One sub-region of the parallel path, handed to its worker.
struct MedianWorkItem {
  std::int32_t kind = kMedianKindMedian;
  std::int32_t index = 0;                // sub-region index i*n + j, logged as the thread number
  const std::uint16_t* input = nullptr;  // the sub-region with its border
  std::uint16_t* output1 = nullptr;      // median or minimum, of the input's size
  std::uint16_t* output2 = nullptr;      // maximum (min/max kind)
  std::int32_t radius = 0;               // the requested radius r
  // The sub-region size, equal to ProcessingState's during the parallel phase; carried here so
  // that a worker never depends on the shared record still holding it.
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The window radius a worker uses for a requested radius: the largest of 50, 25, 12 and 7 not
// above r, and 2 for r = 3; radii below 7 other than 3 stay as they are.
int MedianWorkerRadius(int requestedRadius);

// Filters the item's sub-region Without Border with the reduced radius and logs
// "Median(%02d) Thread ID(%02d)". Returns 0.
int MedianWorker(const MedianWorkItem& item);

}  // namespace ulvane
