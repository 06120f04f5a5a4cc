// Separable Gaussian smoothing: the kernel and the separable float passes.
//
// The Gaussian of standard deviation sigma uses R = ceil(2.5 sigma) and a kernel of 2R + 1
// float weights (sigma 1, 3, 22: lengths 7, 17, 111). It is applied as a column pass and then a
// row pass in 32-bit float with the image edge replicated outward; the summation order of each
// output sample is stated in filters/gaussian_rows.h and is the same on every path (vector
// width, thread count, tile split), so all paths give the same bits.
#pragma once

#include <cstdint>
#include <vector>

#include "filters/filter_options.h"
#include "filters/filter_status.h"

namespace ulvane {

// Smooths a buffer of element kind 1..7 (see ElementType), its rows split over the workers of
// `options`. On failure the buffer keeps its values: kInvalidArguments, or kNoMemory with the
// width and the height plus kernel length plus 1 of the float buffers that could not be had,
// or kNoLineMemory for the row buffers of the passes.
FilterStatus GaussianFilterBuffer(void* pixels, int width, int height, double sigma, int kind,
                                  const FilterOptions& options = {});

// Sigma above 0, finite, and a radius ceil(2.5 sigma) of at most 65536.
bool ValidGaussianSigma(double sigma);

// The 2R + 1 normalised kernel weights for sigma, index k standing for offset k - R; length
// receives 2R + 1. An invalid sigma (see ValidGaussianSigma) gives an empty kernel and length 0.
std::vector<float> MakeGaussianKernel(double sigma, int* length);

// Filters a buffer of element kind 1..7 with `kernel` in both directions: converted to float,
// filtered, converted back as trunc(value + 0.5) in double, limited to the element's range
// (kind 7 is copied back as it is). Unknown kind or failure: the status of
// GaussianFilterBuffer, buffer unchanged.
FilterStatus SepFilterTyped(void* pixels, int width, int height, const float* kernel, int length,
                            int kind, const FilterOptions& options = {});

// Column pass with columnKernel, then row pass with rowKernel, float source to a distinct float
// destination (both width x height, gap-free), edges replicated. Each kernel is applied
// reversed: with A = length / 2 - (1 - length % 2) (the centre for odd lengths), sample y of
// the column pass is sum over i of kernel[length - 1 - i] * source(y - A + i), likewise along
// rows. Odd symmetric kernels, equal in both directions, use the order of gaussian_rows.h;
// other kernels sum i = 0..length - 1 in turn.
FilterStatus SepFilterColumnRow(const float* source, float* destination, int width, int height,
                                const float* rowKernel, const float* columnKernel, int rowLength,
                                int columnLength, const FilterOptions& options = {});

}  // namespace ulvane
