// Grey-level closing with a flat disc, and the shrink-close-enlarge scheme of the trend.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/image_buffer.h"

namespace ulvane {

// Closes source with a disc of diameter `size` at full resolution, working on a copy shrunk by
// `ratio` with ResizeImage: the copy is padded by k / 2 (k = trunc(size x ratio)) with
// replicated edges, closed with a disc of diameter k, cropped, enlarged back by
// min(width / e, height / d) and centred in destination with replicated margins. A disc that
// shrinks below 1 leaves destination as it was. A shrunken copy of no samples is logged at
// ERROR and leaves destination as it was. A disc the closing refuses is found before the
// padded copy is built: the shrunken copy is enlarged back unclosed, after the warning.
void MorphologyOperationWithBorderExpansion(const std::uint16_t* source, std::uint16_t* destination,
                                            int width, int height, double ratio, int size);

// Closes the image in place: the maximum over a flat disc (dilation), then the minimum over
// the same disc (erosion), samples beyond the edges taken from the nearest edge sample of the
// image being filtered. The disc has K = size (made odd) samples across; mask entry (i, j) is
// set where sqrt((r - i)^2 + (r - j)^2) <= r, r = K / 2. Maxima and minima of integers are
// exact, so this works on the 16-bit samples directly and equals the float closing rounded
// back. size below 1 or an invalid image: logged at ERROR, false. Out of memory, or a disc so
// wide for the image that its row ring passes 2^27 samples (K about 510 at 1156 columns): the
// message "Grayscale erosion error" (caption "Warning"), image unchanged, false.
bool GrayscaleClosing(std::uint16_t* image, int width, int height, int size);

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
// that place the block outside the destination are logged at ERROR and change nothing.
void ReplicateImageBorder(std::uint16_t* destination, int destinationWidth, int destinationHeight,
                          const std::uint16_t* block, int blockWidth, int blockHeight, int padX,
                          int padY);

}  // namespace ulvane
