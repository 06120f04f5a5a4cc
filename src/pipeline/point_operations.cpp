#include "pipeline/point_operations.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "filters/image_statistics.h"
#include "platform/image_buffer.h"
#include "platform/workers.h"

namespace ulvane {
namespace {

constexpr std::size_t kSampleValues = 65536;

std::uint16_t ClampFloatToU16(float value) {
  // NaN passes through std::clamp unchanged and its conversion to an integer is undefined, so it
  // is caught first. Other values are limited, then truncated: 12.9 gives 12, -3 gives 0 and
  // infinity 65535.
  if (std::isnan(value)) return 0;
  return static_cast<std::uint16_t>(std::clamp(value, 0.0f, 65535.0f));
}

std::uint16_t ClampDoubleToU16(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<std::uint16_t>(std::clamp(value, 0.0, 65535.0));
}

std::uint16_t ClampIntToU16(std::int64_t value) {
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(value, 0, 65535));
}

}  // namespace

void PointOperation(std::uint16_t* pixels, int width, int height, float referenceValue,
                    float parameter, int operationCode) {
  const std::size_t n = pixels == nullptr ? 0 : CheckedSampleCount(width, height);
  if (n == 0) return;
  const float clampedReference =
      std::isnan(referenceValue) ? 0.0f : std::clamp(referenceValue, 0.0f, 65535.0f);
  const auto r = static_cast<std::int64_t>(clampedReference);
  const auto p =
      std::isfinite(parameter)
          ? static_cast<std::int64_t>(std::clamp(parameter, -2147483648.0f, 2147483520.0f))
          : 0;
  // Every operation is a function of the sample alone: on large images it is tabulated once
  // for all 65536 samples and the image is mapped through the table, split over the cores.
  auto each = [&](auto&& op) {
    if (n < 2 * kSampleValues) {
      for (std::size_t i = 0; i < n; ++i) pixels[i] = op(pixels[i]);
      return;
    }
    std::vector<std::uint16_t> table(kSampleValues);
    for (std::size_t v = 0; v < kSampleValues; ++v) table[v] = op(static_cast<std::uint16_t>(v));
    platform::ParallelForEachSample(n, [&](std::size_t i) { pixels[i] = table[pixels[i]]; });
  };
  switch (operationCode) {
    case kPointAdd:
      each([&](std::uint16_t v) { return ClampFloatToU16(static_cast<float>(v) + parameter); });
      break;
    case kPointSubtract:
      each([&](std::uint16_t v) { return ClampFloatToU16(static_cast<float>(v) - parameter); });
      break;
    case kPointMultiply:
      each([&](std::uint16_t v) { return ClampFloatToU16(static_cast<float>(v) * parameter); });
      break;
    case kPointDivide:
      each([&](std::uint16_t v) { return ClampFloatToU16(static_cast<float>(v) / parameter); });
      break;
    case kPointLog:
      each([](std::uint16_t v) {
        return v == 0 ? std::uint16_t{0} : ClampDoubleToU16(std::log(static_cast<double>(v)));
      });
      break;
    case kPointExp:
      each([](std::uint16_t v) { return ClampDoubleToU16(std::exp(static_cast<double>(v))); });
      break;
    case kPointSqrt:
      each([](std::uint16_t v) {
        return v == 0 ? std::uint16_t{0} : ClampDoubleToU16(std::sqrt(static_cast<double>(v)));
      });
      break;
    case kPointAnd:
      each([&](std::uint16_t v) { return ClampIntToU16(static_cast<std::int64_t>(v) & p); });
      break;
    case kPointOr:
      each([&](std::uint16_t v) {
        return ClampIntToU16(
            static_cast<std::int64_t>(static_cast<std::int32_t>(v | static_cast<std::int32_t>(p))));
      });
      break;
    case kPointThresholdToZero:
      each([&](std::uint16_t v) { return v <= p ? std::uint16_t{0} : v; });
      break;
    case kPointCap:
      each([&](std::uint16_t v) { return v >= p ? static_cast<std::uint16_t>(r) : v; });
      break;
    case kPointReverseSubtract:
      each([&](std::uint16_t v) { return ClampIntToU16(r - v); });
      break;
    case kPointByteSwap:
      each([](std::uint16_t v) { return static_cast<std::uint16_t>((v >> 8) | (v << 8)); });
      break;
    case kPointInvertWithinRange: {
      float low = 0, high = 0;
      FindMinMax(pixels, width, height, kElementU16, &low, &high);
      const auto sum = static_cast<std::int32_t>(low) + static_cast<std::int32_t>(high);
      // Plain arithmetic rather than a table: the loop vectorises, a table look-up does not.
      platform::ParallelForRanges(n, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
          pixels[i] = static_cast<std::uint16_t>(
              std::clamp<std::int32_t>(sum - static_cast<std::int32_t>(pixels[i]), 0, 32767));
        }
      });
      break;
    }
    default:
      break;  // 4 and unknown codes: unchanged
  }
}

void PanoramicPreCorrection(std::uint16_t* pixels, int width, int height) {
  const std::size_t n = pixels == nullptr ? 0 : CheckedSampleCount(width, height);
  if (n == 0) return;
  const auto divide = [](std::uint16_t v) { return ClampFloatToU16(static_cast<float>(v) / 8.0f); };
  // Dividing never reverses an order: the extremes after the division are the divided extremes.
  float low = 0, high = 0;
  FindMinMax(pixels, width, height, kElementU16, &low, &high);
  const std::int64_t sum = static_cast<std::int64_t>(divide(static_cast<std::uint16_t>(low))) +
                           static_cast<std::int64_t>(divide(static_cast<std::uint16_t>(high)));
  const auto correct = [&](std::uint16_t v) {
    const auto inverted =
        static_cast<std::uint16_t>(std::clamp<std::int64_t>(sum - divide(v), 0, 32767));
    return ClampFloatToU16(static_cast<float>(inverted) + 1000.0f);
  };
  // An image of fewer samples than the table has entries is corrected sample by sample.
  if (n < kSampleValues) {
    for (std::size_t i = 0; i < n; ++i) pixels[i] = correct(pixels[i]);
    return;
  }
  std::vector<std::uint16_t> table(kSampleValues);
  for (std::size_t v = 0; v < kSampleValues; ++v) table[v] = correct(static_cast<std::uint16_t>(v));
  // The float steps are exact on 16-bit samples (v / 8 truncates to v >> 3, the sums stay far
  // below 2^24), so the table is plain integer arithmetic, which vectorises where a look-up
  // does not. Checked entry by entry; where it differs the table is used.
  const auto arithmetic = [sum](std::uint32_t v) {
    return static_cast<std::uint16_t>(
        std::clamp<std::int32_t>(static_cast<std::int32_t>(sum) - static_cast<std::int32_t>(v >> 3),
                                 0, 32767) +
        1000);
  };
  bool same = sum >= 0 && sum <= 2 * 8191;
  for (std::uint32_t v = 0; same && v < kSampleValues; ++v) same = table[v] == arithmetic(v);
  if (same) {
    platform::ParallelForRanges(n, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) pixels[i] = arithmetic(pixels[i]);
    });
    return;
  }
  platform::ParallelForEachSample(n, [&](std::size_t i) { pixels[i] = table[pixels[i]]; });
}

}  // namespace ulvane
