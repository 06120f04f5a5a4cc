#include "pipeline/dynamic_range.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "interface/dumps.h"
#include "interface/settings.h"
#include "log/processing_log.h"
#include "pipeline/processing_state.h"
#include "platform/image_buffer.h"
#include "platform/workers.h"

namespace ulvane {
namespace {

inline constexpr std::int64_t kLevelCounters = 65536;

double Logistic(double x) { return 1.0 / (std::exp(-x) + 1.0); }

// A zero divisor (a logistic segment collapsed to one value: s0 equal to s1, or an argument
// so far out that S0 is 0 or S1 is 1) gives a quotient of 0: that piece of the curve becomes
// flat at its base level.
double Quotient(double numerator, double divisor) {
  return divisor == 0.0 ? 0.0 : numerator / divisor;
}

// Truncated toward zero into the unsigned entry; values outside 0..65535 (only reachable with
// settings beyond the curve's intent, e.g. M below m or UNDERINTERVAL above 4095) saturate and
// NaN gives 0, so no conversion is ever undefined.
std::uint16_t ToEntry(double out) {
  if (std::isnan(out)) return 0;
  return static_cast<std::uint16_t>(std::clamp(std::trunc(out), 0.0, 65535.0));
}

int Wrap32(std::int64_t value) { return static_cast<int>(static_cast<std::int32_t>(value)); }

struct Curve {
  std::int64_t objectMin;  // m
  std::int64_t objectMax;  // M
  double s0, s1;
  double S0, S1;
  double under;      // a
  double upperSpan;  // b

  // Entry for the merged level v, with the logistic argument in *x.
  std::uint16_t Entry(std::int64_t v, double* x) const {
    // An object range of one level (m equal to M) is taken as one level wide, so the curve
    // stays defined and steps from the lower to the upper piece at that level.
    const std::int64_t width = objectMax == objectMin ? 1 : objectMax - objectMin;
    *x = static_cast<double>(v - objectMin) / static_cast<double>(width) * (s1 - s0) + s0;
    double out;
    if (v < objectMin) {
      out = Quotient(Logistic(*x), S0) * under;
    } else if (v < objectMax) {
      out = Quotient(Logistic(*x) - S0, (1 - S0) - (1 - S1)) * (4095.0 - upperSpan - under) + under;
    } else {
      out = Quotient(Logistic(*x) - S1, 1 - S1) * upperSpan + (4095.0 - upperSpan);
    }
    return ToEntry(out);
  }
};

}  // namespace

void AdjustDynamicRange(std::uint16_t* result, const std::int16_t* merged,
                        const std::uint16_t* input, std::int32_t lower, std::int32_t upper,
                        int width, int height, int mode) {
  LogPrint(LOG_DEBUG,
           "======================== Adjust dynamic Range Begin ========================");
  const std::size_t count = (result == nullptr || merged == nullptr || input == nullptr)
                                ? 0
                                : CheckedSampleCount(width, height);

  // Object range: the merged levels where the input is below the background level.
  const std::int32_t background = ProcessingState.BackgroundLevel;
  // Over the cores, without branches so that it vectorises: a sample outside the object
  // offers the neutral extremes.
  std::int32_t objectMin = 32767, objectMax = -32768;
  bool anyObject = false;
  std::mutex lock;
  platform::ParallelForRanges(count, [&](std::size_t begin, std::size_t end) {
    std::int32_t partMin = 32767, partMax = -32768, partAny = 0;
    for (std::size_t i = begin; i < end; ++i) {
      const std::int32_t inObject = static_cast<std::int32_t>(input[i]) < background;
      const std::int32_t v = merged[i];
      partMin = std::min(partMin, inObject ? v : 32767);
      partMax = std::max(partMax, inObject ? v : -32768);
      partAny |= inObject;
    }
    const std::lock_guard hold(lock);
    objectMin = std::min(objectMin, partMin);
    objectMax = std::max(objectMax, partMax);
    anyObject = anyObject || partAny != 0;
  });
  if (!anyObject) {
    objectMin = -32768;
    objectMax = 32767;
  }
  const std::int64_t low = lower, high = upper;
  LogPrint(LOG_DEBUG, "SignedObject Min:\t%d(%d)", lower, 0);
  LogPrint(LOG_DEBUG, "SignedObject Max:\t%d(%d)", upper, Wrap32(high - low));
  LogPrint(LOG_DEBUG, "Result Min:\t%d(%d)", objectMin, Wrap32(objectMin - low));
  LogPrint(LOG_DEBUG, "Result Max:\t%d(%d)", objectMax, Wrap32(objectMax - low));

  const CRegistryIO settings(MainSettingsFileName(mode));
  const double s0 = settings.ReadDouble("DYNAMIC_RANGE", "SIGMOIDMIN", -2.0);
  const double s1 = settings.ReadDouble("DYNAMIC_RANGE", "SIGMOIDMAX", 3.0);
  const std::int32_t m = settings.ReadInt("DYNAMIC_RANGE", "Result Min", objectMin);
  const std::int32_t M = settings.ReadInt("DYNAMIC_RANGE", "Result Max", objectMax);
  LogPrint(LOG_DEBUG, "Fix to Result Min:\t%d", m);
  LogPrint(LOG_DEBUG, "Fix to Result Max:\t%d", M);

  // Widening: the table always reaches the object range, with a margin of 650 levels.
  std::int64_t U = upper, L = lower;
  if (U < M) U = static_cast<std::int64_t>(M) + 650;
  if (L > m) L = static_cast<std::int64_t>(m) - 650;
  const std::int64_t N = std::llabs(U - L) + 1;
  LogPrint(LOG_DEBUG, "Finally Result Min:\t%d(%d)", m, Wrap32(m - L));
  LogPrint(LOG_DEBUG, "Finally Result Max:\t%d(%d)", M, Wrap32(M - L));
  LogPrint(LOG_DEBUG, "Dynamic Range X-axis Width:\t%d(%d)", Wrap32(U - L),
           Wrap32(static_cast<std::int64_t>(M) - m));
  LogPrint(LOG_DEBUG, "Sigmoid Min level:\t%lf", s0);
  LogPrint(LOG_DEBUG, "Sigmoid Max level:\t%lf", s1);

  const std::int32_t a = settings.ReadInt("DYNAMIC_RANGE", "UNDERINTERVAL", 300);
  const std::int32_t b = settings.ReadInt("DYNAMIC_RANGE", "UPPERINTERVAL", 200);
  const Curve curve{m,
                    M,
                    s0,
                    s1,
                    1 / (std::exp(s0 * (-1.0)) + 1),
                    1 / (std::exp(s1 * (-1.0)) + 1),
                    static_cast<double>(a),
                    static_cast<double>(b)};

  // Level histogram for the text table: counter k counts the merged samples at level L + k.
  // Levels with no counter (k outside 0..65535, possible only when "Result Min" lowers L far
  // below the merged minimum) are not counted and their lines show 0. Only the table shows it.
  if (ProcessingState.SaveIntermediate != 0) {
    std::vector<std::int32_t> levelCount(kLevelCounters, 0);
    for (std::size_t i = 0; i < count; ++i) {
      const std::int64_t k = merged[i] - L;
      if (k >= 0 && k < kLevelCounters) ++levelCount[static_cast<std::size_t>(k)];
    }
    CTextTable table("Txt_DynamicRangeLUT.txt");
    if (table.IsOpen()) {
      for (std::int64_t k = 0; k < N; ++k) {
        double x = 0;
        const std::uint16_t entry = curve.Entry(L + k, &x);
        table.Append("%d\t%d\t%d\t%lf\t%d\r\n", Wrap32(k), entry, Wrap32(L + k), x,
                     k < kLevelCounters ? levelCount[static_cast<std::size_t>(k)] : 0);
      }
    }
    table.Finish();
  }

  // Only the entries that a 16-bit merged level can select are kept: below L every level maps
  // to entry 0, above U to entry N - 1, so the table in memory never exceeds 65536 entries
  // however far the settings widen it.
  const std::int64_t firstKept = std::clamp<std::int64_t>(-32768 - L, 0, N - 1);
  const std::int64_t lastKept = std::clamp<std::int64_t>(32767 - L, 0, N - 1);
  if (count < static_cast<std::size_t>(lastKept - firstKept + 1)) {
    // Fewer samples than table entries: each sample's entry computed for it alone.
    for (std::size_t i = 0; i < count; ++i) {
      double x = 0;
      result[i] = curve.Entry(L + std::clamp<std::int64_t>(merged[i] - L, 0, N - 1), &x);
    }
  } else {
    std::vector<std::uint16_t> entries(static_cast<std::size_t>(lastKept - firstKept + 1));
    for (std::int64_t k = firstKept; k <= lastKept; ++k) {
      double x = 0;
      entries[static_cast<std::size_t>(k - firstKept)] = curve.Entry(L + k, &x);
    }
    platform::ParallelForEachSample(count, [&](std::size_t i) {
      const std::int64_t k = std::clamp<std::int64_t>(merged[i] - L, 0, N - 1);
      result[i] = entries[static_cast<std::size_t>(k - firstKept)];
    });
  }

  const std::int32_t floor = settings.ReadInt("PARAMETER", "Result Image Adjust", 0);
  if (floor != 0) {
    // A floor above 65535 saturates at the largest sample rather than wrapping.
    const auto raised = static_cast<std::uint16_t>(std::min<std::int32_t>(floor, 65535));
    for (std::size_t i = 0; i < count; ++i) {
      if (static_cast<std::int32_t>(result[i]) < floor) result[i] = raised;
    }
  }
  LogPrint(LOG_DEBUG,
           "========================  Adjust dynamic Range End  ========================");
  LogPrint(LOG_DEBUG, "Successfully processed a %s", "CUlvane::AdjustDynamicRange");
}

}  // namespace ulvane
