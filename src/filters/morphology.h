// Grey-level closing with a flat disc, and the block copies of the trend's shrink-close-enlarge
// scheme (trend/closing.h).
#pragma once

#include <cstdint>
#include <vector>

#include "filters/filter_options.h"
#include "filters/filter_status.h"
#include "platform/image_buffer.h"

namespace ulvane {

// Closes the image in place: the maximum over a flat disc (dilation), then the minimum over
// the same disc (erosion), samples beyond the edges taken from the nearest edge sample of the
// image being filtered. The disc has K = size (made odd) samples across; mask entry (i, j) is
// set where sqrt((r - i)^2 + (r - j)^2) <= r, r = K / 2. Maxima and minima of integers are
// exact, so this works on the 16-bit samples directly and equals the float closing rounded
// back. size below 1 or above 65536, or an invalid image: kInvalidArguments. Out of memory, or a
// disc so wide for the image that its row ring passes 2^27 samples (K about 510 at 1156
// columns): kRefused. On failure the image is unchanged.
FilterStatus CloseWithDisc(std::uint16_t* image, int width, int height, int size,
                           const FilterOptions& options = {});

// Whether CloseWithDisc takes a disc of this size on rows of this width (memory apart).
bool DiscClosingFits(int size, int width);

// The disc of GrayscaleClosing row by row: entry i (dy = r - i) is the largest |dx| of the
// mask in that row. Empty for size below 1.
std::vector<int> DiscHalfWidths(int size);

// Copies the gap-free blockWidth x blockHeight block into destination at column x0, row y0
// (destinationStride in samples). The caller ensures the block fits.
void PasteImageBlock(std::uint16_t* destination, int destinationStride, int x0, int y0,
                     int blockWidth, int blockHeight, const std::uint16_t* block);

// A new gap-free blockWidth x blockHeight copy of source from column x0, row y0 on; empty for
// a size of 0 or below.
ImageBuffer<std::uint16_t> CropImageBlock(const std::uint16_t* source, int sourceStride, int x0,
                                          int y0, int blockWidth, int blockHeight);

// With the block pasted at (padX, padY) of the destinationWidth x destinationHeight image,
// fills every other sample with the nearest block sample: left and right of each block row
// its first and last sample, rows above and below copies of the first and last block rows.
// `block` is the pasted block (unused: the values are read from the destination). Arguments
// that place the block outside the destination change nothing and return false.
bool ReplicateImageBorder(std::uint16_t* destination, int destinationWidth, int destinationHeight,
                          const std::uint16_t* block, int blockWidth, int blockHeight, int padX,
                          int padY);

}  // namespace ulvane
