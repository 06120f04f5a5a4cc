/*
 * Smooths a 16-bit image in place, either with one filter call over the whole image or by cutting
 * it into tiles that pass through GaussianWorker. Both paths use the same filter and hand its
 * status to LogFailure, which only logs, so control carries on after a failure. The tile path
 * depends on RunSubRegionsLogged to supply the tile memory and to run the lambda for the tiles.
 */
#include "trend/gaussian_smoothing.h"

#include <cmath>

#include "filters/gaussian.h"
#include "log/processing_log.h"
#include "platform/clock.h"
#include "platform/image_buffer.h"
#include "trend/logged_sub_regions.h"

namespace ulvane {
namespace {

// The smoothing's failures as the library has always logged them.
void LogFailure(const FilterStatus& status) {
  // A status with neither of these two errors, success included, writes no line.
  switch (status.error) {
    case FilterError::kNoMemory:
      LogPrint(LOG_INFO, "SepFilterColumnRow memory-alloc error Width:%d, Height:%d.", status.width,
               status.height);
      break;
    case FilterError::kNoLineMemory:
      LogPrint(LOG_ERROR, "SepFilterColumnRow, ipp-col-mem-alloc error.");
      break;
    default:
      break;
  }
}

}  // namespace

int GaussianWorker(GaussianWorkItem& item) {
  // The tiles already share the workers: no further split.
  FilterOptions options;
  options.threads = 1;
  LogFailure(GaussianFilterBuffer(item.pixels, item.tileWidth, item.tileHeight, item.sigma,
                                  item.kind, options));
  // The tile memory belongs to the runner, so the item drops its pointer once the filter is done;
  // an item must be given new pixels before it is used again.
  item.pixels = nullptr;
  return 0;
}

void GaussianSmoothing(std::uint16_t* pixels, int width, int height, double sigma, bool threaded,
                       int blocksPerSide) {
  const std::int64_t start = platform::MillisecondClock();
  if (pixels == nullptr || width <= 0 || height <= 0) {
    LogPrint(LOG_ERROR, "GaussianSmoothing: invalid image %d x %d.", width, height);
    return;
  }
  if (!ValidGaussianSigma(sigma)) {
    LogPrint(LOG_ERROR, "GaussianSmoothing: invalid sigma %f.", sigma);
    return;
  }
  // The border grows with sigma and is rounded up to whole samples: sigma 3.0 gives 7.5, hence 8.
  const int radius = static_cast<int>(std::ceil(sigma * 2.5));
  if (!threaded || sigma <= 2.0) {
    LogFailure(GaussianFilterBuffer(pixels, width, height, sigma, kElementU16));
  } else {
    SubRegionRequest request;
    request.source = pixels;
    request.width = width;
    request.height = height;
    request.border = radius;
    request.borderMode = kBorderReplicate;
    request.blocksPerSide = blocksPerSide;
    request.outputCount = 0;
    request.destination1 = pixels;
    // The smoothing repeats edge samples itself: tiles need no border beyond the image.
    request.clipToImage = true;
    RunSubRegionsLogged(request, [sigma](const SubRegionTile& tile) {
      GaussianWorkItem item;
      item.index = tile.index;
      item.kind = kElementU16;
      item.pixels = tile.input;
      item.tileWidth = tile.width;
      item.tileHeight = tile.height;
      item.sigma = sigma;
      GaussianWorker(item);
    });
  }
  // Reached after a failed filter too, so this line reports elapsed time, not success. The early
  // returns above skip it.
  LogPrint(LOG_DEBUG, "Gaussian Sigma:%.3lf, Processing Time: %d ms", sigma,
           static_cast<int>(platform::MillisecondClock() - start));
}

}  // namespace ulvane
