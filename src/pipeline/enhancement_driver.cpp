#include "pipeline/enhancement_driver.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "filters/histogram_median.h"
#include "filters/image_statistics.h"
#include "interface/dumps.h"
#include "interface/folders.h"
#include "interface/settings.h"
#include "log/processing_log.h"
#include "pipeline/detail_layers.h"
#include "pipeline/dynamic_range.h"
#include "pipeline/intensity_features.h"
#include "pipeline/log_scale.h"
#include "pipeline/merge.h"
#include "pipeline/point_operations.h"
#include "pipeline/processing_state.h"
#include "pipeline/trend_detail_extraction.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/large_buffer.h"
#include "platform/memory.h"
#include "platform/workers.h"
#include "trend/sigmoid_windowing.h"
#include "trend/trend_windowing.h"

namespace ulvane {
namespace {

// Logs the milliseconds each step of a run took, at DEBUG, as "Step <name> : <ms> ms".
class StepClock {
 public:
  StepClock() : last_(platform::MillisecondClock()) {}
  void Done(const char* step) {
    const std::int64_t now = platform::MillisecondClock();
    LogPrint(LOG_DEBUG, "Step %s : %d ms", step, static_cast<int>(now - last_));
    // Moving the mark makes the next Done measure only the time since this one, not since
    // construction.
    last_ = now;
  }

 private:
  std::int64_t last_;
};

}  // namespace

// The file's choice, 1 by default, stands only when mode is neither 1 nor 2; those two force types
// 10 and 20 whatever the file says.
int SelectImageType(int mode) {
  const CRegistryIO selector(kImageTypeSelectorFile);
  int imageType = selector.ReadInt("SELECT IMAGE", "Select Image Type", 1);
  if (mode == 1) imageType = 10;
  if (mode == 2) imageType = 20;
  return imageType;
}

LayerSlopes ReadLayerSlopes(int imageType, std::int32_t offset) {
  LayerSlopes slopes{};
  switch (imageType) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 10:
    case 20: {
      const CRegistryIO selector(kImageTypeSelectorFile);
      const std::string section = "IMAGE TYPE" + std::to_string(imageType);
      static constexpr std::int32_t kDefaults[6] = {16, 28, 24, 24, 24, 24};
      for (int layer = 0; layer < 6; ++layer) {
        const std::string key = "Layer_" + std::to_string(layer + 1) + "_slope";
        slopes.slope[layer] = selector.ReadInt(section, key, kDefaults[layer]);
      }
      break;
    }
    default:
      for (int layer = 0; layer < 5; ++layer) slopes.slope[layer] = offset;
      slopes.slope[5] = 0;
  }
  return slopes;
}

ImageBuffer<std::uint16_t> EnhanceImage(std::uint16_t* pixels, int width, int height, int mode) {
  StepClock clock;
  // The large medians of the layers share their column histograms for the whole run.
  const HistogramWorkspace histogramWorkspace;
  ProcessingState.ImageWidth = width;
  ProcessingState.ImageHeight = height;

  // Buffers whose lifetimes do not overlap share storage: LogImage is last read by layer 1,
  // before TrendLog is first written; WorkImage is last read by the trend's smoothing, before
  // TrendRaw is written, and holds it; SmoothImage and LayerDiff are free once the
  // decomposition is done and hold TrendWindowed and MergedImage; DetailSum is free after the
  // merge and becomes ResultImage. Five images instead of eleven.
  ImageBuffer<std::uint16_t> workImage = LargeImage<std::uint16_t>(width, height);
  ImageBuffer<std::uint16_t> smoothImage = LargeImage<std::uint16_t>(width, height);
  ImageBuffer<std::uint16_t> trendLog = LargeImage<std::uint16_t>(width, height);
  ImageBuffer<std::int16_t> layerDiff = LargeImage<std::int16_t>(width, height);
  ImageBuffer<std::uint16_t> detailStorage = LargeImage<std::uint16_t>(width, height);
  if (workImage.Empty() || smoothImage.Empty() || trendLog.Empty() || layerDiff.Empty() ||
      detailStorage.Empty()) {
    LogPrint(LOG_ERROR, "CUlvane::EnhanceImage: unable to allocate the working images of %d x %d",
             width, height);
    return {};
  }
  auto* const detailSum = reinterpret_cast<std::int16_t*>(detailStorage.Data());
  std::uint16_t* const logImage = trendLog.Data();
  platform::ParallelCopy(workImage.Data(), pixels, workImage.Bytes());

  ProcessingState.ImageType = SelectImageType(mode);
  LogPrint(LOG_DEBUG, "Select Image type : %d", ProcessingState.ImageType);

  ImageBuffer<std::uint16_t> logLut(kLogLutSize, 1);
  if (logLut.Empty()) {
    LogPrint(LOG_ERROR, "CUlvane::EnhanceImage: unable to allocate the log table");
    return {};
  }
  clock.Done("Allocation");
  BuildLogLut(logLut.Data(), workImage.Data(), logImage, width, height, mode);
  clock.Done("BuildLogLut");

  std::int32_t boneMapped = 0, skinMapped = 0, backgroundMapped = 0;
  ExtractIntensityFeatures(workImage.Data(), width, height, logLut.Data(), &boneMapped, &skinMapped,
                           &backgroundMapped, mode);
  clock.Done("ExtractIntensityFeatures");

  const CRegistryIO mainSettings(MainSettingsFileName(mode));
  const std::int32_t offset = mainSettings.ReadInt("PARAMETER", "Layer_1_OFFSET", 10);
  const LayerSlopes slopes = ReadLayerSlopes(ProcessingState.ImageType, offset);

  ImageBuffer<std::uint16_t> divisionImage;
  if (mainSettings.ReadInt("PARAMETER", "Do divide by dilation images on each layer", 0) != 0) {
    divisionImage = LargeImage<std::uint16_t>(width, height);
  }
  // Every decomposition writes the whole of TrendRaw once it has read WorkImage for the last
  // time (or clears it when it cannot run), so it needs no storage or clearing of its own.
  std::uint16_t* const trendRaw = workImage.Data();

  clock.Done("LayerSettings");
  // Decomposition into DetailSum, TrendLog and TrendRaw.
  const std::int32_t* slope = slopes.slope;
  if (mainSettings.ReadInt("PARAMETER", "Using Six Layer", 0) != 0) {
    std::uint16_t* division = divisionImage.Empty() ? nullptr : divisionImage.Data();
    platform::ParallelCopy(smoothImage.Data(), workImage.Data(), workImage.Bytes());
    EnhancementSubBand_1(logImage, smoothImage.Data(), detailSum, division, logLut.Data(), width,
                         height, slope[0], offset, mode);
    clock.Done("EnhancementSubBand_1");
    EnhancementSubBand_2(workImage.Data(), smoothImage.Data(), trendLog.Data(), layerDiff.Data(),
                         detailSum, division, logLut.Data(), width, height, slope[1], mode);
    clock.Done("EnhancementSubBand_2");
    EnhancementSubBand_3(workImage.Data(), smoothImage.Data(), trendLog.Data(), layerDiff.Data(),
                         detailSum, division, logLut.Data(), width, height, slope[2], mode);
    clock.Done("EnhancementSubBand_3");
    EnhancementSubBand_4(workImage.Data(), smoothImage.Data(), trendLog.Data(), layerDiff.Data(),
                         detailSum, division, logLut.Data(), width, height, slope[3], mode);
    clock.Done("EnhancementSubBand_4");
    EnhancementSubBand_5(workImage.Data(), smoothImage.Data(), trendLog.Data(), layerDiff.Data(),
                         detailSum, division, logLut.Data(), width, height, slope[4], mode);
    clock.Done("EnhancementSubBand_5");
    EnhancementSubBand_6(workImage.Data(), smoothImage.Data(), trendLog.Data(), trendRaw,
                         layerDiff.Data(), detailSum, logLut.Data(), width, height, slope[5], mode);
    clock.Done("EnhancementSubBand_6");
  } else {
    ExtractTrendDetailImage(workImage.Data(), trendLog.Data(), trendRaw, detailSum, logLut.Data(),
                            width, height, mode);
    clock.Done("ExtractTrendDetailImage");
  }
  divisionImage.Reset();

  ProcessingState.GainTable.fill(1.0);
  std::uint16_t* const trendWindowed = smoothImage.Data();
  platform::ParallelCopy(trendWindowed, trendLog.Data(), trendLog.Bytes());
  clock.Done("TrendCopy");

  // Trend windowing (each level read from ProcessingState at its call, so the sigmoid sees the
  // levels the linear windowing re-expressed; look-ups outside the log table are clamped), then
  // the merge and the mapping into the output range.
  if (mainSettings.ReadInt("TREND_IMAGE", "Do Apply Linear Windowing to Trend", 0) == 1) {
    EnhancedTrendWindowing(trendWindowed, width, height,
                           LogLutAt(logLut.Data(), ProcessingState.BoneLevel),
                           LogLutAt(logLut.Data(), ProcessingState.SkinBoundaryLevel),
                           LogLutAt(logLut.Data(), ProcessingState.BackgroundLevel), mode);
    clock.Done("EnhancedTrendWindowing");
  }
  if (mainSettings.ReadInt("TREND_IMAGE", "Do Apply Sigmoid Windowing to Trend", 0) == 1) {
    GetEnhancedTrendImageUsingSigmoidFn(trendWindowed, width, height,
                                        LogLutAt(logLut.Data(), ProcessingState.BoneLevel), mode);
    clock.Done("GetEnhancedTrendImageUsingSigmoidFn");
  }
  std::int16_t* const mergedImage = layerDiff.Data();
  MergeTrendNDetailImage(mergedImage, trendWindowed, detailSum, trendLog.Data(), trendRaw, width,
                         height, mode);
  clock.Done("MergeTrendNDetailImage");
  // The extremes over the cores; every 16-bit value is exact as a float.
  float lowest = 0, highest = 0;
  FindMinMax(mergedImage, width, height, kElementS16, &lowest, &highest);
  const auto lower = static_cast<std::int32_t>(static_cast<double>(lowest) - 0.5);
  const auto upper = static_cast<std::int32_t>(static_cast<double>(highest) + 0.5);
  ImageBuffer<std::uint16_t> resultImage = std::move(detailStorage);
  AdjustDynamicRange(resultImage.Data(), mergedImage, pixels, lower, upper, width, height, mode);
  clock.Done("AdjustDynamicRange");
  return resultImage;
}

std::uint16_t* RunImageEnhancement(std::uint16_t* pixels, int width, int height, int referenceValue,
                                   int mode) {
  if (pixels == nullptr || width <= 0 || height <= 0 || CheckedSampleCount(width, height) == 0) {
    LogPrint(LOG_ERROR, "CUlvane::ImageEnhancement: invalid image (pixels %s, %d x %d)",
             pixels == nullptr ? "null" : "given", width, height);
    return nullptr;
  }
  const CRegistryIO mainSettings(MainSettingsFileName(mode));
  // The steps free and allocate images of a few sizes over and over: within the run their
  // blocks are reused rather than faulted in afresh, and all go back to the system on return
  // unless "Keep Working Memory" asks to keep them for the next run (a batch of images of one
  // size then touches no fresh memory after the first).
  const platform::ScratchReuse scratchReuse(
      mainSettings.ReadInt("MISCELLANEOUS", "Keep Working Memory", 0) != 0);
  ProcessingState.SaveIntermediate =
      mainSettings.ReadInt("MISCELLANEOUS", "SAVE INTERMEDIATE IMAGE", 0);
  ProcessingLog().SetLevelMask(mainSettings.ReadInt("LOG_OPTIONS", "Ulvane_LEVEL", -1));

  const std::int64_t start = platform::MillisecondClock();
  LogPrint(LOG_INFO, " \n \n ");
  LogPrint(LOG_INFO, "**********************************************");
  LogPrint(LOG_INFO, "**********************************************");
  LogPrint(LOG_INFO, "************** Image Processing **************");
  LogPrint(LOG_INFO, "Perform The Dental Panoramic image processing routine");
  const std::string rawPath = RawImageFilePath();
  LogPrint(LOG_INFO, "Processing File: %s", rawPath.empty() ? "EMPTY" : rawPath.c_str());

  if (ProcessingState.SaveIntermediate != 0) {
    LogPrint(LOG_INFO, "Saved Image Path: ");
    LogPrint(LOG_INFO, "%s", ImageSaveFolder().c_str());
    SaveRawImageNamed("Original Image.raw", pixels, width, height);
  }

  StepClock clock;
  if (mode == 0) {
    // Divide by 8, invert within the range, add 1000: one pass.
    PanoramicPreCorrection(pixels, width, height);
    clock.Done("PreCorrection");
  }

  ImageBuffer<std::uint16_t> result = EnhanceImage(pixels, width, height, mode);
  if (result.Empty()) return nullptr;

  clock = StepClock();
  if (ProcessingState.SaveIntermediate != 0) {
    SaveRawImageNamed("Enhanced Image.raw", result.Data(), width, height);
  }
  LogPrint(LOG_INFO, "Processing Time : %d ms",
           static_cast<int>(platform::MillisecondClock() - start));
  if (ProcessingState.SaveIntermediate != 0) {
    const std::string logPath = ProcessingLog().LogFilePath();
    if (!logPath.empty()) {
      platform::CopyFileReplacing(
          logPath,
          JoinPath(ImageSaveFolder(), "Ulvane(Only valid processing log is a last log).log"));
    }
  }
  PointOperation(result.Data(), width, height, static_cast<float>(referenceValue), 6.0f,
                 kPointInvertWithinRange);
  clock.Done("FinalInversion");
  return result.Release();
}

}  // namespace ulvane
