/*
 * Maps a trend image through a lookup table built from a piece of the logistic curve. The pixels
 * are copied, measured and optionally shifted; the settings and the measured range then fix the
 * table's length, and the table is filled, widened on request and applied. Widening needs the
 * filled table and the old levels in ProcessingState, so it must run before those levels are
 * replaced. The trend itself is written only in the final mapping, so a failed allocation leaves
 * both it and the levels as they were.
 */
#include "trend/sigmoid_windowing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include "interface/dumps.h"
#include "interface/settings.h"
#include "log/processing_log.h"
#include "pipeline/processing_state.h"
#include "platform/image_buffer.h"
#include "platform/large_buffer.h"
#include "trend/background_widening.h"

namespace ulvane {
namespace {

// Keeps the low 32 bits so that a 64-bit difference fits a %d argument; used here for logging
// only.
int Wrap32(std::int64_t value) { return static_cast<int>(static_cast<std::int32_t>(value)); }

// Unlike Wrap32 this keeps the sign of an oversized value, so a level far above the table cannot
// turn into one below it.
std::int32_t Saturate32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Table entries are truncated toward zero; values outside 0..65535 (only from settings with a
// negative UNDERINTERVAL or one above 65535) saturate, and NaN (only from non-finite settings)
// gives 0.
std::uint16_t ToEntry(double value) {
  // NaN has to be caught first: std::clamp would let it through, and converting it to an integer
  // is undefined.
  if (std::isnan(value)) return 0;
  return static_cast<std::uint16_t>(std::clamp(std::trunc(value), 0.0, 65535.0));
}

// Logistic curve with value 0.5 at the mean. With mean 0 and sd 1 it gives about 0.047 at -3 and
// 0.953 at 3, which is why the table code rescales the piece it uses to 0..1.
struct Logistic {
  double mean;
  double sd;
  double operator()(double x) const {
    // A "SIGMOID_SD" of 0 is taken as the limit of an ever narrower curve: a step at the mean.
    if (sd == 0.0) return x > mean ? 1.0 : (x < mean ? 0.0 : 0.5);
    return 1.0 / (std::exp(-(x - mean) / sd) + 1.0);
  }
};

}  // namespace

void GetEnhancedTrendImageUsingSigmoidFn(std::uint16_t* trend, int width, int height,
                                         std::int32_t bone, int cephalometric) {
  LogPrint(LOG_DEBUG, "======================== Trend Sigmoid Begin ========================");
  // A null trend gives a count of 0: the pixel loops do nothing, but the table is still built and
  // the three levels are still mapped.
  const std::size_t count = trend == nullptr ? 0 : CheckedSampleCount(width, height);
  ImageBuffer<std::uint16_t> copy = LargeImage<std::uint16_t>(width, height);
  if (count > 0 && copy.Empty()) {
    LogPrint(LOG_ERROR,
             "CUlvane::GetEnhancedTrendImageUsingSigmoidFn: unable to allocate the working copy");
    return;
  }
  if (count > 0) std::memcpy(copy.Data(), trend, count * sizeof(std::uint16_t));

  // The start values are reversed so that the first pixel replaces both; without pixels they stay
  // at 65535 and 0.
  std::int32_t minimum = 65535, maximum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    minimum = std::min<std::int32_t>(minimum, copy[i]);
    maximum = std::max<std::int32_t>(maximum, copy[i]);
  }
  LogPrint(LOG_DEBUG, "Object Min:\t%d(%d)", minimum, 0);
  LogPrint(LOG_DEBUG, "Object Max:\t%d(%d)", maximum, maximum - minimum);

  const CRegistryIO settings(MainSettingsFileName(cephalometric));
  const std::int32_t under = settings.ReadInt("TREND_IMAGE", "UNDERINTERVAL", 300);
  const std::int32_t upper = settings.ReadInt("TREND_IMAGE", "UPPERINTERVAL", 200);
  const std::int64_t span = 4096 - static_cast<std::int64_t>(upper) - under;
  const double mean = settings.ReadDouble("TREND_IMAGE", "SIGMOID_MEAN", 0.0);
  const double sd = settings.ReadDouble("TREND_IMAGE", "SIGMOID_SD", 1.0);
  const double sigmoidMin = settings.ReadDouble("TREND_IMAGE", "SIGMOIDMIN", -3.0);
  const double sigmoidMax = settings.ReadDouble("TREND_IMAGE", "SIGMOIDMAX", 3.0);
  const std::int32_t rangeMin = settings.ReadInt("TREND_IMAGE", "Range Min", minimum);
  const std::int32_t rangeMax = settings.ReadInt("TREND_IMAGE", "Range Max", maximum);
  // The default is two thirds of minimum plus maximum: 0 and 3000 give 2000. With bone at 1500 the
  // shift is then +500, and a pixel of 1000 becomes 1500. A setting of -1 turns the shift off.
  const std::int32_t rangeH2 =
      settings.ReadInt("TREND_IMAGE", "Range H2", (maximum + minimum) * 2 / 3);

  if (rangeH2 != -1) {
    // Moves the bone level onto "Range H2"; the shifted values saturate at both ends of the
    // 16-bit range (the lookup below limits its index to the table anyway).
    const std::int64_t shift = static_cast<std::int64_t>(rangeH2) - bone;
    for (std::size_t i = 0; i < count; ++i) {
      copy[i] = static_cast<std::uint16_t>(std::clamp<std::int64_t>(copy[i] + shift, 0, 65535));
    }
  }

  LogPrint(LOG_DEBUG, "Sigmoid Output Min Intensity:\t%d", under);
  LogPrint(LOG_DEBUG, "Sigmoid Output Max Intensity:\t%d", upper);
  LogPrint(LOG_DEBUG, "Sigmoid Mean:\t%lf", mean);
  LogPrint(LOG_DEBUG, "Sigmoid Standard Deviation:\t%lf", sd);
  LogPrint(LOG_DEBUG, "Sigmoid Min level(Intensity):\t%.4lf(%d)", sigmoidMin, rangeMin);
  LogPrint(LOG_DEBUG, "Sigmoid Max level(Intensity):\t%.4lf(%d)", sigmoidMax, rangeMax);
  LogPrint(LOG_DEBUG, "Object Range X-axis Width(Sigmoid):\t%d(%d)", maximum - minimum,
           Wrap32(static_cast<std::int64_t>(rangeMax) - rangeMin));

  // The table covers the configured range and grows if the measured pixels need more. Range Min
  // 100 and Range Max 3000 give 2901 entries; a measured maximum of 3500 raises this to 3401, so
  // that 3500 lands on the last index, 3400. The extremes date from before the shift, so shifted
  // pixels may still fall outside and rely on the clamp in entryAt.
  std::int64_t length = std::llabs(static_cast<std::int64_t>(rangeMax) - rangeMin) + 1;
  if (maximum - minimum >= length) length = maximum - minimum + 1;
  if (maximum - static_cast<std::int64_t>(rangeMin) >= length) {
    length = maximum - static_cast<std::int64_t>(rangeMin) + 1;
  }

  LogPrint(LOG_DEBUG, "Point 1 Success");
  ImageBuffer<std::uint16_t> table;
  // The ten extra entries are the room WidenOutEnhancedTrendWindowing2 counts on beyond length.
  // The limit keeps length + 10, and the later cast of length, within 32 bits.
  if (length <= std::numeric_limits<int>::max() - 10) {
    table = ImageBuffer<std::uint16_t>::Zeroed(static_cast<int>(length) + 10, 1);
  }
  if (table.Empty()) {
    LogPrint(
        LOG_ERROR,
        "CUlvane::GetEnhancedTrendImageUsingSigmoidFn: unable to allocate a table of %lld entries",
        static_cast<long long>(length));
    return;
  }
  LogPrint(LOG_DEBUG, "Point 2 Success");

  const Logistic s{mean, sd};
  const double s0 = s(sigmoidMin);
  const double s1 = s(sigmoidMax);
  LogPrint(LOG_DEBUG, "Point 3 Success");

  std::optional<CTextTable> text;
  if (ProcessingState.SaveIntermediate != 0) text.emplace("Txt_Enhanced Trend_SigmoidLUT.txt");
  LogPrint(LOG_DEBUG, "Point 4 Success");

  // A collapsed segment (SIGMOIDMIN equal to SIGMOIDMAX, or both so far out that s0 equals s1)
  // has no rise to scale: the table stays flat at UNDERINTERVAL. So does an empty or inverted
  // output band (UNDERINTERVAL + UPPERINTERVAL of 4096 or more).
  const double band = span > 0 ? static_cast<double>(span) : 0.0;
  const double rise = s1 - s0;
  // With the default settings the band is 4096 - 200 - 300 = 3596. For 1000 entries, j = 0 gives x
  // = -3 and entry 300, while j = 500 gives x = 0, half the rise and an entry of about 2098.
  // Dividing by length rather than length - 1 leaves the last x one step short of SIGMOIDMAX.
  for (std::int64_t j = 0; j < length; ++j) {
    const double x =
        static_cast<double>(j) / static_cast<double>(length) * (sigmoidMax - sigmoidMin) +
        sigmoidMin;
    const double fraction = rise == 0.0 ? 0.0 : (s(x) - s0) / rise;
    table[static_cast<std::size_t>(j)] = ToEntry(fraction * band + under);
  }
  LogPrint(LOG_DEBUG, "Point 5 Success");
  if (text) text->Finish();
  LogPrint(LOG_DEBUG, "Point 6 Success");

  const auto tableLength = static_cast<std::int32_t>(length);
  // Only the value 2 selects widening. The levels are passed as table positions, hence the
  // subtraction of rangeMin.
  if (settings.ReadInt("TREND_IMAGE", "Do Apply Widen out the BG", 0) == 2) {
    WidenOutEnhancedTrendWindowing2(
        copy.Data(), width, height, table.Data(), tableLength,
        Saturate32(static_cast<std::int64_t>(ProcessingState.BoneLevel) - rangeMin),
        Saturate32(static_cast<std::int64_t>(ProcessingState.SkinBoundaryLevel) - rangeMin),
        Saturate32(static_cast<std::int64_t>(ProcessingState.BackgroundLevel) - rangeMin),
        cephalometric);
  }

  LogPrint(LOG_DEBUG, "Point 7 Success");
  // Values outside the table take its first or last entry. With rangeMin 100 and length 3401, a
  // value of 50 reads index 0 and 5000 reads index 3400; the spare entries are never read here.
  const auto entryAt = [&](std::int64_t value) {
    return table[static_cast<std::size_t>(
        std::clamp<std::int64_t>(value - rangeMin, 0, length - 1))];
  };
  for (std::size_t i = 0; i < count; ++i) trend[i] = entryAt(copy[i]);

  LogPrint(LOG_DEBUG, "Point 8 Success");
  // Each level is replaced by its own table entry, so these lines must run once per table: a
  // second pass would look up values that are already mapped.
  ProcessingState.BoneLevel = entryAt(ProcessingState.BoneLevel);
  ProcessingState.BackgroundLevel = entryAt(ProcessingState.BackgroundLevel);
  ProcessingState.SkinBoundaryLevel = entryAt(ProcessingState.SkinBoundaryLevel);
  LogPrint(LOG_DEBUG, "Point 9 Success");

  if (count > 0 && ProcessingState.SaveIntermediate != 0) {
    SaveRawImageNamed("MappedBkgnd_3_Sigmoid_Windowing.raw", trend, width, height);
  }
  LogPrint(LOG_DEBUG, "Point 10 Success");
  LogPrint(LOG_DEBUG, "======================== Trend Sigmoid End ========================");
  LogPrint(LOG_DEBUG, "Successfully processed a %s",
           "CUlvane::GetEnhancedTrendImageUsingSigmoidFn");
}

}  // namespace ulvane
