/*
 * Builds the detail sum of an image from six bands. Each layer smooths the image at its own scale,
 * maps the result through the log table, subtracts it from the previous layer's mapped image,
 * amplifies the difference and puts it into the sum. Layer 1 overwrites the sum and the others add
 * to it, while smoothImage and trendLog take turns as previous image and target. The six functions
 * therefore have to run in order on the same buffers. Settings are read again in each layer.
 */
#include "pipeline/detail_layers.h"

#include <cstring>
#include <string>

#include "filters/sample_difference.h"
#include "interface/dumps.h"
#include "interface/settings.h"
#include "log/processing_log.h"
#include "pipeline/median_steps.h"
#include "pipeline/processing_state.h"
#include "platform/clock.h"
#include "platform/image_buffer.h"
#include "platform/large_buffer.h"
#include "platform/workers.h"
#include "trend/gaussian_smoothing.h"
#include "trend/trend_image.h"

namespace ulvane {

// Takes whichever is farther from zero in the sample's direction: half the sample, or a line of
// steepness slope/4 that starts at the offset. With slope 4 and offset 40, a sample of 20 gives
// max(10, -10) = 10 and a sample of 100 gives max(50, 70) = 70. The negative branch mirrors this,
// so -100 gives -70.
std::int16_t CoreLayer1Sample(std::int16_t v, std::int32_t slope, std::int32_t offset) {
  // Products wrap in 32 bits like the rest of the detail arithmetic (no undefined overflow).
  auto mul = [](std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
  };
  std::int32_t result;
  if (v >= 0) {
    const std::int32_t halved = v / 2;
    const std::int32_t raised = offset / 4 + mul(v - offset, slope) / 4;
    result = halved > raised ? halved : raised;
  } else {
    const std::int32_t halved = v / 2;
    const std::int32_t lowered = mul(v + offset, slope) / 4 - offset / 4;
    result = halved < lowered ? halved : lowered;
  }
  // Keeps the low 16 bits; a result outside the range is not saturated.
  return static_cast<std::int16_t>(result);
}

// The slope counts in quarters: 4 leaves a sample as it is, and 6 turns -10 into -15. Fractions
// are dropped towards zero, so -3 with slope 6 gives -18 / 4 = -4.
std::int16_t AmplifySample(std::int16_t d, std::int32_t slope) {
  const auto product =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(d) * static_cast<std::uint32_t>(slope));
  // trunc(product x 0.25) in double equals the truncating integer division: the scaling is exact.
  return static_cast<std::int16_t>(product / 4);
}

std::int16_t DivideByMaximumSample(std::int16_t d, std::uint16_t maximum) {
  // A neighbourhood whose maximum is zero yields no detail instead of a division by zero.
  if (maximum == 0) return 0;
  // The result is in thousandths of the maximum: 50 against 200 gives 250.
  const float quotient = static_cast<float>(d) / static_cast<float>(maximum) * 1000.0f;
  // Goes through 32 bits because converting a float straight to a type that cannot hold it is
  // undefined. The largest magnitude, about 32.8 million for a maximum of 1, fits there.
  return static_cast<std::int16_t>(static_cast<std::int32_t>(quotient));
}

// Rounds up to a multiple of 5 between 15 and 55, then jumps to 75: 30 stays 30, 31 becomes 35, 56
// becomes 75.
int Layer5MedianRadius(int setting) {
  if (setting <= 15) return 15;
  if (setting > 55) return 75;
  return (setting + 4) / 5 * 5;
}

void LayerDifference(const std::uint16_t* previous, const std::uint16_t* current,
                     std::int16_t* difference, std::size_t count, bool useSimd) {
  FilterOptions options;
  options.path = useSimd ? BestVectorPath() : VectorPath::kScalar;
  SubtractSamples(previous, current, difference, count, options);
}

namespace {

struct LayerSpec {
  int layer;         // 1..5
  int medianRadius;  // 0: layer 1's 5x5 median; layer 5 reads its own
  int localMaximumRadius;
  double defaultSigma;
};

// The index is the layer number minus one, so layer 4 uses kLayers[3].
constexpr LayerSpec kLayers[6] = {{1, 0, 3, 1.0},    {2, 10, 7, 3.0},  {3, 20, 12, 6.0},
                                  {4, 30, 25, 11.0}, {5, 0, 51, 16.0}, {6, 150, 0, 22.0}};

std::string LayerKey(const char* stem, int layer) { return stem + std::to_string(layer); }

void MapThroughTable(std::uint16_t* image, std::size_t count, const std::uint16_t* logLut) {
  // The sample itself is the index, so the table needs 65536 entries to cover every 16-bit value.
  platform::ParallelForEachSample(count, [&](std::size_t i) { image[i] = logLut[image[i]]; });
}

// The sample-wise adjustments after the amplification: layer 2 damps values above a threshold,
// layers 3 and 6 raise values below a bound; 0 switches each off.
struct BandAdjustment {
  std::int32_t dampAbove = 0;
  std::int32_t lowerBound = 0;
};

inline std::int16_t AdjustSample(std::int16_t d, const BandAdjustment& adjustment) {
  // The whole value is scaled, not just the part above the threshold. With a threshold of 500, a
  // sample of 501 becomes 300 while 500 stays 500.
  if (adjustment.dampAbove != 0 && d > adjustment.dampAbove) {
    d = static_cast<std::int16_t>(static_cast<std::int32_t>(d * 0.6));
  }
  // Tested after the damping and on its result. A bound of -50 lifts -200 to -50 and leaves -20
  // alone.
  if (adjustment.lowerBound != 0 && d < adjustment.lowerBound)
    d = static_cast<std::int16_t>(adjustment.lowerBound);
  return d;
}

// The common case of the pass below, as one loop the compiler vectorises: no adjustment, and a
// slope within 16 bits, so that the 32-bit product of a difference and the slope cannot wrap
// and equals AmplifySample's. The band is written only when it is dumped: nothing else reads it.
template <bool kKeepBand>
void AmplifiedDifferenceRange(const std::uint16_t* previous, const std::uint16_t* current,
                              std::int16_t* band, std::int16_t* sum, std::size_t count,
                              std::int16_t slope) {
  for (std::size_t i = 0; i < count; ++i) {
    // The subtraction is done in int and then cut to 16 bits, so a difference beyond that range
    // wraps.
    const auto d = static_cast<std::int16_t>(previous[i] - current[i]);
    const auto amplified = static_cast<std::int16_t>(static_cast<std::int32_t>(d) * slope / 4);
    if constexpr (kKeepBand) band[i] = amplified;
    sum[i] = static_cast<std::int16_t>(sum[i] + amplified);
  }
}

}  // namespace

// Decides which loop AmplifiedDifferenceInto runs. A slope of 40000, for example, takes the
// general one, where AmplifySample multiplies in unsigned arithmetic that may wrap.
bool FastAmplifiedDifference(std::int32_t slope, std::int32_t dampAbove, std::int32_t lowerBound) {
  return dampAbove == 0 && lowerBound == 0 && slope >= -32768 && slope <= 32767;
}

// Forms previous minus current, amplifies and adjusts it, and adds it to the sum in one pass. On
// the fast path without keepBand the band buffer is left untouched and still holds older data, so
// callers may read it afterwards only if they asked to keep it.
void AmplifiedDifferenceInto(const std::uint16_t* previous, const std::uint16_t* current,
                             std::int16_t* band, std::int16_t* sum, std::size_t count,
                             std::int32_t slope, std::int32_t dampAbove, std::int32_t lowerBound,
                             bool keepBand, bool useSimd) {
  const BandAdjustment adjustment{dampAbove, lowerBound};
  const bool fast = FastAmplifiedDifference(slope, dampAbove, lowerBound);
  // Each range reads and writes only its own samples, so the ranges can run in parallel without a
  // lock.
  platform::ParallelForRanges(count, [&](std::size_t begin, std::size_t end) {
    if (fast) {
      // Loses nothing, because the fast path is taken only for slopes that fit 16 bits.
      const auto s = static_cast<std::int16_t>(slope);
      if (keepBand) {
        AmplifiedDifferenceRange<true>(previous + begin, current + begin, band + begin, sum + begin,
                                       end - begin, s);
      } else {
        AmplifiedDifferenceRange<false>(previous + begin, current + begin, nullptr, sum + begin,
                                        end - begin, s);
      }
      return;
    }
    // Here the band is also the working buffer for the difference, so it must be a real buffer
    // even when keepBand is false.
    LayerDifference(previous + begin, current + begin, band + begin, end - begin, useSimd);
    for (std::size_t i = begin; i < end; ++i) {
      const std::int16_t d = AdjustSample(AmplifySample(band[i], slope), adjustment);
      band[i] = d;
      sum[i] = static_cast<std::int16_t>(sum[i] + d);
    }
  });
}

namespace {

// A fingerprint of a buffer's content: four independent multiply-xor lanes over 8-byte words.
std::uint64_t Fingerprint(const std::uint16_t* data, std::size_t count) {
  constexpr std::uint64_t kPrime = 0x100000001B3ull;
  std::uint64_t lane[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                           0x27D4EB2F165667C5ull};
  // Four samples make one word, and words are taken four at a time. With 30 samples there are 7
  // words: the first 4 go through the lanes and the last 14 samples are hashed one by one below.
  const std::size_t words = count / 4;
  std::size_t w = 0;
  for (; w + 4 <= words; w += 4) {
    for (int k = 0; k < 4; ++k) {
      std::uint64_t word;
      // Copied rather than read through a cast pointer, which would break the aliasing and
      // alignment rules.
      std::memcpy(&word, data + (w + static_cast<std::size_t>(k)) * 4, sizeof(word));
      lane[k] = (lane[k] ^ word) * kPrime;
    }
  }
  // Starting from the count makes the length part of the fingerprint.
  std::uint64_t hash = count;
  for (std::size_t i = w * 4; i < count; ++i) hash = (hash ^ data[i]) * kPrime;
  for (std::uint64_t value : lane) hash = (hash ^ value) * kPrime;
  return hash ^ (hash >> 29);
}

// What a median layer left in its target: the log-mapped median of WorkImage at a radius.
// With the usual settings layer 5 filters WorkImage at the same radius as layer 4, so its
// mapped median is the one layer 4 left behind; the fingerprints make sure the image, the
// previous layer's buffer and the table are still what they were.
struct MappedMedianRecord {
  bool valid = false;
  // Both pointers serve for comparison only and are not followed through the record. Equal
  // addresses do not prove equal content, as the buffers are reused; the hashes cover that.
  const std::uint16_t* source = nullptr;
  const std::uint16_t* mapped = nullptr;
  int regionWidth = 0, regionHeight = 0, radius = 0;
  MedianThreadingSettings threading;
  std::uint64_t sourceHash = 0, mappedHash = 0, lutHash = 0;
};
// One record shared by all calls and kept without a lock, so the middle layers must not run on two
// threads at once.
MappedMedianRecord lastMappedMedian;

// Smooths WorkImage into the target at the layer's scale (Gaussian or median, by setting).
void SmoothLayer(const LayerSpec& spec, const CRegistryIO& settings, const std::uint16_t* workImage,
                 std::uint16_t* target, int width, int height) {
  const int layer = spec.layer;
  // Each layer has its own switch: a nonzero value selects the Gaussian, zero or a missing key the
  // median.
  if (settings.ReadInt("PARAMETER", LayerKey("Gaussian Smoothing Layer ", layer), 0) != 0) {
    const double sigma =
        settings.ReadDouble("PARAMETER", LayerKey("Sigma Layer ", layer), spec.defaultSigma);
    const bool threaded = settings.ReadInt("PARAMETER", "Threading Gaussian", 0) != 0;
    const int blocks = settings.ReadInt("PARAMETER", "Threading XY Block Cnt Gaussian", 4);
    // Layer 1 is smoothed in place: its target already holds the image and its workImage is null,
    // so nothing may be copied. The factor 2 is the size of a sample in bytes.
    if (layer != 1)
      platform::ParallelCopy(target, workImage, CheckedSampleCount(width, height) * 2);
    GaussianSmoothing(target, width, height, sigma, threaded, blocks);
    LogPrint(LOG_DEBUG, "Detail %d layer processing : GASSUIAN %.2lf\n", layer, sigma);
    return;
  }
  switch (layer) {
    case 1:
      MedianFilter5x5(target, width, height);
      LogPrint(LOG_DEBUG, "Detail 1 layer processing : MEDIAN 1\n");
      break;
    case 5: {
      const int setting = settings.ReadInt("PARAMETER", "Median Layer 5", 30);
      MedianThreeLevel(target, workImage, Layer5MedianRadius(setting));
      // Logs the setting, not the radius used: a setting of 31 is logged as 31 while the filter
      // gets 35.
      LogPrint(LOG_DEBUG, "Detail 5 layer processing : MEDIAN %d\n", setting);
      break;
    }
    default: {
      // Figures for the log text, indexed by layer. Layers 2, 3 and 4 show 3, 6 and 12, although
      // the radii passed to the filter are 10, 20 and 30.
      static constexpr int kShownScale[] = {0, 1, 3, 6, 12};
      MedianThreeLevel(target, workImage, spec.medianRadius);
      LogPrint(LOG_DEBUG, "Detail %d layer processing : MEDIAN %d\n", layer, kShownScale[layer]);
    }
  }
}

// Divides the band by the local maximum of the layer's smoothed image; layers 1 and 2 also
// dump the three images the division used, whether or not dumps are switched on.
void DivideByLocalMaximum(const LayerSpec& spec, std::int16_t* band, std::uint16_t* divisionImage,
                          const std::uint16_t* target, int width, int height) {
  ImageBuffer<std::uint16_t> minimum = LargeImage<std::uint16_t>(width, height);
  // Without memory for the minimum image the band stays amplified but undivided, and the layer
  // carries on with it.
  if (minimum.Empty()) {
    LogPrint(LOG_ERROR, "Detail %d layer: unable to allocate the local minimum image", spec.layer);
    return;
  }
  // The previous content of divisionImage is lost here: it receives this layer's local maximum.
  // The minimum image is used only for the dumps.
  MinMaxMedianThreeLevel(minimum.Data(), divisionImage, target, spec.localMaximumRadius);
  if (spec.layer <= 2) {
    const std::string stem = "Diff_Layer " + std::to_string(spec.layer);
    SaveRawImageNamed(stem + "-median1.raw", target, width, height);
    SaveRawImageNamed(stem + "-max.raw", divisionImage, width, height);
    SaveRawImageNamed(stem + "-min.raw", minimum.Data(), width, height);
  }
  const std::size_t count = minimum.Size();
  for (std::size_t i = 0; i < count; ++i)
    band[i] = DivideByMaximumSample(band[i], divisionImage[i]);
}

void ApplyLowerBound(std::int16_t* band, std::size_t count, std::int32_t bound) {
  // Zero means switched off, so a bound of exactly zero cannot be configured.
  if (bound == 0) return;
  for (std::size_t i = 0; i < count; ++i) {
    if (band[i] < bound) band[i] = static_cast<std::int16_t>(bound);
  }
}

void Amplify(std::int16_t* band, std::size_t count, std::int32_t slope) {
  for (std::size_t i = 0; i < count; ++i) band[i] = AmplifySample(band[i], slope);
}

void AddInto(std::int16_t* sum, const std::int16_t* band, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) sum[i] = static_cast<std::int16_t>(sum[i] + band[i]);
}

// Layers 2 to 5: previous - target into LayerDiff, amplified, divided, adjusted, summed.
void RunMiddleLayer(const LayerSpec& spec, const std::uint16_t* workImage,
                    const std::uint16_t* previous, std::uint16_t* target, std::int16_t* layerDiff,
                    std::int16_t* detailSum, std::uint16_t* divisionImage,
                    const std::uint16_t* logLut, int width, int height, std::int32_t slope,
                    int mode, const char* name) {
  const CRegistryIO settings(MainSettingsFileName(mode));
  const std::size_t count = CheckedSampleCount(width, height);
  const bool useSimd = settings.ReadInt("PARAMETER", "Using SIMD", 0) != 0;
  const int layer = spec.layer;
  const bool median =
      settings.ReadInt("PARAMETER", LayerKey("Gaussian Smoothing Layer ", layer), 0) == 0;
  // Worked out before any filtering because it is compared with the recorded radius. The default
  // setting of 30 gives layer 5 radius 30, the same as layer 4.
  const int radius = layer == 5
                         ? Layer5MedianRadius(settings.ReadInt("PARAMETER", "Median Layer 5", 30))
                         : spec.medianRadius;
  MappedMedianRecord& record = lastMappedMedian;
  const MedianThreadingSettings threading = ReadMedianThreadingSettings();
  // The cheap comparisons come first and && stops at the first mismatch, so the whole images are
  // hashed only when everything else agrees. When all agree, target becomes a copy of previous:
  // the layer's difference is zero throughout, just as it would be after filtering again.
  if (median && record.valid && record.source == workImage && record.mapped == previous &&
      record.radius == radius && record.threading == threading &&
      record.regionWidth == ProcessingState.ImageWidth &&
      record.regionHeight == ProcessingState.ImageHeight &&
      record.mappedHash == Fingerprint(previous, count) &&
      record.lutHash == Fingerprint(logLut, 65536) &&
      record.sourceHash == Fingerprint(workImage, count)) {
    // The log carries what the median would have logged, then says it was taken over.
    const std::int64_t start = platform::MillisecondClock();
    std::memcpy(target, previous, count * sizeof(std::uint16_t));
    LogReusedMedianThreeLevel(radius, static_cast<int>(platform::MillisecondClock() - start));
    LogPrint(LOG_DEBUG, "Median Three level mask length:%d reused from the previous layer", radius);
    LogPrint(LOG_DEBUG, "Detail %d layer processing : MEDIAN %d\n", layer,
             settings.ReadInt("PARAMETER", "Median Layer 5", 30));
  } else {
    SmoothLayer(spec, settings, workImage, target, width, height);
    // The target has to be mapped before the subtraction, since previous is already in log values.
    // The next layer in turn relies on finding it mapped.
    MapThroughTable(target, count, logLut);
  }
  // Dropped on each run, so a record serves at most the next middle layer. This layer has just
  // overwritten its target, which may be the very buffer the record describes.
  record.valid = false;
  // The settings file may change at any moment. The record is kept only if the threading settings
  // read before the filter still hold after it, because layer 5 compares against them.
  if (median && layer == 4 && ReadMedianThreadingSettings() == threading) {
    record = MappedMedianRecord{true,
                                workImage,
                                target,
                                ProcessingState.ImageWidth,
                                ProcessingState.ImageHeight,
                                radius,
                                threading,
                                Fingerprint(workImage, count),
                                Fingerprint(target, count),
                                Fingerprint(logLut, 65536)};
  }
  if (ProcessingState.SaveIntermediate != 0) {
    SaveRawImageNamed(LayerKey("Layer ", layer) + ".raw", target, width, height);
  }
  // Without a division the whole band can be finished in one pass. The division has to stand
  // between amplification and adjustment and needs the local maximum of the full image, so the
  // other path works in separate passes.
  if (divisionImage == nullptr) {
    BandAdjustment adjustment;
    // Layers 4 and 5 have no adjustment, so they take the fast loop whenever the slope fits 16
    // bits.
    if (layer == 2) adjustment.dampAbove = settings.ReadInt("PARAMETER", "Diff Layer2 Adjust", 0);
    if (layer == 3) adjustment.lowerBound = settings.ReadInt("PARAMETER", "Diff Layer3 Adjust", 0);
    AmplifiedDifferenceInto(previous, target, layerDiff, detailSum, count, slope,
                            adjustment.dampAbove, adjustment.lowerBound,
                            ProcessingState.SaveIntermediate != 0, useSimd);
    if (ProcessingState.SaveIntermediate != 0) {
      SaveRawImageNamed(LayerKey("Diff_Layer ", layer) + ".raw", layerDiff, width, height);
    }
    LogPrint(LOG_DEBUG, "Successfully processed a %s", name);
    return;
  }
  // The order below matters: the adjustments compare with divided values, and the sum must receive
  // the adjusted band.
  LayerDifference(previous, target, layerDiff, count, useSimd);
  Amplify(layerDiff, count, slope);
  DivideByLocalMaximum(spec, layerDiff, divisionImage, target, width, height);
  if (layer == 2) {
    // At this point the band is in thousandths of the local maximum, whereas in the path above the
    // same setting is compared with undivided values.
    const std::int32_t threshold = settings.ReadInt("PARAMETER", "Diff Layer2 Adjust", 0);
    if (threshold != 0) {
      for (std::size_t i = 0; i < count; ++i) {
        if (layerDiff[i] > threshold)
          layerDiff[i] = static_cast<std::int16_t>(static_cast<std::int32_t>(layerDiff[i] * 0.6));
      }
    }
  } else if (layer == 3) {
    ApplyLowerBound(layerDiff, count, settings.ReadInt("PARAMETER", "Diff Layer3 Adjust", 0));
  }
  if (ProcessingState.SaveIntermediate != 0) {
    SaveRawImageNamed(LayerKey("Diff_Layer ", layer) + ".raw", layerDiff, width, height);
  }
  AddInto(detailSum, layerDiff, count);
  LogPrint(LOG_DEBUG, "Successfully processed a %s", name);
}

}  // namespace

// Starts the chain. On entry smoothImage must hold the image to be smoothed, as the filter works
// in place; on return it holds the log-mapped result that layer 2 subtracts from. The old content
// of detailSum is overwritten, so it needs no clearing.
void EnhancementSubBand_1(const std::uint16_t* logImage, std::uint16_t* smoothImage,
                          std::int16_t* detailSum, std::uint16_t* divisionImage,
                          const std::uint16_t* logLut, int width, int height, std::int32_t slope,
                          std::int32_t offset, int mode) {
  const CRegistryIO settings(MainSettingsFileName(mode));
  const std::size_t count = CheckedSampleCount(width, height);
  const bool useSimd = settings.ReadInt("PARAMETER", "Using SIMD", 0) != 0;
  // The null source is allowed because neither branch for layer 1 reads it.
  SmoothLayer(kLayers[0], settings, nullptr, smoothImage, width, height);
  MapThroughTable(smoothImage, count, logLut);
  if (ProcessingState.SaveIntermediate != 0)
    SaveRawImageNamed("Layer 1.raw", smoothImage, width, height);
  platform::ParallelForRanges(count, [&](std::size_t begin, std::size_t end) {
    // detailSum first takes the plain difference and is then reshaped in place, so no band buffer
    // is needed for this layer.
    LayerDifference(logImage + begin, smoothImage + begin, detailSum + begin, end - begin, useSimd);
    for (std::size_t i = begin; i < end; ++i)
      detailSum[i] = CoreLayer1Sample(detailSum[i], slope, offset);
  });
  // Comes after the core curve, so it is the reshaped detail that is divided by the local maximum.
  if (divisionImage != nullptr)
    DivideByLocalMaximum(kLayers[0], detailSum, divisionImage, smoothImage, width, height);
  if (ProcessingState.SaveIntermediate != 0)
    SaveRawImageNamed("Diff_Layer 1.raw", detailSum, width, height);
  LogPrint(LOG_DEBUG, "Successfully processed a %s", "EnhancementSubBand_1");
}

// Subtracts from layer 1's result in smoothImage and leaves its own mapped image in trendLog.
void EnhancementSubBand_2(const std::uint16_t* workImage, std::uint16_t* smoothImage,
                          std::uint16_t* trendLog, std::int16_t* layerDiff, std::int16_t* detailSum,
                          std::uint16_t* divisionImage, const std::uint16_t* logLut, int width,
                          int height, std::int32_t slope, int mode) {
  RunMiddleLayer(kLayers[1], workImage, smoothImage, trendLog, layerDiff, detailSum, divisionImage,
                 logLut, width, height, slope, mode, "EnhancementSubBand_2");
}

// The two image buffers change roles: layer 2's result in trendLog is the previous image, and
// smoothImage is overwritten with this layer's.
void EnhancementSubBand_3(const std::uint16_t* workImage, std::uint16_t* smoothImage,
                          std::uint16_t* trendLog, std::int16_t* layerDiff, std::int16_t* detailSum,
                          std::uint16_t* divisionImage, const std::uint16_t* logLut, int width,
                          int height, std::int32_t slope, int mode) {
  RunMiddleLayer(kLayers[2], workImage, trendLog, smoothImage, layerDiff, detailSum, divisionImage,
                 logLut, width, height, slope, mode, "EnhancementSubBand_3");
}

// Leaves its mapped image in trendLog. If it came from the median, RunMiddleLayer also records it
// so that layer 5 can take it over.
void EnhancementSubBand_4(const std::uint16_t* workImage, std::uint16_t* smoothImage,
                          std::uint16_t* trendLog, std::int16_t* layerDiff, std::int16_t* detailSum,
                          std::uint16_t* divisionImage, const std::uint16_t* logLut, int width,
                          int height, std::int32_t slope, int mode) {
  RunMiddleLayer(kLayers[3], workImage, smoothImage, trendLog, layerDiff, detailSum, divisionImage,
                 logLut, width, height, slope, mode, "EnhancementSubBand_4");
}

// Reads layer 4's image from trendLog and leaves its own in smoothImage, where layer 6 expects the
// previous image.
void EnhancementSubBand_5(const std::uint16_t* workImage, std::uint16_t* smoothImage,
                          std::uint16_t* trendLog, std::int16_t* layerDiff, std::int16_t* detailSum,
                          std::uint16_t* divisionImage, const std::uint16_t* logLut, int width,
                          int height, std::int32_t slope, int mode) {
  RunMiddleLayer(kLayers[4], workImage, trendLog, smoothImage, layerDiff, detailSum, divisionImage,
                 logLut, width, height, slope, mode, "EnhancementSubBand_5");
}

// The section of the trend filter of layer 6: types 1, 2 and 3 have their own, every other
// type reads "IMAGE TYPE4".
static const char* TrendFilterSection(int imageType) {
  switch (imageType) {
    case 1:
      return "IMAGE TYPE1";
    case 2:
      return "IMAGE TYPE2";
    case 3:
      return "IMAGE TYPE3";
    default:
      return "IMAGE TYPE4";
  }
}

// Closes the chain with the coarse trend. The trend goes unmapped into trendRaw and mapped into
// trendLog, and layer 5's image in smoothImage minus the mapped trend forms the last band. This
// layer has no division by a local maximum.
void EnhancementSubBand_6(const std::uint16_t* workImage, std::uint16_t* smoothImage,
                          std::uint16_t* trendLog, std::uint16_t* trendRaw, std::int16_t* layerDiff,
                          std::int16_t* detailSum, const std::uint16_t* logLut, int width,
                          int height, std::int32_t slope, int mode) {
  const CRegistryIO settings(MainSettingsFileName(mode));
  const CRegistryIO selector(kImageTypeSelectorFile);
  const std::size_t count = CheckedSampleCount(width, height);
  const double sigma = settings.ReadDouble("PARAMETER", "Sigma Layer 6", 22.0);
  const bool threaded = settings.ReadInt("PARAMETER", "Threading Gaussian", 0) != 0;
  const int blocks = settings.ReadInt("PARAMETER", "Threading XY Block Cnt Gaussian", 4);
  const int imageType = ProcessingState.ImageType;
  // The choice of filter comes from the selector file, while sigma comes from the main settings.
  // Types 1 and 2 default to the Gaussian and the others to filter 2; a configured value other
  // than 1 or 2 selects the median.
  const int filter = selector.ReadInt(TrendFilterSection(imageType), "Gaussian Smoothing Layer 6",
                                      (imageType == 1 || imageType == 2) ? 1 : 2);
  const bool useSimd = settings.ReadInt("PARAMETER", "Using SIMD", 0) != 0;

  if (filter == 1) {
    platform::ParallelCopy(trendLog, workImage, count * 2);
    GaussianSmoothing(trendLog, width, height, sigma, threaded, blocks);
    LogPrint(LOG_DEBUG, "Trend    layer processing : GASSUIAN %.2lf\n", sigma);
  } else if (filter == 2) {
    // LayerDiff is free until this layer's difference and holds the median-filtered image;
    // the trend is built in TrendLog itself. Both start zeroed, as fresh images did.
    auto* filtered = reinterpret_cast<std::uint16_t*>(layerDiff);
    platform::ParallelZero(filtered, count * 2);
    platform::ParallelZero(trendLog, count * 2);
    MedianFilterInner5x5(workImage, filtered, width, height);
    GetTrendImage(filtered, trendLog, width, height, TruncateSigma(sigma));
    LogPrint(LOG_DEBUG, "Trend    layer processing : G2O %.2lf\n", sigma);
  } else {
    MedianThreeLevel(trendLog, workImage, 150);
    // The 50 is fixed log text; the value passed to the filter is 150.
    LogPrint(LOG_DEBUG, "Trend    layer processing : MEDIAN 50\n");
  }
  // Must happen before the mapping, which replaces the trend in trendLog in place.
  platform::ParallelCopy(trendRaw, trendLog, count * 2);
  if (ProcessingState.SaveIntermediate != 0)
    SaveRawImageNamed("Layer 6_org.raw", trendLog, width, height);
  MapThroughTable(trendLog, count, logLut);
  if (ProcessingState.SaveIntermediate != 0)
    SaveRawImageNamed("Layer 6_log.raw", trendLog, width, height);
  // The trend has been built by now, so layerDiff may be overwritten as the band. The zero
  // switches damping off; a nonzero lower bound forces the general loop.
  AmplifiedDifferenceInto(smoothImage, trendLog, layerDiff, detailSum, count, slope, 0,
                          settings.ReadInt("PARAMETER", "Diff Layer6 Adjust", 0),
                          ProcessingState.SaveIntermediate != 0, useSimd);
  if (ProcessingState.SaveIntermediate != 0)
    SaveRawImageNamed("Diff_Layer 6.raw", layerDiff, width, height);
  // With this band added the sum is complete, so the dump shows all six layers together.
  if (ProcessingState.SaveIntermediate != 0)
    SaveRawImageNamed("Diff_Sum.raw", detailSum, width, height);
  LogPrint(LOG_DEBUG, "Successfully processed a %s", "EnhancementSubBand_6");
}

}  // namespace ulvane
