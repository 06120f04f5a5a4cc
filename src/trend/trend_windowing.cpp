/*
 * Stretches the trend image's brightness through one straight line, in place, and carries the
 * three tissue levels along with it. The settings give a window and a slope; from these come the
 * line, then a lookup table with one entry per possible trend value, then the mapped pixels, which
 * overwrite the trend last. The mapped levels go to the shared ProcessingState, so code that reads
 * them there must run after this step. When the step is switched off, neither the trend nor those
 * levels change.
 */
#include "trend/trend_windowing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "filters/image_statistics.h"
#include "interface/dumps.h"
#include "interface/settings.h"
#include "log/processing_log.h"
#include "pipeline/processing_state.h"
#include "platform/image_buffer.h"
#include "platform/large_buffer.h"

namespace ulvane {
namespace {

// Truncation toward zero into a 32-bit level. Only settings far outside their use (a huge
// contrast width or slope variable, or a non-finite one) leave the 32-bit range: such values
// saturate and NaN gives 0, so the conversion is always defined.
std::int32_t TruncateToInt32(double value) {
  // std::clamp would hand a NaN straight through, and casting it to an integer is undefined, so it
  // must be caught first.
  if (std::isnan(value)) return 0;
  return static_cast<std::int32_t>(
      std::clamp(std::trunc(value), static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                 static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

// Keeps the low 32 bits so that a 64-bit window end fits the %d of the log line; 2147483648 prints
// as -2147483648. The mapping itself uses the unwrapped ends.
int Wrap32(std::int64_t value) { return static_cast<int>(static_cast<std::int32_t>(value)); }

// Zero, negative and large types all share the section of type 4.
std::string WindowWidthSection(int imageType) {
  switch (imageType) {
    case 1:
    case 2:
    case 3:
      return "IMAGE TYPE" + std::to_string(imageType);
    default:
      return "IMAGE TYPE4";
  }
}

}  // namespace

void EnhancedTrendWindowing(std::uint16_t* trend, int width, int height, std::int32_t bone,
                            std::int32_t skin, std::int32_t background, int cephalometric) {
  LogPrint(LOG_DEBUG, "==================== Trend Linear Windowing Begin ====================");
  const CRegistryIO settings(MainSettingsFileName(cephalometric));
  if (settings.ReadInt("TREND_IMAGE", "Adjust Enhanced Trend", 0) == 0) {
    LogPrint(LOG_DEBUG, "Bypass a %s", "CUlvane::EnhancedTrendWindowing");
    return;
  }
  // A null trend counts as zero samples: the pixel work is skipped, but the levels are still
  // mapped below.
  const std::size_t count = trend == nullptr ? 0 : CheckedSampleCount(width, height);

  const std::int32_t level = settings.ReadInt("TREND_IMAGE", "Window Level", 2047);
  const CRegistryIO selector(kImageTypeSelectorFile);
  const std::int32_t imageType = selector.ReadInt("SELECT IMAGE", "Select Image Type", 1);
  const std::int32_t windowWidth =
      selector.ReadInt(WindowWidthSection(imageType), "Trend Image Window Width", 1024);
  const double contrastWidth = settings.ReadDouble("TREND_IMAGE", "Contrast Window Width", 4096.0);
  const double slopeVariable = settings.ReadDouble("TREND_IMAGE", "Slope Variable", 0.0);

  // Integer division drops the odd level: widths 1024 and 1025 both give 512, though the slope
  // divides by the full width. The ends are 64-bit so that level plus or minus half cannot
  // overflow.
  const std::int64_t half = windowWidth / 2;
  std::int64_t lo = static_cast<std::int64_t>(level) - half;
  std::int64_t hi = static_cast<std::int64_t>(level) + half;
  // A level of -1 centres the window on the bone level, unless bone is -1 as well; then the window
  // stays centred on -1.
  if (bone != -1 && level == -1) {
    lo = static_cast<std::int64_t>(bone) - half;
    hi = static_cast<std::int64_t>(bone) + half;
  }

  // N = largest trend value + 1; an image without samples gets a table of one entry.
  std::int64_t tableSize = 1;
  if (count > 0) {
    float minimum = 0, maximum = 0;
    FindMinMax(trend, width, height, kElementU16, &minimum, &maximum);
    tableSize = static_cast<std::int64_t>(static_cast<double>(maximum) + 0.5) + 1;
  }

  // A window width of 0 has no ratio: the ratio is taken as 0, leaving the slope variable alone
  // as the slope.
  const double ratio = windowWidth == 0 ? 0.0 : contrastWidth / static_cast<double>(windowWidth);
  const double slope = ratio + slopeVariable;
  // Chosen so that the line crosses 0 at lo. With the defaults, lo is 2047 - 512 = 1535, the slope
  // 4096 / 1024 = 4 and the intercept -6140; hi, 2559, then maps to 4096.
  const double intercept = -(static_cast<double>(lo) * slope);
  const auto f = [&](double x) { return TruncateToInt32(x * slope + intercept + 0.5); };

  const std::int32_t skinOut = f(skin);
  LogPrint(LOG_DEBUG, "Widen_Out_Background EnhancedTrendWindowing:\t%d -> %d", skin, skinOut);
  // Unlike the table entries, levels are not limited to 0..65535: with the default line a level of
  // 1000 becomes -2139.
  ProcessingState.BoneLevel = f(bone);
  ProcessingState.BackgroundLevel = f(background);
  ProcessingState.SkinBoundaryLevel = skinOut;

  LogPrint(LOG_DEBUG, "Input Contrast Window Width: %d, Output Contrast Window Width:%.2lf",
           windowWidth, contrastWidth);
  LogPrint(LOG_DEBUG, "Y = %.3lfX + %.2lf", slope, intercept);
  LogPrint(LOG_DEBUG, "Input X Range: %d ~ %d, Skin %d", Wrap32(lo), Wrap32(hi), bone);
  LogPrint(LOG_DEBUG, "Output Y Range: %.0lf ~ %.0lf, Skin %d",
           static_cast<double>(lo) * slope + intercept + 0.5,
           static_cast<double>(hi) * slope + intercept + 0.5, ProcessingState.BoneLevel);

  // No upper bend at hi: the line continues until it saturates. A falling line (a negative
  // slope) is cut at 0 instead of wrapping into the unsigned entries.
  std::vector<std::uint16_t> table(static_cast<std::size_t>(tableSize));
  for (std::int64_t i = 0; i < tableSize; ++i) {
    std::int32_t entry = 0;
    // With the default line, entry 1536 is 4 and entries from 17919 up are 65535. A negative lo
    // sends every index through the line.
    if (i > lo) entry = std::clamp<std::int32_t>(f(static_cast<double>(i)), 0, 65535);
    table[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(entry);
  }

  ImageBuffer<std::uint16_t> mapped = ZeroedLargeImage<std::uint16_t>(width, height);
  if (count > 0 && mapped.Empty()) {
    LogPrint(LOG_ERROR, "CUlvane::EnhancedTrendWindowing: unable to allocate the mapped image");
    return;
  }
  // No pixel exceeds the maximum that sized the table, so the index stays in range. The trend
  // keeps its old values until the final copy because the histograms below compare both images.
  for (std::size_t i = 0; i < count; ++i) mapped[i] = table[trend[i]];

  if (count > 0 && ProcessingState.SaveIntermediate != 0) {
    const int bins = static_cast<int>(tableSize);
    std::vector<std::int32_t> before(static_cast<std::size_t>(bins));
    std::vector<std::int32_t> after(static_cast<std::size_t>(bins));
    BuildHistogram(before.data(), bins, trend, width, height);
    BuildHistogram(after.data(), bins, mapped.Data(), width, height);
    CTextTable text("Txt_Enhanced Trend Linear_Windowing.txt");
    for (int i = 0; i < bins; ++i) {
      // Entries print as signed 16-bit numbers, so 40000 appears as -25536.
      text.Append("%d\t%d\t%d\t%d\r\n", i, static_cast<int>(static_cast<std::int16_t>(table[i])),
                  before[i], after[i]);
    }
    text.Finish();
    SaveRawImageNamed("MappedBkgnd_2_Linear_Windowing.raw", mapped.Data(), width, height);
  }
  if (count > 0) std::memcpy(trend, mapped.Data(), count * sizeof(std::uint16_t));

  LogPrint(LOG_DEBUG, "===================== Trend Linear Windowing End =====================");
  LogPrint(LOG_DEBUG, "Successfully processed a %s", "CUlvane::EnhancedTrendWindowing");
}

}  // namespace ulvane
