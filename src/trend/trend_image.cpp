#include "trend/trend_image.h"

#include <cmath>
#include <cstring>

#include "interface/dumps.h"
#include "interface/settings.h"
#include "log/processing_log.h"
#include "pipeline/processing_state.h"
#include "platform/image_buffer.h"
#include "platform/large_buffer.h"
#include "platform/workers.h"
#include "trend/closing.h"
#include "trend/gaussian_smoothing.h"

namespace ulvane {

std::int32_t TruncateSigma(double sigma) {
  if (std::isnan(sigma)) return 0;
  // Both limits are exact in a double, so these two tests catch each value the cast could not
  // represent. Inside them 2.9 gives 2 and -2.9 gives -2.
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

// Smooths the trend in destination in place with the trend Gaussian, dumping it under the given
// name when dumps are on. (Smoothing a copy and copying it back gives the same image.)
void SmoothInPlace(std::uint16_t* destination, int width, int height, std::int32_t sigma,
                   const char* dumpName) {
  const CRegistryIO settings(kPanoramicSettingsFile);
  const bool threaded = settings.ReadInt("PARAMETER", "Threading Gaussian", 0) != 0;
  const int blocks = settings.ReadInt("PARAMETER", "Threading XY Block Cnt Gaussian", 4);
  GaussianSmoothing(destination, width, height, static_cast<double>(sigma), threaded, blocks);
  if (ProcessingState.SaveIntermediate != 0)
    SaveRawImageNamed(dumpName, destination, width, height);
}

}  // namespace

void GetTrendImage(const std::uint16_t* source, std::uint16_t* destination, int width, int height,
                   std::int32_t sigma) {
  const CRegistryIO settings(kPanoramicSettingsFile);
  ProcessingState.TrendMorphologySize =
      settings.ReadInt("TREND_IMAGE", "Trend Morphology Size", 235);
  const int method = TrendMethodFor(ProcessingState.ImageType);
  const std::size_t bytes = CheckedSampleCount(width, height) * sizeof(std::uint16_t);
  // The destination is the working image of both methods: no copies of the image, which
  // are fresh memory to touch. A source that is the destination is read from a copy.
  ImageBuffer<std::uint16_t> sourceCopy;
  if (source == destination && (method == kTrendGaussian || method == kTrendMorphology)) {
    sourceCopy = LargeImage<std::uint16_t>(width, height);
    if (sourceCopy.Empty()) {
      LogPrint(LOG_ERROR, "CUlvane::GetTrendImage: unable to allocate the working image");
      return;
    }
    std::memcpy(sourceCopy.Data(), source, bytes);
    source = sourceCopy.Data();
  }
  if (method == kTrendGaussian) {
    platform::ParallelCopy(destination, source, bytes);
    SmoothInPlace(destination, width, height, sigma, "GaussianTrend.raw");
  } else if (method == kTrendMorphology) {
    // The closing leaves its output as it found it (zero) when the disc shrinks to nothing.
    platform::ParallelZero(destination, bytes);
    MakePreTrendImageUsingMorphology(source, destination, width, height);
    SmoothInPlace(destination, width, height, sigma, "Morph_GaussianTrend.raw");
  }
  LogPrint(LOG_DEBUG, "Successfully processed a CUlvane::GetTrendImage() method : %d", method);
}

void MakePreTrendImageUsingMorphology(const std::uint16_t* source, std::uint16_t* destination,
                                      int width, int height) {
  // The ratio and the smoothing options come from the cephalometric settings file, while the
  // morphology size was read from the panoramic one.
  const CRegistryIO settings(kCephalometricSettingsFile);
  const double ratio = settings.ReadDouble("PARAMETER", "Resize ratio To make trend image", 0.25);
  MorphologyOperationWithBorderExpansion(source, destination, width, height, ratio,
                                         ProcessingState.TrendMorphologySize);
  // This optional pass comes on top of the Gaussian that GetTrendImage applies afterwards. The
  // dump below is taken after it and so shows what that Gaussian receives.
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
