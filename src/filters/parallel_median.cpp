/*
 * Runs a median or min-max median over the image whose size stands in ProcessingState, either
 * sub-region by sub-region or as a whole. Both public filters enter one driver, which reads the
 * threading settings on each call and picks the path. On the sub-region path a plan gives the tile
 * size, which replaces the global image size while the tiles run, and each tile is handed to the
 * worker as a work item. The caller must therefore set ProcessingState's image size before
 * calling.
 */
#include "filters/parallel_median.h"

#include <cstdint>

#include "filters/tiling.h"
#include "interface/settings.h"
#include "log/processing_log.h"
#include "pipeline/processing_state.h"
#include "platform/clock.h"

namespace ulvane {
namespace {

// The sub-region size stands in ProcessingState for the parallel phase; the image size is
// back when the phase ends, however it ends.
class ScopedRegionSize {
 public:
  // The initialisers save the old size before the body overwrites it. Copying is disabled because
  // a copy's destructor would write the saved size back a second time, possibly in the middle of a
  // phase.
  ScopedRegionSize(int width, int height)
      : width_(ProcessingState.ImageWidth), height_(ProcessingState.ImageHeight) {
    ProcessingState.ImageWidth = width;
    ProcessingState.ImageHeight = height;
  }
  ~ScopedRegionSize() {
    ProcessingState.ImageWidth = width_;
    ProcessingState.ImageHeight = height_;
  }
  ScopedRegionSize(const ScopedRegionSize&) = delete;
  ScopedRegionSize& operator=(const ScopedRegionSize&) = delete;

 private:
  int width_, height_;
};

void RunMedianDriver(MedianKind kind, std::uint16_t* destination1, std::uint16_t* destination2,
                     const std::uint16_t* source, int radius) {
  const std::int64_t start = platform::MillisecondClock();
  // Taken before the phase below replaces the global size, so the plan and the request describe
  // the full image and not a tile.
  const int width = ProcessingState.ImageWidth;
  const int height = ProcessingState.ImageHeight;
  const MedianThreadingSettings settings = ReadMedianThreadingSettings();
  // Widened to 64 bits because this is computed before the radius is range-checked, and doubling a
  // huge int would overflow. A radius of 50 gives 101, so an image 100 samples wide takes the
  // whole-image path.
  const std::int64_t side = 2 * static_cast<std::int64_t>(radius) + 1;
  // The mirrored border and the sub-regions need an image at least as large as the window;
  // smaller images, and missing buffers, go to the whole-image path, which copes with both.
  const bool parallel = settings.threading != 0 && radius > 0 && radius <= kMaxThreeLevelRadius &&
                        width >= side && height >= side && source != nullptr &&
                        destination1 != nullptr;
  if (!parallel) {
    MedianThreeLevelBorder(kind, radius, destination1, destination2, source);
  } else {
    const SubRegionPlan plan = PlanSubRegions(width, height, radius, settings.blocksPerSide);
    SubRegionRequest request;
    request.source = source;
    request.width = width;
    request.height = height;
    request.border = radius;
    request.borderMode = kBorderMirror;
    request.blocksPerSide = settings.blocksPerSide;
    // A min-max call without a second destination still runs in sub-regions, with one output.
    request.outputCount = kind == kMedianKindMinMax && destination2 != nullptr ? 2 : 1;
    request.destination1 = destination1;
    request.destination2 = destination2;
    {
      // The inner braces end the phase right after the tiles, so the full size is back before the
      // logging below.
      const ScopedRegionSize phase(plan.tileWidth, plan.tileHeight);
      RunSubRegions(request, [kind, radius](const SubRegionTile& tile) {
        MedianWorkItem item;
        item.kind = kind;
        item.index = tile.index;
        item.input = tile.input;
        item.output1 = tile.output1;
        item.output2 = tile.output2;
        item.radius = radius;
        item.width = tile.width;
        item.height = tile.height;
        MedianWorker(item);
      });
    }
    if (kind == kMedianKindMedian) {
      LogPrint(LOG_DEBUG, "Median Three level processing Without Border Sub-region count:%d",
               plan.Count());
    } else {
      LogPrint(LOG_DEBUG, "MinMax_Median Three level processing Without Border Sub-region count:%d",
               plan.Count());
    }
  }
  // Covers reading the settings and planning as well as the filtering, on either path.
  const int elapsed = static_cast<int>(platform::MillisecondClock() - start);
  if (kind == kMedianKindMedian) {
    LogPrint(LOG_DEBUG, "Median Three Bit Depth: %d, %d, %d bit", 4, 4, 5);
    LogPrint(LOG_DEBUG, "Median Three level mask length:%d, Processing Time: %d ms", radius,
             elapsed);
  } else {
    LogPrint(LOG_DEBUG, "MinMax_Median Three Bit Depth: %d, %d, %d bit", 4, 4, 5);
    LogPrint(LOG_DEBUG, "MinMax_Median_Three_Level_US mask length:%d, Processing Time: %d ms",
             radius, elapsed);
  }
}

}  // namespace

MedianThreadingSettings ReadMedianThreadingSettings() {
  const CRegistryIO reader(kPanoramicSettingsFile);
  MedianThreadingSettings settings;
  settings.threading = reader.ReadInt("PARAMETER", "Threading", 0);
  // With threading off the block count keeps its default from the struct; the driver does not use
  // it then.
  if (settings.threading != 0)
    settings.blocksPerSide = reader.ReadInt("PARAMETER", "Threading XY Block Cnt", 4);
  return settings;
}

// Takes the largest of 50, 25, 12 and 7 that does not exceed the request: 60 gives 50, 30 gives
// 25, 11 gives 7. The list must stay in descending order, since the first match wins. Below 7 the
// request is returned as it is, except that 3 becomes 2.
int MedianWorkerRadius(int requestedRadius) {
  if (requestedRadius == 3) return 2;
  for (int radius : {50, 25, 12, 7}) {
    if (radius <= requestedRadius) return radius;
  }
  return requestedRadius;
}

// The radius is mapped here and not in the driver, so tiles are laid out with the requested radius
// as border, and the whole-image path receives the requested radius unmapped.
int MedianWorker(const MedianWorkItem& item) {
  const int radius = MedianWorkerRadius(item.radius);
  MedianThreeLevelWithoutBorder(static_cast<MedianKind>(item.kind), radius, item.output1,
                                item.output2, item.input, item.width, item.height);
  LogPrint(LOG_DEBUG3, "Median(%02d) Thread ID(%02d)", radius, item.index);
  return 0;
}

void MedianThreeLevel(std::uint16_t* destination, const std::uint16_t* source, int radius) {
  RunMedianDriver(kMedianKindMedian, destination, nullptr, source, radius);
}

// The minimum goes in as first destination, so a null minimum forces the whole-image path, while a
// null maximum does not.
void MinMaxMedianThreeLevel(std::uint16_t* minimumDestination, std::uint16_t* maximumDestination,
                            const std::uint16_t* source, int radius) {
  RunMedianDriver(kMedianKindMinMax, minimumDestination, maximumDestination, source, radius);
}

}  // namespace ulvane
