// The trend's closing as the enhancement runs it: the shrink-close-enlarge scheme, the closing
// and the resize, with the library's log lines and "Warning" messages around the pure filters
// of filters/morphology.h and filters/resize.h.
#pragma once

#include <cstdint>
#include <memory>

#include "filters/resize.h"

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

// CloseWithDisc; invalid arguments are logged at ERROR, a refused disc shows the message
// "Grayscale erosion error" (caption "Warning"). False when the image was not closed.
bool GrayscaleClosing(std::uint16_t* image, int width, int height, int size);

// ResampleImage; a failure shows "ResizeImage error" with the caption "Warning" and returns an
// empty container.
std::unique_ptr<CImage> ResizeImage(const std::uint16_t* pixels, int width, int height,
                                    double ratio);

}  // namespace ulvane
