/*
 * Builds Gaussian kernels and applies separable kernels to image buffers in place or from float to
 * float. GaussianFilterBuffer makes the kernel and hands it to SepFilterTyped, which sends 16-bit
 * unsigned samples with an odd symmetric kernel straight to the symmetric row filter and takes
 * every other case through two float images. The float route then chooses between that same row
 * filter, split into bands of rows, and a plain loop on the calling thread. Calls share no mutable
 * state here.
 */
#include "filters/gaussian.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>

#include "filters/filter_options.h"
#include "filters/gaussian_rows.h"
#include "platform/image_buffer.h"
#include "platform/large_buffer.h"
#include "platform/workers.h"

namespace ulvane {
namespace {

// Far beyond any use (sigma 22 gives 55); keeps the kernel and the row tables reasonable.
constexpr double kMaxRadius = 65536.0;

// Below this many samples the row split over threads costs more than it gains.
constexpr std::size_t kMinSamplesPerThread = 1 << 17;

// Compares mirrored weights bit for value, with no tolerance, because the symmetric filter reads
// just the half from the centre on. Length 1 passes without a comparison; even lengths fail at
// once.
bool IsSymmetricOdd(const float* kernel, int length) {
  if (length % 2 == 0) return false;
  for (int i = 0; i < length / 2; ++i) {
    if (kernel[i] != kernel[length - 1 - i]) return false;
  }
  return true;
}

// The symmetric filter over all rows, split into bands of rows over the workers. Each output row
// depends only on the source, so the split does not change the result.
bool RunSymmetric(detail::SymmetricFilterJob job, const FilterOptions& options) {
  const VectorPath path = options.Path();
  const std::size_t samples =
      static_cast<std::size_t>(job.width) * static_cast<std::size_t>(job.height);
  // The count passed beside options.threads is one band per 131072 samples, at least 1 and at most
  // one per row: 1024 x 1024 gives 8, while an image one row high gives 1 however wide it is.
  const int bands = platform::WorkersFor(
      options.threads,
      std::min<std::int64_t>(job.height, std::max<std::size_t>(1, samples / kMinSamplesPerThread)));
  // One char per band rather than vector<bool>, whose packed bits would make bands that finish
  // together write to the same memory.
  std::vector<char> results(static_cast<std::size_t>(bands), 1);
  platform::RunParts(bands, bands, [&](int t) {
    detail::SymmetricFilterJob part = job;
    // The end of band t is the same PartBoundary call as the start of band t + 1, so the bands
    // meet without gap or overlap. Any row range the caller put in the job is replaced.
    part.rowBegin = static_cast<int>(platform::PartBoundary(job.height, bands, t));
    part.rowEnd = static_cast<int>(platform::PartBoundary(job.height, bands, t + 1));
    results[static_cast<std::size_t>(t)] = detail::RunSymmetricFilter(part, path) ? 1 : 0;
  });
  return std::all_of(results.begin(), results.end(), [](char ok) { return ok != 0; });
}

// The general separable filter for kernels that are not odd and symmetric: reversed kernels,
// anchor A, each sum taken i = 0..length - 1 in turn.
FilterStatus SepFilterGeneral(const float* source, float* destination, int width, int height,
                              const float* rowKernel, const float* columnKernel, int rowLength,
                              int columnLength) {
  ImageBuffer<float> intermediate = LargeImage<float>(width, height);
  if (intermediate.Empty()) {
    return FilterStatus::Failed(FilterError::kNoMemory, width, height + columnLength + 1);
  }
  // Reversed copies let the loops below walk kernel and samples both upward while pairing sample i
  // with weight length - 1 - i.
  std::vector<float> rowReversed(rowKernel, rowKernel + rowLength);
  std::vector<float> columnReversed(columnKernel, columnKernel + columnLength);
  std::reverse(rowReversed.begin(), rowReversed.end());
  std::reverse(columnReversed.begin(), columnReversed.end());
  // Length 5 gives anchor 2, a window of y - 2 .. y + 2; length 4 gives 2 - 1 = 1, a window of y -
  // 1 .. y + 2.
  const int columnAnchor = columnLength / 2 - (1 - columnLength % 2);
  const int rowAnchor = rowLength / 2 - (1 - rowLength % 2);
  for (int y = 0; y < height; ++y) {
    float* out = intermediate.Row(y);
    for (int x = 0; x < width; ++x) {
      float sum = 0.0f;
      for (int i = 0; i < columnLength; ++i) {
        // Clamping repeats the edge row: at y = 0 with anchor 2, i = 0, 1 and 2 all read row 0.
        // The row index is widened before it is multiplied by width, since the product can exceed
        // int.
        const int sy = std::clamp(y - columnAnchor + i, 0, height - 1);
        sum = sum + columnReversed[i] * source[static_cast<std::ptrdiff_t>(sy) * width + x];
      }
      out[x] = sum;
    }
  }
  for (int y = 0; y < height; ++y) {
    const float* in = intermediate.Row(y);
    float* out = destination + static_cast<std::ptrdiff_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      float sum = 0.0f;
      for (int i = 0; i < rowLength; ++i) {
        sum = sum + rowReversed[i] * in[std::clamp(x - rowAnchor + i, 0, width - 1)];
      }
      out[x] = sum;
    }
  }
  return {};
}

FilterStatus SepFilterColumnRowWith(const float* source, float* destination, int width, int height,
                                    const float* rowKernel, const float* columnKernel,
                                    int rowLength, int columnLength, const FilterOptions& options) {
  if (source == nullptr || destination == nullptr || rowKernel == nullptr ||
      columnKernel == nullptr || width <= 0 || height <= 0 || rowLength <= 0 || columnLength <= 0) {
    return FilterStatus::Failed(FilterError::kInvalidArguments, width, height);
  }
  // The lengths are compared first so that std::equal cannot read past the end of columnKernel.
  // The general route takes no options, so thread count and vector path have no effect on it.
  const bool symmetric = rowLength == columnLength && IsSymmetricOdd(rowKernel, rowLength) &&
                         std::equal(rowKernel, rowKernel + rowLength, columnKernel);
  if (!symmetric) {
    return SepFilterGeneral(source, destination, width, height, rowKernel, columnKernel, rowLength,
                            columnLength);
  }
  detail::SymmetricFilterJob job;
  job.source = source;
  job.sourceIsFloat = true;
  job.destination = destination;
  job.destinationIsFloat = true;
  job.width = width;
  job.height = height;
  job.radius = rowLength / 2;
  // Points at the centre weight, so halfKernel[d] is the weight for offsets -d and +d, d =
  // 0..radius. For length 17 the radius is 8 and the centre is rowKernel[8].
  job.halfKernel = rowKernel + job.radius;
  if (!RunSymmetric(job, options)) return FilterStatus::Failed(FilterError::kNoLineMemory);
  return {};
}

// Exact for 8-bit and 16-bit samples; 32-bit integers beyond 2^24 may round, as 16777217 becomes
// 16777216.
template <class T>
void ToFloat(const T* in, float* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(in[i]);
}

// trunc(double(value) + 0.5), limited to T's range; NaN gives 0.
template <class T>
void FromFloat(const float* in, T* out, std::size_t count) {
  constexpr double low = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double high = static_cast<double>(std::numeric_limits<T>::max());
  for (std::size_t i = 0; i < count; ++i) {
    const double v = std::trunc(static_cast<double>(in[i]) + 0.5);
    // The limits are tested before the cast because converting an out-of-range double to an
    // integer type is undefined. For 8-bit unsigned, 300.2 becomes 300 and is stored as 255.
    out[i] =
        v >= low ? (v <= high ? static_cast<T>(v) : static_cast<T>(high)) : static_cast<T>(low);
  }
}

template <class T>
FilterStatus SepFilterViaFloat(T* pixels, int width, int height, const float* kernel, int length,
                               const FilterOptions& options) {
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  ImageBuffer<float> input = LargeImage<float>(width, height);
  ImageBuffer<float> output = LargeImage<float>(width, height);
  if (input.Empty() || output.Empty()) {
    return FilterStatus::Failed(FilterError::kNoMemory, width, height + length + 1);
  }
  if constexpr (std::is_same_v<T, float>) {
    std::copy(pixels, pixels + count, input.Data());
  } else {
    ToFloat(pixels, input.Data(), count);
  }
  const FilterStatus status = SepFilterColumnRowWith(input.Data(), output.Data(), width, height,
                                                     kernel, kernel, length, length, options);
  // The pixels have only been read up to here, so returning on failure leaves them as they were.
  if (!status) return status;
  if constexpr (std::is_same_v<T, float>) {
    std::copy(output.Data(), output.Data() + count, pixels);
  } else {
    FromFloat(output.Data(), pixels, count);
  }
  return {};
}

}  // namespace

FilterStatus SepFilterTyped(void* pixels, int width, int height, const float* kernel, int length,
                            int kind, const FilterOptions& options) {
  if (kind < kElementU8 || kind > kElementF32 || pixels == nullptr || kernel == nullptr ||
      width <= 0 || height <= 0 || length <= 0) {
    return FilterStatus::Failed(FilterError::kInvalidArguments, width, height);
  }
  if (kind == kElementU16 && IsSymmetricOdd(kernel, length)) {
    // The same arithmetic as the float round trip below, with a 16-bit copy of the input
    // instead of two float images (fresh memory is costly to touch; the copy is half the size).
    auto* samples = static_cast<std::uint16_t*>(pixels);
    const std::size_t bytes =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 2;
    const LargeArray<std::uint16_t> source = MakeLargeArray<std::uint16_t>(bytes / 2);
    if (!source) return FilterStatus::Failed(FilterError::kNoMemory, width, height + length + 1);
    // The filter needs the original samples: a row written in place would still be read by the
    // windows of the rows up to radius below it, and by neighbouring bands.
    std::memcpy(source.get(), samples, bytes);
    detail::SymmetricFilterJob job;
    job.source = source.get();
    job.destination = samples;
    job.width = width;
    job.height = height;
    job.radius = length / 2;
    job.halfKernel = kernel + job.radius;
    if (!RunSymmetric(job, options)) {
      // Bands that succeeded have already overwritten their rows, so the whole input is put back
      // from the copy.
      std::memcpy(samples, source.get(), bytes);
      return FilterStatus::Failed(FilterError::kNoLineMemory);
    }
    return {};
  }
  switch (kind) {
    case kElementU8:
      return SepFilterViaFloat(static_cast<std::uint8_t*>(pixels), width, height, kernel, length,
                               options);
    case kElementU16:
      return SepFilterViaFloat(static_cast<std::uint16_t*>(pixels), width, height, kernel, length,
                               options);
    case kElementU32:
      return SepFilterViaFloat(static_cast<std::uint32_t*>(pixels), width, height, kernel, length,
                               options);
    case kElementS8:
      return SepFilterViaFloat(static_cast<std::int8_t*>(pixels), width, height, kernel, length,
                               options);
    case kElementS16:
      return SepFilterViaFloat(static_cast<std::int16_t*>(pixels), width, height, kernel, length,
                               options);
    case kElementS32:
      return SepFilterViaFloat(static_cast<std::int32_t*>(pixels), width, height, kernel, length,
                               options);
    // The range check at the top admits kElementF32 as the highest kind, and it lands here.
    default:
      return SepFilterViaFloat(static_cast<float*>(pixels), width, height, kernel, length, options);
  }
}

std::vector<float> MakeGaussianKernel(double sigma, int* length) {
  if (length != nullptr) *length = 0;
  // Written as !(sigma > 0.0) so that NaN is rejected too. The radius limit also keeps the size
  // conversion below within int.
  if (!(sigma > 0.0) || !std::isfinite(sigma) || std::ceil(2.5 * sigma) > kMaxRadius) {
    return {};
  }
  // Equals 2 * ceil(2.5 * sigma) + 1, so it is odd for every accepted sigma: sigma 3 gives
  // ceil(7.5) = 8 and 1 + 16 = 17.
  const int size = static_cast<int>(1.0 - std::trunc(std::ceil(2.5 * sigma) * -2.0));
  const int half = size / 2;
  const double factor = 1.0 / (sigma * std::sqrt(2.0 * std::numbers::pi));
  std::vector<float> kernel(static_cast<std::size_t>(size));
  double sum = 0.0;
  for (int d = -half; d <= half; ++d) {
    // Widened before multiplying, since d can reach 65536 and its square, 2^32, does not fit in
    // int.
    const double dd = static_cast<double>(d) * d;
    kernel[static_cast<std::size_t>(d + half)] =
        static_cast<float>(std::exp(dd / (-2.0 * sigma * sigma)) * factor);
  }
  for (const float v : kernel) sum += v;
  // The raw weights need not add up to 1: for sigma 0.1 the centre alone is about 3.99, and
  // division brings it to about 1. The sum is taken over the weights already rounded to float.
  // Offsets -d and d have the same square and share this divisor, so the kernel stays exactly
  // symmetric and passes IsSymmetricOdd.
  const float divisor = static_cast<float>(sum);
  for (float& v : kernel) v = v / divisor;
  if (length != nullptr) *length = size;
  return kernel;
}

FilterStatus SepFilterColumnRow(const float* source, float* destination, int width, int height,
                                const float* rowKernel, const float* columnKernel, int rowLength,
                                int columnLength, const FilterOptions& options) {
  return SepFilterColumnRowWith(source, destination, width, height, rowKernel, columnKernel,
                                rowLength, columnLength, options);
}

FilterStatus GaussianFilterBuffer(void* pixels, int width, int height, double sigma, int kind,
                                  const FilterOptions& options) {
  int length = 0;
  const std::vector<float> kernel = MakeGaussianKernel(sigma, &length);
  // An empty kernel is the sign of a rejected sigma; the pixel pointer, size and kind are checked
  // in SepFilterTyped.
  if (kernel.empty()) return FilterStatus::Failed(FilterError::kInvalidArguments, width, height);
  return SepFilterTyped(pixels, width, height, kernel.data(), length, kind, options);
}

// Must stay the exact complement of the rejection test in MakeGaussianKernel, or a sigma accepted
// here could still yield an empty kernel. Sigma 26214 passes with radius 65535; 26215 gives 65538
// and fails.
bool ValidGaussianSigma(double sigma) {
  return sigma > 0.0 && std::isfinite(sigma) && std::ceil(2.5 * sigma) <= kMaxRadius;
}

}  // namespace ulvane
