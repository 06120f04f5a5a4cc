/*
 * Finds two grey levels of an image from the running count of its 8192-bin histogram and takes the
 * last bin as the third. SimpleSearchingH2 and ExtractIntensityFeatures share one search over the
 * unsmoothed counts. The first hands back raw bins, while the second stores the raw bins in
 * ProcessingState and returns their logLut entries, so the table has to be filled before that
 * call.
 */
#include "pipeline/intensity_features.h"

#include <algorithm>
#include <vector>

#include "filters/image_statistics.h"
#include "interface/dumps.h"
#include "log/processing_log.h"
#include "pipeline/point_operations.h"
#include "pipeline/processing_state.h"

namespace ulvane {

void SmoothHistogram(const std::int32_t* source, std::int32_t* destination) {
  // A running sum over the window of 17 bins (fewer at the ends): integers, so the same sums
  // as adding each window afresh.
  std::int64_t sum = 0;
  for (int j = 0; j <= std::min(kFeatureHistogramBins - 1, 8); ++j) sum += source[j];
  for (int i = 0; i < kFeatureHistogramBins; ++i) {
    const int from = std::max(0, i - 8);
    const int to = std::min(kFeatureHistogramBins - 1, i + 8);
    destination[i] = static_cast<std::int32_t>(sum / (to - from + 1));
    // The sum moves on to the window of bin i + 1 only after bin i is stored. After bin 8, whose
    // window is 0 to 16, bin 17 enters and bin 0 leaves. Source bins up to eight places back are
    // read again here, so writing into the source would spoil the later sums.
    if (i + 9 < kFeatureHistogramBins) sum += source[i + 9];
    if (i >= 8) sum -= source[i - 8];
  }
}

namespace {

// The search of SimpleSearchingH2 on the image's histogram, built once by the caller.
void SearchBoneAndBoundary(const std::vector<std::int32_t>& histogram, std::int32_t* bone,
                           std::int32_t* skinBoundary) {
  std::int64_t total = 0;  // 64 bits: no overflow on images of more than 2^31 pixels
  for (const std::int32_t count : histogram) total += count;
  // Both limits are truncated and must be exceeded, not just reached. With 5, 2 and 3 pixels in
  // bins 100, 200 and 300 the limits are 6 and 9, the running count goes 5, 7, 10, and the results
  // are bins 200 and 300. An empty histogram leaves both at 0.
  const auto boneThreshold = static_cast<std::int64_t>(total * 0.6);
  const auto skinThreshold = static_cast<std::int64_t>(total * 0.9);

  std::int64_t cumulative = 0;
  std::int32_t boneBin = 0, skinBin = 0;
  bool boneFound = false;
  for (int i = 0; i < kFeatureHistogramBins; ++i) {
    cumulative += histogram[i];
    if (!boneFound && cumulative > boneThreshold) {
      boneBin = i;
      boneFound = true;
    }
    // This limit is never below the bone limit, so the bone bin is already set when the loop
    // stops. A bin holding over 90 % of the pixels becomes both results.
    if (cumulative > skinThreshold) {
      skinBin = i;
      break;
    }
  }
  LogPrint(LOG_DEBUG, "Searching Bone, Boundary Using CDF : %d, %d", boneBin, skinBin);
  if (bone != nullptr) *bone = boneBin;
  if (skinBoundary != nullptr) *skinBoundary = skinBin;
  LogPrint(LOG_DEBUG, "Successfully processed a %s", "CUlvane::SimpleSearchingH2");
}

}  // namespace

void SimpleSearchingH2(const std::uint16_t* image, int width, int height, std::int32_t* bone,
                       std::int32_t* skinBoundary) {
  std::vector<std::int32_t> histogram(kFeatureHistogramBins);
  BuildHistogram(histogram.data(), kFeatureHistogramBins, image, width, height);
  SearchBoneAndBoundary(histogram, bone, skinBoundary);
}

void ExtractIntensityFeatures(const std::uint16_t* image, int width, int height,
                              const std::uint16_t* logLut, std::int32_t* bone,
                              std::int32_t* skinBoundary, std::int32_t* background,
                              int /*cephalometric*/) {
  std::vector<std::int32_t> histogram(kFeatureHistogramBins);
  BuildHistogram(histogram.data(), kFeatureHistogramBins, image, width, height);
  // The copy serves as the source for the smoothing and as the input of the search; the smoothed
  // counts go only into the Txt_Histo.txt dump.
  const std::vector<std::int32_t> unsmoothed = histogram;
  SmoothHistogram(unsmoothed.data(), histogram.data());

  // SimpleSearchingH2 on the same image: its histogram is the one just built.
  std::int32_t boneBin = 0, skinBin = 0;
  SearchBoneAndBoundary(unsmoothed, &boneBin, &skinBin);
  const std::int32_t backgroundBin = kFeatureHistogramBins - 1;
  ProcessingState.BoneLevel = boneBin;
  ProcessingState.SkinBoundaryLevel = skinBin;
  ProcessingState.BackgroundLevel = backgroundBin;

  // The table needs at least 8192 entries, since index 8191 is read on every call.
  const std::int32_t boneMapped = logLut[boneBin];
  const std::int32_t skinMapped = logLut[skinBin];
  const std::int32_t backgroundMapped = logLut[backgroundBin];
  LogPrint(LOG_DEBUG, "Pano Feature Bone Intensity: %d To %d", boneBin, boneMapped);
  LogPrint(LOG_DEBUG, "Pano Feature Skin Boundary Intensity: %d To %d", skinBin, skinMapped);
  LogPrint(LOG_DEBUG, "Pano Feature Background Intensity: %d To %d", backgroundBin,
           backgroundMapped);
  if (bone != nullptr) *bone = boneMapped;
  if (skinBoundary != nullptr) *skinBoundary = skinMapped;
  if (background != nullptr) *background = backgroundMapped;

  if (ProcessingState.SaveIntermediate != 0) {
    CTextTable table("Txt_Histo.txt");
    for (int i = 0; i < kFeatureHistogramBins; ++i) table.Append("%d\t%d\r\n", i, histogram[i]);
    table.Append("%d\t%d\t%d\r\n", boneMapped, skinMapped, backgroundMapped);
  }
}

}  // namespace ulvane
