/*
 * Splits one image into a smooth trend and a sum of three amplified detail bands. The work image
 * is smoothed four times independently, and a fifth path runs it through a median filter and the
 * trend step. All five results pass through the same look-up table before neighbouring ones are
 * subtracted, so the bands are differences of table values, not of raw samples. The trend leaves
 * in two forms, before and after the table.
 */
#include "pipeline/trend_detail_extraction.h"

#include <cstring>

#include "interface/dumps.h"
#include "interface/settings.h"
#include "log/processing_log.h"
#include "pipeline/detail_layers.h"
#include "pipeline/median_steps.h"
#include "pipeline/processing_state.h"
#include "platform/image_buffer.h"
#include "platform/large_buffer.h"
#include "trend/gaussian_smoothing.h"
#include "trend/trend_image.h"

namespace ulvane {

// logLut is indexed directly with 16-bit samples, so it needs an entry for each value from 0 to
// 65535.
void ExtractTrendDetailImage(const std::uint16_t* workImage, std::uint16_t* trendLog,
                             std::uint16_t* trendRaw, std::int16_t* detailSum,
                             const std::uint16_t* logLut, int width, int height, int mode) {
  const CRegistryIO settings(MainSettingsFileName(mode));
  const bool threaded = settings.ReadInt("PARAMETER", "Threading Gaussian", 0) != 0;
  const int blocks = settings.ReadInt("PARAMETER", "Threading XY Block Cnt Gaussian", 4);
  const double sigma1 = settings.ReadDouble("PARAMETER", "Sigma Layer 1", 1.0);
  const double sigma2 = settings.ReadDouble("PARAMETER", "Sigma Layer 2", 1.0);
  const double sigma3 = settings.ReadDouble("PARAMETER", "Sigma Layer 3", 1.0);
  const double sigma5 = settings.ReadDouble("PARAMETER", "Sigma Layer 5", 1.0);
  const double sigma6 = settings.ReadDouble("PARAMETER", "Sigma Layer 6", 1.0);
  // mode selects only the main settings file; these three slopes come from the same section
  // whatever the mode. The numbers in their keys differ from the band numbers: a scales d1, b
  // scales d2 and c scales d3.
  const CRegistryIO selector(kImageTypeSelectorFile);
  const std::int32_t a = selector.ReadInt("IMAGE TYPE3", "Layer_2_slope", 65);
  const std::int32_t b = selector.ReadInt("IMAGE TYPE3", "Layer_3_slope", 32);
  const std::int32_t c = selector.ReadInt("IMAGE TYPE3", "Layer_6_slope", 20);

  ImageBuffer<std::uint16_t> c1 = LargeImage<std::uint16_t>(width, height);
  ImageBuffer<std::uint16_t> c2 = LargeImage<std::uint16_t>(width, height);
  ImageBuffer<std::uint16_t> c3 = LargeImage<std::uint16_t>(width, height);
  ImageBuffer<std::uint16_t> c5 = LargeImage<std::uint16_t>(width, height);
  ImageBuffer<std::uint16_t> filtered = ZeroedLargeImage<std::uint16_t>(width, height);
  ImageBuffer<std::uint16_t> trend = ZeroedLargeImage<std::uint16_t>(width, height);
  ImageBuffer<std::uint16_t> trendInLog = LargeImage<std::uint16_t>(width, height);
  ImageBuffer<std::int16_t> d1 = LargeImage<std::int16_t>(width, height);
  ImageBuffer<std::int16_t> d2 = LargeImage<std::int16_t>(width, height);
  ImageBuffer<std::int16_t> d3 = LargeImage<std::int16_t>(width, height);
  // Checked before any output is written, so on this path trendLog and detailSum keep their
  // previous contents.
  if (c1.Empty() || c2.Empty() || c3.Empty() || c5.Empty() || filtered.Empty() || trend.Empty() ||
      trendInLog.Empty() || d1.Empty() || d2.Empty() || d3.Empty()) {
    LogPrint(LOG_ERROR, "ExtractTrendDetailImage: unable to allocate the working images of %d x %d",
             width, height);
    // TrendRaw as the driver handed it over when it was an image of its own: cleared.
    std::memset(trendRaw, 0, CheckedSampleCount(width, height) * sizeof(std::uint16_t));
    return;
  }
  const std::size_t count = c1.Size();
  const std::pair<ImageBuffer<std::uint16_t>*, double> smoothings[] = {
      {&c1, sigma1}, {&c2, sigma2}, {&c3, sigma3}, {&c5, sigma5}};
  // Each smoothing starts from a fresh copy of workImage, not from the previous result, so the
  // sigmas do not accumulate and workImage stays intact for the median step.
  for (const auto& [copy, sigma] : smoothings) {
    std::memcpy(copy->Data(), workImage, copy->Bytes());
    GaussianSmoothing(copy->Data(), width, height, sigma, threaded, blocks);
  }

  // The last read of workImage. The copy into trendRaw must stay below it, since both may be the
  // same storage.
  MedianFilterInner5x5(workImage, filtered.Data(), width, height);
  GetTrendImage(filtered.Data(), trend.Data(), width, height, TruncateSigma(sigma6));
  std::memcpy(trendRaw, trend.Data(), trend.Bytes());

  // trend itself is left unmapped; its table values go to trendInLog, which d3 is built from.
  for (std::size_t i = 0; i < count; ++i) {
    c1[i] = logLut[c1[i]];
    c2[i] = logLut[c2[i]];
    c3[i] = logLut[c3[i]];
    c5[i] = logLut[c5[i]];
    trendInLog[i] = logLut[trend[i]];
  }
  std::memcpy(trendLog, trendInLog.Data(), trendInLog.Bytes());

  LayerDifference(c1.Data(), c2.Data(), d1.Data(), count, false);
  LayerDifference(c2.Data(), c3.Data(), d2.Data(), count, false);
  LayerDifference(c5.Data(), trendInLog.Data(), d3.Data(), count, false);
  // The layers are amplified in place, so the dumps below show amplified bands. The sum is formed
  // in int and its low 16 bits are stored: amplified samples of 20000, 15000 and 0 would give
  // -30536.
  for (std::size_t i = 0; i < count; ++i) {
    d1[i] = AmplifySample(d1[i], a);
    d2[i] = AmplifySample(d2[i], b);
    d3[i] = AmplifySample(d3[i], c);
    detailSum[i] = static_cast<std::int16_t>(d2[i] + d1[i] + d3[i]);
  }
  if (ProcessingState.SaveIntermediate != 0) {
    SaveRawImageNamed("Detail_Layer1.raw", d1.Data(), width, height);
    SaveRawImageNamed("Detail_Layer2.raw", d2.Data(), width, height);
    SaveRawImageNamed("Detail_Layer3.raw", d3.Data(), width, height);
    SaveRawImageNamed("Detail_Image.raw", detailSum, width, height);
  }
  LogPrint(LOG_DEBUG, "Successfully processed a %s", "ExtractTrendDetailImage");
}

}  // namespace ulvane
