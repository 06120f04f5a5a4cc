#include "trend/background_widening.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "filters/image_statistics.h"
#include "interface/dumps.h"
#include "interface/settings.h"
#include "log/processing_log.h"
#include "pipeline/processing_state.h"

namespace ulvane {
namespace {

int Wrap32(std::int64_t value) { return static_cast<int>(static_cast<std::int32_t>(value)); }

// Truncation toward zero of the ratio rule's start point; NaN (a non-finite ratio) gives 0 and
// values beyond 32 bits saturate.
std::int64_t TruncateStart(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<std::int64_t>(
      std::clamp(std::trunc(value), static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                 static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

void WarnClamp(const char* what, std::int64_t now, std::int64_t was) {
  LogPrint(LOG_WARNING, "Warning!!! Should Clamp %s:\t%d <- %d", what, Wrap32(now), Wrap32(was));
}

}  // namespace

void BuildWidenCurve(std::uint16_t* curve, std::uint16_t endY, std::uint16_t count,
                     float coefficient) {
  const int n = std::min<int>(count, endY);
  const float exponent = 1.0f + std::max(coefficient / 251.0f, 0.0f);
  // Entries past the curve buffer are never written, whatever endY asks for.
  const int last = std::min<int>(endY, kWidenCurveSize - 1);
  int i = 0;
  for (; i <= n && i <= last; ++i) {
    // n of 0 gives 0 / 0: NaN never lies below endY, so the curve is at endY from entry 0.
    const double v =
        std::pow(static_cast<double>(i) / static_cast<double>(n), static_cast<double>(exponent)) *
            endY +
        0.5;
    if (v < endY) {
      curve[i] = static_cast<std::uint16_t>(v);
    } else {
      curve[i] = endY;
      break;
    }
  }
  for (; i <= last; ++i) curve[i] = endY;
}

void WidenOutEnhancedTrendWindowing2(const std::uint16_t* trend, int width, int height,
                                     std::uint16_t* table, std::int32_t length,
                                     std::int32_t boneIndex, std::int32_t skinIndex,
                                     std::int32_t backgroundIndex, int cephalometric) {
  LogPrint(LOG_DEBUG, "==================== Widen Out Enhanced Trend Begin ====================");
  if (table == nullptr || length < 1) {
    LogPrint(LOG_WARNING, "Warning!!! No table to widen out (length %d)", length);
    return;
  }
  const std::int64_t room = static_cast<std::int64_t>(length) + 10;  // entries 0 .. room - 1
  const std::int64_t bone = boneIndex, skin = skinIndex, background = backgroundIndex;

  std::int64_t endTop = 26 * background - 25 * skin;
  if (endTop - background > 1000) {
    endTop = background + 1000;
  } else if (endTop - background < 250) {
    endTop = background + 250;
  }

  const CRegistryIO settings(MainSettingsFileName(cephalometric));
  const std::int32_t rangeWidth =
      settings.ReadInt("TREND_IMAGE", "Widen out the BG Range Width", 50);
  const std::int32_t threshold =
      settings.ReadInt("TREND_IMAGE", "Widen out the BG Threshold Cnt", 200000);
  std::vector<std::int32_t> histogram(kWidenHistogramBins);
  BuildHistogram(histogram.data(), kWidenHistogramBins, trend, width, height);

  // Scan down from the skin boundary until the count passes the threshold. Bins above the
  // histogram hold no pixels (everything from 16383 up is in the last bin); below bin 0 the
  // scan stops, which ends in the same start point 0 as scanning on would.
  std::int64_t start = skin, sum = 0;
  const std::int64_t limit = skin - rangeWidth;
  bool leftHistogram = false;
  while (start > limit && sum <= threshold) {
    if (start > kWidenHistogramBins - 1) {
      start = std::max<std::int64_t>(limit, kWidenHistogramBins - 1);
      leftHistogram = true;
      continue;
    }
    if (start < 0) {
      leftHistogram = true;
      break;
    }
    sum += histogram[static_cast<std::size_t>(start)];
    --start;
  }
  if (leftHistogram) {
    LogPrint(LOG_WARNING, "Warning!!! Widen out the BG scan left the histogram: skin %d, range %d",
             skinIndex, rangeWidth);
  }
  if (start >= skin) start = skin - 1;

  const std::int32_t minimumWidth =
      settings.ReadInt("TREND_IMAGE", "Widen out the BG Range Width minimum", 50);
  if (minimumWidth == -1) {
    const double ratio =
        settings.ReadDouble("TREND_IMAGE", "Widen out the BG Range Width minimum Ratio", 0.66);
    start = TruncateStart(static_cast<double>(skin - bone) * ratio + static_cast<double>(bone));
  } else if (skin - start < minimumWidth) {
    start = skin - minimumWidth;
  }
  if (start < 0) start = 0;
  // The curve is added to the entry before start, so start is at least 1.
  if (start < 1) {
    WarnClamp("Start", 1, start);
    start = 1;
  }

  const auto coefficient = static_cast<float>(
      settings.ReadInt("TREND_IMAGE", "Widen out the BG Exponential Coefficent", 850));
  std::int64_t endY = endTop - start + 1;
  std::int64_t endX = skin - start + 1;
  if (endY <= 0) {
    endY = 500;
    LogPrint(LOG_WARNING, "Warning!!! Should Change EndY:\t%d <- %d", 500, 500);
  }
  if (endX <= 0) {
    endX = 2;
    LogPrint(LOG_WARNING, "Warning!!! Should Change EndX:\t%d <- %d", 2, 2);
  }

  // endY and the curve length 6 x endX must index the curve's 8192 entries.
  if (endY > kWidenCurveSize - 1) {
    WarnClamp("EndY", kWidenCurveSize - 1, endY);
    endY = kWidenCurveSize - 1;
  }
  std::int64_t steps = 6 * endX;
  if (steps > kWidenCurveSize - 1) {
    WarnClamp("Curve Length", kWidenCurveSize - 1, steps);
    steps = kWidenCurveSize - 1;
  }

  std::vector<std::uint16_t> curve(kWidenCurveSize, 0);
  BuildWidenCurve(curve.data(), static_cast<std::uint16_t>(endY), static_cast<std::uint16_t>(steps),
                  coefficient);
  // The rise is read up to 6 x endX entries; past endY the curve has reached its top and stays
  // there (an entry left at 0 would drop the table back to its base).
  for (std::int64_t k = endY + 1; k <= steps; ++k) {
    curve[static_cast<std::size_t>(k)] = static_cast<std::uint16_t>(endY);
  }

  if (start - 1 >= room) {
    WarnClamp("Start", room, start);  // nothing of the table lies at or above start
  } else {
    const std::int32_t base = table[start - 1];
    std::int64_t index = start;
    for (std::int64_t k = 0; k <= steps; ++k, ++index) {
      if (index >= room) {
        WarnClamp("Curve End", room - 1, start + steps);
        break;
      }
      table[index] = static_cast<std::uint16_t>(
          std::clamp<std::int32_t>(base + curve[static_cast<std::size_t>(k)], 0, kWidenTableLimit));
    }
    for (index = start + steps + 1; index < length; ++index) {
      table[index] = static_cast<std::uint16_t>(
          std::min<std::int32_t>(table[index - 1] + 1, kWidenTableLimit));
    }
  }

  if (ProcessingState.SaveIntermediate != 0) {
    CTextTable text("Txt_Enhanced Trend_SigmoidLUT_Exp Fn.txt", /*copyEvenIfNotCreated=*/true);
    for (std::int32_t i = 0; i < length; ++i) text.Append("%d\t%d\r\n", i, table[i]);
    text.Finish();
  }

  std::int64_t skinEntry = skin;
  if (skinEntry < 0 || skinEntry >= room) {
    skinEntry = std::clamp<std::int64_t>(skin, 0, room - 1);
    WarnClamp("Skin Index", skinEntry, skin);
  }
  LogPrint(LOG_DEBUG, "Widen_Out_Background Intensity:\t%d to %d, Range X From(%d To %d)",
           skinIndex, table[skinEntry], Wrap32(start), skinIndex);
  LogPrint(LOG_DEBUG, "===================== Widen Out Enhanced Trend End =====================");
  LogPrint(LOG_DEBUG, "Successfully processed a %s", "CUlvane::WidenOutEnhancedTrendWindowing2");
}

}  // namespace ulvane
