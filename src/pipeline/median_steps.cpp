/*
 * Runs the median and min/max filters and writes their log lines. MedianThreeLevel and
 * MinMaxMedianThreeLevel both enter RunMedianDriver, which filters the whole image in one call or
 * hands sub-regions to MedianWorker; either way the work ends in RunLogged. The image size comes
 * from ProcessingState, which holds the sub-region size while the workers run.
 * LogReusedMedianThreeLevel repeats the driver's choice of path and its log lines without
 * filtering, so a change to the driver's logging or path choice has to be made there too. The 5 x
 * 5 filters stand apart and turn a FilterStatus into log lines.
 */
#include "pipeline/median_steps.h"

#include <cstdint>

#include "filters/median5x5.h"
#include "interface/settings.h"
#include "log/processing_log.h"
#include "pipeline/processing_state.h"
#include "platform/clock.h"
#include "trend/logged_sub_regions.h"

namespace ulvane {
namespace {

// The two DEBUG3 lines of one histogram-filter call.
void LogThreeLevelCall(MedianKind kind, ThreeLevelEdge edge, int radius, int elapsed) {
  // The three depths add up to 13 bits, the width of the 0x1FFF key mask.
  LogPrint(LOG_DEBUG3, "Median Three Bit Depth: %d, %d, %d bit", 4, 4, 5);
  const int maskLength = 2 * radius + 1;
  if (edge == ThreeLevelEdge::kBorder) {
    if (kind == kMedianKindMedian) {
      LogPrint(LOG_DEBUG3, "Median Three level mask length:%d, Processing Time: %d ms", maskLength,
               elapsed);
    } else {
      LogPrint(LOG_DEBUG3, "Median Three level_US Border mask length:%d, Processing Time: %d ms",
               maskLength, elapsed);
    }
  } else {
    if (kind == kMedianKindMedian) {
      LogPrint(LOG_DEBUG3,
               "Median Three level WidthOut Border mask length:%d, Processing Time: %d ms",
               maskLength, elapsed);
    } else {
      LogPrint(LOG_DEBUG3,
               "Median Three level_US WithOut Border mask length:%d, Processing Time: %d ms",
               maskLength, elapsed);
    }
  }
}

// Shared by MedianWorker and LogReusedMedianThreeLevel, so that real and replayed lines have the
// same form.
void LogWorkerDone(int workerRadius, int index) {
  LogPrint(LOG_DEBUG3, "Median(%02d) Thread ID(%02d)", workerRadius, index);
}

void LogSubRegionCount(MedianKind kind, int count) {
  if (kind == kMedianKindMedian) {
    LogPrint(LOG_DEBUG, "Median Three level processing Without Border Sub-region count:%d", count);
  } else {
    LogPrint(LOG_DEBUG, "MinMax_Median Three level processing Without Border Sub-region count:%d",
             count);
  }
}

void LogDriverDone(MedianKind kind, int radius, int elapsed) {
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

// Returns nothing: a filter that did no work shows only as the ERROR line, and the two DEBUG3
// lines follow in that case as well.
void RunLogged(MedianKind kind, ThreeLevelEdge edge, int radius, std::uint16_t* output1,
               std::uint16_t* output2, const std::uint16_t* source, int width, int height) {
  const std::int64_t start = platform::MillisecondClock();
  if (!FilterThreeLevel(kind, edge, radius, width, height, output1, output2, source)) {
    LogPrint(LOG_ERROR,
             "Median Three level: nothing filtered (region %d x %d, radius %d, buffers %s)", width,
             height, radius, source != nullptr && output1 != nullptr ? "set" : "missing");
  }
  LogThreeLevelCall(kind, edge, radius, static_cast<int>(platform::MillisecondClock() - start));
}

// The mirrored border and the sub-regions need an image at least as large as the window;
// smaller images, and missing buffers, go to the whole-image path, which copes with both.
bool TakesSubRegions(const MedianThreadingSettings& settings, int radius, int width, int height,
                     bool buffersSet) {
  // Computed in 64 bits so that a very large radius cannot overflow before it is compared with the
  // limit. Radius 25 gives a side of 51, so an image of 50 x 400 takes the whole-image path.
  const std::int64_t side = 2 * static_cast<std::int64_t>(radius) + 1;
  return settings.threading != 0 && radius > 0 && radius <= kMaxThreeLevelRadius && width >= side &&
         height >= side && buffersSet;
}

// The sub-region size stands in ProcessingState for the parallel phase; the image size is
// back when the phase ends, however it ends.
class ScopedRegionSize {
 public:
  // The old size is saved in the initialiser list, before the body overwrites the shared fields.
  ScopedRegionSize(int width, int height)
      : width_(ProcessingState.ImageWidth), height_(ProcessingState.ImageHeight) {
    ProcessingState.ImageWidth = width;
    ProcessingState.ImageHeight = height;
  }
  ~ScopedRegionSize() {
    ProcessingState.ImageWidth = width_;
    ProcessingState.ImageHeight = height_;
  }
  // A copy would carry the saved size too, and its destructor could put the image size back while
  // workers still run.
  ScopedRegionSize(const ScopedRegionSize&) = delete;
  ScopedRegionSize& operator=(const ScopedRegionSize&) = delete;

 private:
  int width_, height_;
};

void RunMedianDriver(MedianKind kind, std::uint16_t* destination1, std::uint16_t* destination2,
                     const std::uint16_t* source, int radius) {
  const std::int64_t start = platform::MillisecondClock();
  // Taken before the parallel phase replaces these fields; the plan and the request below need the
  // size of the image, not of a sub-region.
  const int width = ProcessingState.ImageWidth;
  const int height = ProcessingState.ImageHeight;
  // Read once per call, so that the choice of path and the block count come from the same reading.
  const MedianThreadingSettings settings = ReadMedianThreadingSettings();
  if (!TakesSubRegions(settings, radius, width, height,
                       source != nullptr && destination1 != nullptr)) {
    MedianThreeLevelBorder(kind, radius, destination1, destination2, source);
  } else {
    // Built from the same size, radius and block count as the request: its tile size goes into
    // ProcessingState and its count into the log, and both must agree with the sub-regions that
    // are run.
    const SubRegionPlan plan = PlanSubRegions(width, height, radius, settings.blocksPerSide);
    SubRegionRequest request;
    request.source = source;
    request.width = width;
    request.height = height;
    // The border has the requested radius. MedianWorkerRadius never returns more than that, so a
    // worker's window around an inner sample stays within the bordered sub-region.
    request.border = radius;
    request.borderMode = kBorderMirror;
    request.blocksPerSide = settings.blocksPerSide;
    // A second output is asked for only when the kind is min/max and the caller gave a maximum
    // buffer; a median run has one output.
    request.outputCount = kind == kMedianKindMinMax && destination2 != nullptr ? 2 : 1;
    request.destination1 = destination1;
    request.destination2 = destination2;
    {
      // The inner block ends this object's life before the closing log lines, so the image size is
      // back by then.
      const ScopedRegionSize phase(plan.tileWidth, plan.tileHeight);
      RunSubRegionsLogged(request, [kind, radius](const SubRegionTile& tile) {
        MedianWorkItem item;
        item.kind = kind;
        item.index = tile.index;
        item.input = tile.input;
        item.output1 = tile.output1;
        item.output2 = tile.output2;
        // Still the requested radius; the reduction happens in MedianWorker.
        item.radius = radius;
        item.width = tile.width;
        item.height = tile.height;
        MedianWorker(item);
      });
    }
    LogSubRegionCount(kind, plan.Count());
  }
  LogDriverDone(kind, radius, static_cast<int>(platform::MillisecondClock() - start));
}

}  // namespace

void MedianThreeLevelBorder(MedianKind kind, int radius, std::uint16_t* output1,
                            std::uint16_t* output2, const std::uint16_t* source) {
  RunLogged(kind, ThreeLevelEdge::kBorder, radius, output1, output2, source,
            ProcessingState.ImageWidth, ProcessingState.ImageHeight);
}

void MedianThreeLevelWithoutBorder(MedianKind kind, int radius, std::uint16_t* output1,
                                   std::uint16_t* output2, const std::uint16_t* source) {
  RunLogged(kind, ThreeLevelEdge::kWithoutBorder, radius, output1, output2, source,
            ProcessingState.ImageWidth, ProcessingState.ImageHeight);
}

// The form MedianWorker uses: the region arrives as arguments and ProcessingState is not read for
// it.
void MedianThreeLevelWithoutBorder(MedianKind kind, int radius, std::uint16_t* output1,
                                   std::uint16_t* output2, const std::uint16_t* source, int width,
                                   int height) {
  RunLogged(kind, ThreeLevelEdge::kWithoutBorder, radius, output1, output2, source, width, height);
}

void MedianFilter5x5(std::uint16_t* pixels, int width, int height) {
  const std::int64_t start = platform::MillisecondClock();
  const FilterStatus status = Median5x5(pixels, width, height);
  // Invalid arguments and a reported lack of memory return early, so no duration line follows
  // them. The memory message prints the size carried by the status, not the arguments.
  switch (status.error) {
    case FilterError::kInvalidArguments:
      LogPrint(LOG_ERROR, "MedianFilter5x5: invalid image %d x %d.", width, height);
      return;
    case FilterError::kNoMemory:
      LogPrint(LOG_ERROR, "MedianFilter5x5: memory-alloc error Width:%d, Height:%d.", status.width,
               status.height);
      return;
    case FilterError::kNone:
      break;
    default:
      LogPrint(LOG_ERROR, "MedianFilter5x5: memory-alloc error.");
      break;
  }
  LogPrint(LOG_DEBUG, "Median(%d x %d) Filter processing time: %d ms\n", 5, 5,
           static_cast<int>(platform::MillisecondClock() - start));
}

void MedianFilterInner5x5(const std::uint16_t* source, std::uint16_t* destination, int width,
                          int height) {
  const FilterStatus status = MedianInner5x5(source, destination, width, height);
  // Invalid arguments are tested first to get a message of their own; other failures are reported
  // as a memory error. Unlike MedianFilter5x5, this one logs no duration.
  if (status.error == FilterError::kInvalidArguments) {
    LogPrint(LOG_ERROR, "MedianFilterInner5x5: invalid image %d x %d.", width, height);
  } else if (!status) {
    LogPrint(LOG_ERROR, "MedianFilterInner5x5: memory-alloc error.");
  }
}

void LogReusedMedianThreeLevel(int radius, int elapsed) {
  const int width = ProcessingState.ImageWidth;
  const int height = ProcessingState.ImageHeight;
  const MedianThreadingSettings settings = ReadMedianThreadingSettings();
  // There are no buffers to check here, so they count as set; the other conditions are those of
  // the driver. The settings are read again, so the lines follow the file as it stands now.
  if (!TakesSubRegions(settings, radius, width, height, true)) {
    LogThreeLevelCall(kMedianKindMedian, ThreeLevelEdge::kBorder, radius, elapsed);
  } else {
    // The workers' lines in sub-region order, as one worker after the other would log them.
    const int count = PlanSubRegions(width, height, radius, settings.blocksPerSide).Count();
    const int workerRadius = MedianWorkerRadius(radius);
    // Three lines per sub-region. With radius 55 the worker radius is 50, so they show a mask
    // length of 101.
    for (int index = 0; index < count; ++index) {
      LogThreeLevelCall(kMedianKindMedian, ThreeLevelEdge::kWithoutBorder, workerRadius, elapsed);
      LogWorkerDone(workerRadius, index);
    }
    LogSubRegionCount(kMedianKindMedian, count);
  }
  LogDriverDone(kMedianKindMedian, radius, elapsed);
}

MedianThreadingSettings ReadMedianThreadingSettings() {
  const CRegistryIO reader(kPanoramicSettingsFile);
  MedianThreadingSettings settings;
  settings.threading = reader.ReadInt("PARAMETER", "Threading", 0);
  // With threading off the block count keeps its default of 4, so two such readings compare equal
  // whatever the file says about blocks.
  if (settings.threading != 0)
    settings.blocksPerSide = reader.ReadInt("PARAMETER", "Threading XY Block Cnt", 4);
  return settings;
}

int MedianWorkerRadius(int requestedRadius) {
  // Radius 3 needs its own case because the loop would let it through unchanged, as it does 4, 5
  // and 6.
  if (requestedRadius == 3) return 2;
  // The descending order matters, as the first entry that fits is returned: 150 gives 50, 45 gives
  // 25, 20 gives 12 and 10 gives 7. In ascending order each radius from 7 up would give 7.
  for (int radius : {50, 25, 12, 7}) {
    if (radius <= requestedRadius) return radius;
  }
  return requestedRadius;
}

// The result is 0 even when nothing could be filtered; that case is visible only in the log.
int MedianWorker(const MedianWorkItem& item) {
  const int radius = MedianWorkerRadius(item.radius);
  MedianThreeLevelWithoutBorder(static_cast<MedianKind>(item.kind), radius, item.output1,
                                item.output2, item.input, item.width, item.height);
  LogWorkerDone(radius, item.index);
  return 0;
}

// Passes no second destination, which the driver accepts because it checks only the source and the
// first one.
void MedianThreeLevel(std::uint16_t* destination, const std::uint16_t* source, int radius) {
  RunMedianDriver(kMedianKindMedian, destination, nullptr, source, radius);
}

void MinMaxMedianThreeLevel(std::uint16_t* minimumDestination, std::uint16_t* maximumDestination,
                            const std::uint16_t* source, int radius) {
  RunMedianDriver(kMedianKindMinMax, minimumDestination, maximumDestination, source, radius);
}

}  // namespace ulvane
