#include "pipeline/merge.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "filters/image_statistics.h"
#include "interface/dumps.h"
#include "interface/settings.h"
#include "log/processing_log.h"
#include "pipeline/point_operations.h"
#include "pipeline/processing_state.h"
#include "platform/image_buffer.h"
#include "platform/large_buffer.h"
#include "platform/workers.h"

namespace ulvane {
namespace {

// A trend sample of 0 carries no level to divide by: its quotient is taken as 0, so that no
// infinity or NaN reaches the curve, its normalisation or the integer conversion.
double Quotient(double numerator, double divisor) {
  return divisor == 0.0 ? 0.0 : numerator / divisor;
}
float QuotientF(float numerator, float divisor) {
  return divisor == 0.0f ? 0.0f : numerator / divisor;
}

// trunc(x) as a 64-bit integer, of which the low 16 bits are stored. A value without a 64-bit
// integer (NaN, infinity, magnitude of 2^63 or more) is stored as 0, the low bits of the
// "integer indefinite" value the x86 conversion produces for it.
std::int16_t ToMergedSample(double x) {
  // The negated test also catches NaN, for which every ordered comparison is false; writing it as
  // >= would let NaN through to the conversion.
  if (!(std::fabs(x) < 9223372036854775808.0)) return 0;
  // Values outside the 16-bit range wrap instead of saturating: 40000 is stored as -25536, and
  // 65536 as 0.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::int64_t>(x)));
}

std::string WeightSection(int imageType) {
  switch (imageType) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 10:
      return "IMAGE TYPE" + std::to_string(imageType);
    default:
      return "IMAGE TYPE20";
  }
}

// Every pass writes only its own sample: the passes are split over the cores.
template <class Body>
void ForEachSample(std::size_t count, Body&& body) {
  platform::ParallelForEachSample(count, body);
}

// The smallest and largest of value(i) over [0, count), split over the cores.
template <class Value>
void CurveExtremes(std::size_t count, const Value& value, float* lowest, float* highest) {
  std::mutex lock;
  float low = FLT_MAX, high = -FLT_MAX;
  platform::ParallelForRanges(count, [&](std::size_t begin, std::size_t end) {
    float partLow = FLT_MAX, partHigh = -FLT_MAX;
    for (std::size_t i = begin; i < end; ++i) {
      const float v = value(i);
      partLow = std::min(partLow, v);
      partHigh = std::max(partHigh, v);
    }
    const std::lock_guard hold(lock);
    low = std::min(low, partLow);
    high = std::max(high, partHigh);
  });
  *lowest = low;
  *highest = high;
}

}  // namespace

void MergeTrendNDetailImage(std::int16_t* merged, const std::uint16_t* trendWindowed,
                            const std::int16_t* detailSum, const std::uint16_t* trendLog,
                            const std::uint16_t* trendRaw, int width, int height, int mode) {
  const std::size_t count = (merged == nullptr || trendWindowed == nullptr ||
                             detailSum == nullptr || trendLog == nullptr || trendRaw == nullptr)
                                ? 0
                                : CheckedSampleCount(width, height);
  if (count == 0) {
    LogPrint(LOG_ERROR, "MergeTrendNDetailImage: no image to merge (%d x %d)", width, height);
    return;
  }
  const bool save = ProcessingState.SaveIntermediate != 0;
  if (save) SaveRawImageNamed("Trend Image.raw", trendWindowed, width, height);

  const CRegistryIO selector(kImageTypeSelectorFile);
  const std::string section = WeightSection(ProcessingState.ImageType);
  const double wd = selector.ReadDouble(section, "Weight Detail", 1.0);
  const double wt = selector.ReadDouble(section, "Weight Trend", 1.0);

  const CRegistryIO settings(MainSettingsFileName(mode));
  const std::int32_t curveMode =
      settings.ReadInt("PARAMETER", "Compensation Trend Enhance Curve", 1);
  const std::int32_t option =
      settings.ReadInt("PARAMETER", "Divide Enhanced Detail by Enhanced Trend", 1);
  const auto TW = [&](std::size_t i) { return static_cast<double>(trendWindowed[i]); };
  const auto TL = [&](std::size_t i) { return static_cast<double>(trendLog[i]); };
  const auto TR = [&](std::size_t i) { return static_cast<double>(trendRaw[i]); };
  const auto D = [&](std::size_t i) { return static_cast<double>(detailSum[i]); };

  // The compensation curve, then the merged values before conversion: a float image, needed
  // only to be dumped. Without dumps every value is computed where it is used.
  ImageBuffer<float> work;
  if (save) {
    work = LargeImage<float>(width, height);
    if (work.Empty()) {
      LogPrint(LOG_ERROR, "MergeTrendNDetailImage: unable to allocate the working image");
      std::memset(merged, 0, count * sizeof(std::int16_t));
      return;
    }
  }
  float* curve = work.Data();

  // The weighted curve ("Transformed-1", a float per sample), plus the weighted trend
  // ("Transformed-2", a float again), then the conversion. Without dumps the three passes run
  // as one, with the same float roundings per sample.
  const auto Finish = [&](auto&& transformed) {
    if (!save) {
      ForEachSample(count, [&](std::size_t i) {
        const float weighted = transformed(i);
        const auto withTrend = static_cast<float>(TW(i) * wt + static_cast<double>(weighted));
        merged[i] = ToMergedSample(static_cast<double>(withTrend) + 0.5);
      });
      return;
    }
    ForEachSample(count, [&](std::size_t i) { curve[i] = transformed(i); });
    SaveRawImageNamed("Transformed-1.raw", curve, width * 2, height);
    ForEachSample(count, [&](std::size_t i) {
      curve[i] = static_cast<float>(TW(i) * wt + static_cast<double>(curve[i]));
    });
    SaveRawImageNamed("Transformed-2.raw", curve, width * 2, height);
    ForEachSample(count, [&](std::size_t i) {
      merged[i] = ToMergedSample(static_cast<double>(curve[i]) + 0.5);
    });
  };

  if (curveMode == 1 || curveMode == 2) {
    if (curveMode == 1) {
      const auto rawCurve = [&](std::size_t i) {
        return QuotientF(static_cast<float>(trendLog[i]), static_cast<float>(trendWindowed[i]));
      };
      bool normalise = false;
      float lo = 0, inverse = 0;
      if (settings.ReadInt("PARAMETER", "Normalize compensation Enhance Curve", 1) != 0) {
        float hi = 0;
        if (save) {
          ForEachSample(count, [&](std::size_t i) { curve[i] = rawCurve(i); });
          FindMinMax(curve, width, height, kElementF32, &lo, &hi);
        } else {
          // The quotients of unsigned trends are finite and never -0, so their extremes do
          // not depend on the order of the scan.
          CurveExtremes(count, rawCurve, &lo, &hi);
        }
        if (settings.ReadInt("PARAMETER", "Normalize compensation Enhance Curve with offset", 1) !=
            0) {
          const double scale =
              settings.ReadDouble("PARAMETER", "Normalize compensation Enhance Curve Scale", 100.0);
          lo = static_cast<float>(static_cast<double>(lo) -
                                  static_cast<double>(hi - lo) * scale / 100.0);
        }
        const float range = hi - lo;
        inverse = 1.0f / range;
        // An empty range (the curve is the same everywhere, as when the trend was not windowed
        // and TW equals TL) or a non-finite one has nothing to normalise: the curve stays TL / TW.
        if (range != 0.0f && std::isfinite(lo) && std::isfinite(range) && std::isfinite(inverse)) {
          normalise = true;
          LogPrint(LOG_DEBUG, "Do Normalize a compensated Detail Enhance Curve\n");
        } else {
          LogPrint(LOG_DEBUG,
                   "Skip normalizing the compensated Detail Enhance Curve: empty range %f ~ %f",
                   static_cast<double>(lo), static_cast<double>(hi));
        }
      }
      const auto curveAt = [&](std::size_t i) {
        const float c = rawCurve(i);
        if (!normalise) return c;
        return static_cast<float>((static_cast<double>(c) - static_cast<double>(lo)) *
                                      static_cast<double>(inverse) +
                                  0.001);
      };
      if (save) {
        ForEachSample(count, [&](std::size_t i) { curve[i] = curveAt(i); });
        SaveRawImageNamed("MappedBkgnd_double.raw", curve, width * 2, height);
      }
      // With dumps the curve is read back from the image, without them computed in place.
      const auto C = [&](std::size_t i) { return save ? curve[i] : curveAt(i); };

      switch (option) {
        case 1:
          Finish([&](std::size_t i) {
            return static_cast<float>(Quotient(D(i) * wd, TW(i)) * 10000.0 * C(i));
          });
          break;
        case 2:
          Finish([&](std::size_t i) {
            return static_cast<float>(Quotient(D(i) * wd, TL(i)) * 10000.0 * C(i));
          });
          break;
        case 3:
          Finish([&](std::size_t i) {
            return static_cast<float>(Quotient(D(i) * wd, TR(i)) * 1000.0 * C(i));
          });
          break;
        default:
          Finish([&](std::size_t i) { return static_cast<float>(D(i) * wd * C(i)); });
      }
    } else {
      // Indexes of 8192 and more (a linear log table lets the trend reach 65535) use the last
      // entry of the gain table.
      const auto& gain = ProcessingState.GainTable;
      Finish([&](std::size_t i) {
        const std::size_t index = std::min<std::size_t>(trendLog[i], kGainTableSize - 1);
        const auto c = static_cast<float>(gain[index]);
        return static_cast<float>(D(i) * wd * c);
      });
    }
    LogPrint(LOG_DEBUG, "Do apply compensated Detail Enhance Curve\n");
  } else {
    switch (option) {
      case 1:
        ForEachSample(count, [&](std::size_t i) {
          merged[i] = ToMergedSample(Quotient(D(i) * wd, TW(i)) * 10000.0 + TW(i) * wt + 0.5);
        });
        LogPrint(LOG_DEBUG, "Divide the Enhanced Detail by the Enhanced Trend");
        break;
      case 2:
        ForEachSample(count, [&](std::size_t i) {
          merged[i] = ToMergedSample(Quotient(D(i) * wd, TL(i)) * 10000.0 + TW(i) * wt + 0.5);
        });
        LogPrint(LOG_DEBUG, "Divide the Enhanced Detail by the Log Trend");
        break;
      case 3: {
        const double a = settings.ReadDouble("PARAMETER", "Weight Enhanced A", 0.5);
        const double b = settings.ReadDouble("PARAMETER", "Weight Enhanced B", 0.5);
        ForEachSample(count, [&](std::size_t i) {
          const double f = D(i) * wd;
          merged[i] = ToMergedSample(Quotient(f, TR(i)) * 1000.0 * a +
                                     Quotient(f, TL(i)) * 10000.0 * b + TW(i) * wt + 0.5);
        });
        LogPrint(LOG_DEBUG, "Divide the Enhanced Detail by the Gaussian of Org Trend");
        break;
      }
      case 4:
        ForEachSample(count, [&](std::size_t i) {
          const double larger = static_cast<double>(std::max(trendLog[i], trendRaw[i]));
          merged[i] = ToMergedSample(Quotient(D(i) * wd, larger) * 1000.0 + TW(i) * wt + 0.5);
        });
        LogPrint(
            LOG_DEBUG,
            "Divide the Enhanced Detail by the Max between Gaussian of Org Trend and Log Trend");
        break;
      case 5:
      case 6: {
        const double p = settings.ReadDouble("PARAMETER", "Weight Trend Ratio", 1.0);
        const std::uint16_t* divisorTrend = option == 5 ? trendRaw : trendLog;
        ForEachSample(count, [&](std::size_t i) {
          const double divisor = std::pow(static_cast<double>(divisorTrend[i]), p);
          merged[i] = ToMergedSample(Quotient(D(i) * wd, divisor) * 1000.0 + TW(i) * wt + 0.5);
        });
        LogPrint(LOG_DEBUG,
                 option == 5
                     ? "Divide the Enhanced Detail by the square root of Gaussian of Org Trend"
                     : "Divide the Enhanced Detail by the square root of Gaussian of Log Trend");
        break;
      }
      default:
        std::memcpy(merged, detailSum, count * sizeof(std::int16_t));
        if (mode == 0) {
          float minD = 0, maxD = 0;
          FindMinMax(detailSum, width, height, kElementS16, &minD, &maxD);
          ForEachSample(count, [&](std::size_t i) {
            const float lifted = static_cast<float>(detailSum[i]) - minD;
            merged[i] = ToMergedSample(static_cast<double>(lifted) * wd + TW(i) * wt);
          });
        }
        LogPrint(LOG_DEBUG, "No Divide the Enhanced Detail by there");
    }
  }

  if (save) {
    float* diff = work.Data();  // the merged values are converted; the buffer is free again
    switch (option) {
      case 1:
      case 2: {
        const std::uint16_t* divisorTrend = option == 1 ? trendWindowed : trendLog;
        ForEachSample(count, [&](std::size_t i) {
          diff[i] =
              QuotientF(static_cast<float>(detailSum[i]), static_cast<float>(divisorTrend[i])) *
              10000.0f;
        });
        break;
      }
      case 3: {
        const double a = settings.ReadDouble("PARAMETER", "Weight Enhanced A", 0.5);
        const double b = settings.ReadDouble("PARAMETER", "Weight Enhanced B", 0.5);
        ForEachSample(count, [&](std::size_t i) {
          diff[i] = static_cast<float>(Quotient(D(i), TR(i)) * 1000.0 * a +
                                       Quotient(D(i), TL(i)) * 1000.0 * b + 0.5);
        });
        break;
      }
      case 4:
        ForEachSample(count, [&](std::size_t i) {
          const auto larger = static_cast<float>(std::max(trendLog[i], trendRaw[i]));
          diff[i] = QuotientF(static_cast<float>(detailSum[i]), larger) * 1000.0f;
        });
        break;
      case 5:
      case 6: {
        const double p = settings.ReadDouble("PARAMETER", "Weight Trend Ratio", 1.0);
        const std::uint16_t* divisorTrend = option == 5 ? trendRaw : trendLog;
        ForEachSample(count, [&](std::size_t i) {
          const double divisor = std::pow(static_cast<double>(divisorTrend[i]), p);
          diff[i] = static_cast<float>(Quotient(D(i), divisor) * 1000.0);
        });
        break;
      }
      default:
        ForEachSample(count, [&](std::size_t i) { diff[i] = static_cast<float>(detailSum[i]); });
    }
    SaveRawImageNamed("Enhanced_Diff_Sum.raw", diff, width * 2, height);
    SaveRawImageNamed("Transformed_Signed.raw", merged, width, height);
  }
  LogPrint(LOG_DEBUG, "Successfully processed a %s", "MergeTrendNDetailImage");
}

}  // namespace ulvane
