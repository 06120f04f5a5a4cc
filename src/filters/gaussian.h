// Separable Gaussian smoothing of 16-bit images, on the calling thread or in worker tiles.
//
// The Gaussian of standard deviation sigma uses R = ceil(2.5 sigma) and a kernel of 2R + 1
// float weights (sigma 1, 3, 22: lengths 7, 17, 111). It is applied as a column pass and then a
// row pass in 32-bit float with the image edge replicated outward; the summation order of each
// output sample is stated in filters/gaussian_rows.h and is the same on every path (vector
// width, thread count, tile split), so all paths give the same bits.
#pragma once

#include <cstdint>
#include <vector>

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

// Smooths a buffer of element kind 1..7 (see ElementType) in the calling thread. Returns true
// when the buffer was smoothed; on failure the buffer keeps its values.
bool GaussianFilterBuffer(void* pixels, int width, int height, double sigma, int kind);

// The 2R + 1 normalised kernel weights for sigma, index k standing for offset k - R; length
// receives 2R + 1. An invalid sigma (not above 0, not finite, or a radius above 2^20) gives an
// empty kernel and length 0, and is logged at ERROR.
std::vector<float> MakeGaussianKernel(double sigma, int* length);

// Filters a buffer of element kind 1..7 with `kernel` in both directions: converted to float,
// filtered, converted back as trunc(value + 0.5) in double, limited to the element's range
// (kind 7 is copied back as it is). Unknown kind or failure: false, buffer unchanged.
bool SepFilterTyped(void* pixels, int width, int height, const float* kernel, int length, int kind);

// Column pass with columnKernel, then row pass with rowKernel, float source to a distinct float
// destination (both width x height, gap-free), edges replicated. Each kernel is applied
// reversed: with A = length / 2 - (1 - length % 2) (the centre for odd lengths), sample y of
// the column pass is sum over i of kernel[length - 1 - i] * source(y - A + i), likewise along
// rows. Odd symmetric kernels, equal in both directions, use the order of gaussian_rows.h;
// other kernels sum i = 0..length - 1 in turn.
bool SepFilterColumnRow(const float* source, float* destination, int width, int height,
                        const float* rowKernel, const float* columnKernel, int rowLength,
                        int columnLength);

}  // namespace ulvane
