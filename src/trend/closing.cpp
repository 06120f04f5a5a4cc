#include "trend/closing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "filters/morphology.h"
#include "log/processing_log.h"
#include "log/user_message.h"
#include "platform/image_buffer.h"

namespace ulvane {

bool GrayscaleClosing(std::uint16_t* image, int width, int height, int size) {
  const FilterStatus status = CloseWithDisc(image, width, height, size);
  if (status.error == FilterError::kInvalidArguments) {
    LogPrint(LOG_ERROR, "GrayscaleClosing: invalid arguments (size %d x %d, disc %d).", width,
             height, size);
  } else if (!status) {
    ShowMessage("Grayscale erosion error", "Warning");
  }
  return status.Ok();
}

std::unique_ptr<CImage> ResizeImage(const std::uint16_t* pixels, int width, int height,
                                    double ratio) {
  std::unique_ptr<CImage> image = ResampleImage(pixels, width, height, ratio);
  if (image->Width == 0) ShowMessage("ResizeImage error", "Warning");
  return image;
}

void MorphologyOperationWithBorderExpansion(const std::uint16_t* source, std::uint16_t* destination,
                                            int width, int height, double ratio, int size) {
  if (source == nullptr || destination == nullptr || width <= 0 || height <= 0) {
    LogPrint(LOG_ERROR, "MorphologyOperationWithBorderExpansion: invalid image %d x %d.", width,
             height);
    return;
  }
  const std::unique_ptr<CImage> small = ResizeImage(source, width, height, ratio);
  const int e = small->Width, d = small->Height;
  const double scaled = std::trunc(size * ratio);
  if (!(scaled >= 1.0)) return;  // the disc shrinks to nothing: destination left as it was
  if (e <= 0 || d <= 0 || !small->Pixels || scaled > (1 << 16)) {
    LogPrint(LOG_ERROR,
             "MorphologyOperationWithBorderExpansion: no shrunken image (ratio %f, size %d).",
             ratio, size);
    return;
  }
  const int k = static_cast<int>(scaled);
  const int p = k / 2;
  // An expansion beyond 2^28 samples (512 MiB) comes only from a disc far wider than the image:
  // refused like a failed allocation instead of claiming gigabytes.
  const auto expandedSamples =
      static_cast<std::uint64_t>(e + 2 * p) * static_cast<std::uint64_t>(d + 2 * p);
  ImageBuffer<std::uint16_t> cropped;
  if (expandedSamples <= (std::uint64_t{1} << 28) && !DiscClosingFits(k, e + 2 * p)) {
    // The closing would refuse this disc: say so without building the expansion first. The
    // shrunken image goes on unclosed, as the cropped expansion would have.
    ShowMessage("Grayscale erosion error", "Warning");
    cropped = CropImageBlock(small->Pixels.get(), e, 0, 0, e, d);
  } else {
    ImageBuffer<std::uint16_t> expanded;
    if (expandedSamples <= (std::uint64_t{1} << 28)) {
      expanded = ImageBuffer<std::uint16_t>::Zeroed(e + 2 * p, d + 2 * p);
    }
    if (expanded.Empty()) {
      LogPrint(LOG_ERROR,
               "MorphologyOperationWithBorderExpansion: memory-alloc error Width:%d, Height:%d.",
               e + 2 * p, d + 2 * p);
      return;
    }
    PasteImageBlock(expanded.Data(), e + 2 * p, p, p, e, d, small->Pixels.get());
    ReplicateImageBorder(expanded.Data(), e + 2 * p, d + 2 * p, small->Pixels.get(), e, d, p, p);
    GrayscaleClosing(expanded.Data(), e + 2 * p, d + 2 * p, k);
    cropped = CropImageBlock(expanded.Data(), e + 2 * p, p, p, e, d);
  }
  if (cropped.Empty()) {
    LogPrint(LOG_ERROR,
             "MorphologyOperationWithBorderExpansion: memory-alloc error Width:%d, Height:%d.", e,
             d);
    return;
  }
  const double ratio2 = std::min(static_cast<double>(width) / e, static_cast<double>(height) / d);
  // Usually the enlargement fills the image exactly: then it is resampled straight into the
  // destination, without the display container (its rendering is not used here). Otherwise, or
  // should that fail, through the container as always, with its messages.
  if (ResampleInto(cropped.Data(), e, d, ratio2, destination, width, height)) {
    LogPrint(LOG_DEBUG, "Successfully processed a %s",
             "CUlvane::MorphologyOperationWithBorderExpansion");
    return;
  }
  const std::unique_ptr<CImage> big = ResizeImage(cropped.Data(), e, d, ratio2);
  const int l = big->Width, m = big->Height;
  if (l <= 0 || m <= 0 || l > width || m > height) {
    LogPrint(LOG_ERROR,
             "MorphologyOperationWithBorderExpansion: enlarged image %d x %d does not fit %d x %d.",
             l, m, width, height);
    return;
  }
  if (l == width && m == height) {
    std::memcpy(destination, big->Pixels.get(),
                static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 2);
  } else {
    const int ox = (width - l) / 2, oy = (height - m) / 2;
    PasteImageBlock(destination, width, ox, oy, l, m, big->Pixels.get());
    ReplicateImageBorder(destination, width, height, big->Pixels.get(), l, m, ox, oy);
  }
  LogPrint(LOG_DEBUG, "Successfully processed a %s",
           "CUlvane::MorphologyOperationWithBorderExpansion");
}

}  // namespace ulvane
