// The Gaussian as the enhancement runs it: on the calling thread or in worker tiles, logged.
// The arithmetic is that of filters/gaussian.h on every path, so both give the same image.
#pragma once

#include <cstdint>

namespace ulvane {

// The work of one worker tile of the parallel path.
struct GaussianWorkItem {
  int index = 0;                    // tile number, row-major
  int kind = 2;                     // element-kind code, always 2 (unsigned 16-bit)
  std::uint16_t* pixels = nullptr;  // the tile, smoothed in place; owned by the tile runner
  int tileWidth = 0;                // block width + 2R
  int tileHeight = 0;               // block height + 2R
  double sigma = 0.0;
};

// Smooths the width x height image in place. threaded selects worker tiles (blocksPerSide
// clamped to 2..8) for sigma above 2.0; sigma 2.0 and below always runs in the calling thread,
// which may itself split the rows over the available cores. Both paths give the same image.
// Invalid input (no pixels, a size of 0 or below, sigma not above 0) is logged at ERROR and
// leaves the image as it was. Logs "Gaussian Sigma:%.3lf, Processing Time: %d ms" at DEBUG.
void GaussianSmoothing(std::uint16_t* pixels, int width, int height, double sigma, bool threaded,
                       int blocksPerSide);

// Worker-tile entry: smooths the item's tile in place on the worker's own thread. Returns 0.
int GaussianWorker(GaussianWorkItem& item);

}  // namespace ulvane
