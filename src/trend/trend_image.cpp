#include "trend/trend_image.h"

#include <cmath>
#include <cstring>

#include "interface/dumps.h"
#include "interface/settings.h"
#include "log/processing_log.h"
#include "pipeline/processing_state.h"
#include "platform/image_buffer.h"
#include "platform/large_buffer.h"
#include "trend/closing.h"
#include "trend/gaussian_smoothing.h"

namespace ulvane {

std::int32_t TruncateSigma(double sigma) {
  if (std::isnan(sigma)) return 0;
  if (sigma >= 2147483647.0) return 2147483647;
  if (sigma <= -2147483648.0) return -2147483647 - 1;
  return static_cast<std::int32_t>(sigma);
}

namespace {

// "USE MORPHOLOGY" of the image type: types 1, 2 and 3 have their own section and default,
// every other type reads "IMAGE TYPE4".
int TrendMethodFor(int imageType) {
  const CRegistryIO selector(kImageTypeSelectorFile);
  switch (imageType) {
    case 1:
      return selector.ReadInt("IMAGE TYPE1", "USE MORPHOLOGY", 1);
    case 2:
      return selector.ReadInt("IMAGE TYPE2", "USE MORPHOLOGY", 2);
    case 3:
      return selector.ReadInt("IMAGE TYPE3", "USE MORPHOLOGY", kTrendGaussian);
    default:
      return selector.ReadInt("IMAGE TYPE4", "USE MORPHOLOGY", kTrendMorphology);
  }
}

// Copies the image, smooths the copy with the trend Gaussian and hands it to destination,
// dumping it under the given name when dumps are on.
void SmoothedCopyInto(const std::uint16_t* image, std::uint16_t* destination, int width, int height,
                      std::int32_t sigma, const char* dumpName) {
  ImageBuffer<std::uint16_t> copy = LargeImage<std::uint16_t>(width, height);
  if (copy.Empty()) {
    LogPrint(LOG_ERROR, "CUlvane::GetTrendImage: unable to allocate the trend image");
    return;
  }
  std::memcpy(copy.Data(), image, copy.Bytes());
  const CRegistryIO settings(kPanoramicSettingsFile);
  const bool threaded = settings.ReadInt("PARAMETER", "Threading Gaussian", 0) != 0;
  const int blocks = settings.ReadInt("PARAMETER", "Threading XY Block Cnt Gaussian", 4);
  GaussianSmoothing(copy.Data(), width, height, static_cast<double>(sigma), threaded, blocks);
  if (ProcessingState.SaveIntermediate != 0)
    SaveRawImageNamed(dumpName, copy.Data(), width, height);
  std::memcpy(destination, copy.Data(), copy.Bytes());
}

}  // namespace

void GetTrendImage(const std::uint16_t* source, std::uint16_t* destination, int width, int height,
                   std::int32_t sigma) {
  const CRegistryIO settings(kPanoramicSettingsFile);
  ProcessingState.TrendMorphologySize =
      settings.ReadInt("TREND_IMAGE", "Trend Morphology Size", 235);
  ImageBuffer<std::uint16_t> closed = ZeroedLargeImage<std::uint16_t>(width, height);
  const int method = TrendMethodFor(ProcessingState.ImageType);
  if (closed.Empty()) {
    LogPrint(LOG_ERROR, "CUlvane::GetTrendImage: unable to allocate the working image");
  } else if (method == kTrendGaussian) {
    SmoothedCopyInto(source, destination, width, height, sigma, "GaussianTrend.raw");
  } else if (method == kTrendMorphology) {
    MakePreTrendImageUsingMorphology(source, closed.Data(), width, height);
    SmoothedCopyInto(closed.Data(), destination, width, height, sigma, "Morph_GaussianTrend.raw");
  }
  LogPrint(LOG_DEBUG, "Successfully processed a CUlvane::GetTrendImage() method : %d", method);
}

void MakePreTrendImageUsingMorphology(const std::uint16_t* source, std::uint16_t* destination,
                                      int width, int height) {
  const CRegistryIO settings(kCephalometricSettingsFile);
  const double ratio = settings.ReadDouble("PARAMETER", "Resize ratio To make trend image", 0.25);
  MorphologyOperationWithBorderExpansion(source, destination, width, height, ratio,
                                         ProcessingState.TrendMorphologySize);
  if (settings.ReadInt("TREND_IMAGE", "Smoothing Trend Image", 0) != 0) {
    const double sigma = settings.ReadDouble("TREND_IMAGE", "Smoothing Trend Image Sigma", 1.0);
    const bool threaded = settings.ReadInt("PARAMETER", "Threading Gaussian", 0) != 0;
    const int blocks = settings.ReadInt("PARAMETER", "Threading XY Block Cnt Gaussian", 4);
    GaussianSmoothing(destination, width, height, sigma, threaded, blocks);
  }
  if (ProcessingState.SaveIntermediate != 0) {
    SaveRawImageNamed("MorphologyTrend.raw", destination, width, height);
  }
  LogPrint(LOG_DEBUG, "Successfully processed a %s", "CUlvane::MakePreTrendImageUsingMorphology");
}

}  // namespace ulvane
