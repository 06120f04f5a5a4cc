#include "filters/gaussian.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>
#include <system_error>
#include <thread>

#include "filters/filter_options.h"
#include "filters/gaussian_rows.h"
#include "filters/large_buffer.h"
#include "filters/tiling.h"
#include "log/processing_log.h"
#include "platform/clock.h"
#include "platform/image_buffer.h"

namespace ulvane {
namespace {

// Far beyond any use (sigma 22 gives 55); keeps the kernel and the row tables reasonable.
constexpr double kMaxRadius = 65536.0;

// Below this many samples the row split over threads costs more than it gains.
constexpr std::size_t kMinSamplesPerThread = 1 << 17;

bool IsSymmetricOdd(const float* kernel, int length) {
  if (length % 2 == 0) return false;
  for (int i = 0; i < length / 2; ++i) {
    if (kernel[i] != kernel[length - 1 - i]) return false;
  }
  return true;
}

// The symmetric filter over all rows, split into bands of rows over up to `threads` threads.
// Each output row depends only on the source, so the split does not change the result.
bool RunSymmetric(detail::SymmetricFilterJob job, int threads) {
  const VectorPath path = ActiveVectorPath();
  const std::size_t samples =
      static_cast<std::size_t>(job.width) * static_cast<std::size_t>(job.height);
  threads = std::clamp(threads, 1, std::max(1, job.height));
  threads = static_cast<int>(
      std::min<std::size_t>(threads, std::max<std::size_t>(1, samples / kMinSamplesPerThread)));
  if (threads <= 1) {
    job.rowBegin = 0;
    job.rowEnd = job.height;
    return detail::RunSymmetricFilter(job, path);
  }
  std::vector<std::thread> helpers;
  std::vector<char> results(static_cast<std::size_t>(threads), 1);
  auto band = [&](int t) {
    detail::SymmetricFilterJob part = job;
    part.rowBegin = static_cast<int>(static_cast<long long>(job.height) * t / threads);
    part.rowEnd = static_cast<int>(static_cast<long long>(job.height) * (t + 1) / threads);
    results[static_cast<std::size_t>(t)] = detail::RunSymmetricFilter(part, path) ? 1 : 0;
  };
  for (int t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(band, t);
    } catch (const std::system_error&) {
      band(t);
    }
  }
  band(0);
  for (auto& helper : helpers) helper.join();
  return std::all_of(results.begin(), results.end(), [](char ok) { return ok != 0; });
}

// The general separable filter for kernels that are not odd and symmetric: reversed kernels,
// anchor A, each sum taken i = 0..length - 1 in turn.
bool SepFilterGeneral(const float* source, float* destination, int width, int height,
                      const float* rowKernel, const float* columnKernel, int rowLength,
                      int columnLength) {
  ImageBuffer<float> intermediate = LargeImage<float>(width, height);
  if (intermediate.Empty()) {
    LogPrint(LOG_INFO, "SepFilterColumnRow memory-alloc error Width:%d, Height:%d.", width,
             height + columnLength + 1);
    return false;
  }
  std::vector<float> rowReversed(rowKernel, rowKernel + rowLength);
  std::vector<float> columnReversed(columnKernel, columnKernel + columnLength);
  std::reverse(rowReversed.begin(), rowReversed.end());
  std::reverse(columnReversed.begin(), columnReversed.end());
  const int columnAnchor = columnLength / 2 - (1 - columnLength % 2);
  const int rowAnchor = rowLength / 2 - (1 - rowLength % 2);
  for (int y = 0; y < height; ++y) {
    float* out = intermediate.Row(y);
    for (int x = 0; x < width; ++x) {
      float sum = 0.0f;
      for (int i = 0; i < columnLength; ++i) {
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
  return true;
}

bool SepFilterColumnRowThreads(const float* source, float* destination, int width, int height,
                               const float* rowKernel, const float* columnKernel, int rowLength,
                               int columnLength, int threads) {
  if (source == nullptr || destination == nullptr || rowKernel == nullptr ||
      columnKernel == nullptr || width <= 0 || height <= 0 || rowLength <= 0 || columnLength <= 0) {
    LogPrint(LOG_ERROR, "SepFilterColumnRow: invalid arguments (size %d x %d, kernel %d x %d).",
             width, height, rowLength, columnLength);
    return false;
  }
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
  job.halfKernel = rowKernel + job.radius;
  if (!RunSymmetric(job, threads)) {
    LogPrint(LOG_ERROR, "SepFilterColumnRow, ipp-col-mem-alloc error.");
    return false;
  }
  return true;
}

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
    out[i] =
        v >= low ? (v <= high ? static_cast<T>(v) : static_cast<T>(high)) : static_cast<T>(low);
  }
}

template <class T>
bool SepFilterViaFloat(T* pixels, int width, int height, const float* kernel, int length,
                       int threads) {
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  ImageBuffer<float> input = LargeImage<float>(width, height);
  ImageBuffer<float> output = LargeImage<float>(width, height);
  if (input.Empty() || output.Empty()) {
    LogPrint(LOG_INFO, "SepFilterColumnRow memory-alloc error Width:%d, Height:%d.", width,
             height + length + 1);
    return false;
  }
  if constexpr (std::is_same_v<T, float>) {
    std::copy(pixels, pixels + count, input.Data());
  } else {
    ToFloat(pixels, input.Data(), count);
  }
  if (!SepFilterColumnRowThreads(input.Data(), output.Data(), width, height, kernel, kernel, length,
                                 length, threads)) {
    return false;
  }
  if constexpr (std::is_same_v<T, float>) {
    std::copy(output.Data(), output.Data() + count, pixels);
  } else {
    FromFloat(output.Data(), pixels, count);
  }
  return true;
}

bool SepFilterTypedThreads(void* pixels, int width, int height, const float* kernel, int length,
                           int kind, int threads) {
  if (kind < kElementU8 || kind > kElementF32) return false;
  if (pixels == nullptr || kernel == nullptr || width <= 0 || height <= 0 || length <= 0) {
    LogPrint(LOG_ERROR, "SepFilterTyped: invalid arguments (size %d x %d, kernel %d).", width,
             height, length);
    return false;
  }
  if (kind == kElementU16 && IsSymmetricOdd(kernel, length)) {
    // The same arithmetic as the float round trip below, with a 16-bit copy of the input
    // instead of two float images (fresh memory is costly to touch; the copy is half the size).
    auto* samples = static_cast<std::uint16_t*>(pixels);
    const std::size_t bytes =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 2;
    const LargeArray<std::uint16_t> source = MakeLargeArray<std::uint16_t>(bytes / 2);
    if (!source) {
      LogPrint(LOG_INFO, "SepFilterColumnRow memory-alloc error Width:%d, Height:%d.", width,
               height + length + 1);
      return false;
    }
    std::memcpy(source.get(), samples, bytes);
    detail::SymmetricFilterJob job;
    job.source = source.get();
    job.destination = samples;
    job.width = width;
    job.height = height;
    job.radius = length / 2;
    job.halfKernel = kernel + job.radius;
    if (!RunSymmetric(job, threads)) {
      std::memcpy(samples, source.get(), bytes);
      LogPrint(LOG_ERROR, "SepFilterColumnRow, ipp-col-mem-alloc error.");
      return false;
    }
    return true;
  }
  switch (kind) {
    case kElementU8:
      return SepFilterViaFloat(static_cast<std::uint8_t*>(pixels), width, height, kernel, length,
                               threads);
    case kElementU16:
      return SepFilterViaFloat(static_cast<std::uint16_t*>(pixels), width, height, kernel, length,
                               threads);
    case kElementU32:
      return SepFilterViaFloat(static_cast<std::uint32_t*>(pixels), width, height, kernel, length,
                               threads);
    case kElementS8:
      return SepFilterViaFloat(static_cast<std::int8_t*>(pixels), width, height, kernel, length,
                               threads);
    case kElementS16:
      return SepFilterViaFloat(static_cast<std::int16_t*>(pixels), width, height, kernel, length,
                               threads);
    case kElementS32:
      return SepFilterViaFloat(static_cast<std::int32_t*>(pixels), width, height, kernel, length,
                               threads);
    default:
      return SepFilterViaFloat(static_cast<float*>(pixels), width, height, kernel, length, threads);
  }
}

bool GaussianFilterBufferThreads(void* pixels, int width, int height, double sigma, int kind,
                                 int threads) {
  int length = 0;
  const std::vector<float> kernel = MakeGaussianKernel(sigma, &length);
  if (kernel.empty()) return false;
  return SepFilterTypedThreads(pixels, width, height, kernel.data(), length, kind, threads);
}

}  // namespace

std::vector<float> MakeGaussianKernel(double sigma, int* length) {
  if (length != nullptr) *length = 0;
  if (!(sigma > 0.0) || !std::isfinite(sigma) || std::ceil(2.5 * sigma) > kMaxRadius) {
    LogPrint(LOG_ERROR, "MakeGaussianKernel: invalid sigma %f", sigma);
    return {};
  }
  const int size = static_cast<int>(1.0 - std::trunc(std::ceil(2.5 * sigma) * -2.0));
  const int half = size / 2;
  const double factor = 1.0 / (sigma * std::sqrt(2.0 * std::numbers::pi));
  std::vector<float> kernel(static_cast<std::size_t>(size));
  double sum = 0.0;
  for (int d = -half; d <= half; ++d) {
    const double dd = static_cast<double>(d) * d;
    kernel[static_cast<std::size_t>(d + half)] =
        static_cast<float>(std::exp(dd / (-2.0 * sigma * sigma)) * factor);
  }
  for (const float v : kernel) sum += v;
  const float divisor = static_cast<float>(sum);
  for (float& v : kernel) v = v / divisor;
  if (length != nullptr) *length = size;
  return kernel;
}

bool SepFilterColumnRow(const float* source, float* destination, int width, int height,
                        const float* rowKernel, const float* columnKernel, int rowLength,
                        int columnLength) {
  return SepFilterColumnRowThreads(source, destination, width, height, rowKernel, columnKernel,
                                   rowLength, columnLength, FilterThreadCount());
}

bool SepFilterTyped(void* pixels, int width, int height, const float* kernel, int length,
                    int kind) {
  return SepFilterTypedThreads(pixels, width, height, kernel, length, kind, FilterThreadCount());
}

bool GaussianFilterBuffer(void* pixels, int width, int height, double sigma, int kind) {
  return GaussianFilterBufferThreads(pixels, width, height, sigma, kind, FilterThreadCount());
}

int GaussianWorker(GaussianWorkItem& item) {
  // The tiles already run one per thread: no further split.
  GaussianFilterBufferThreads(item.pixels, item.tileWidth, item.tileHeight, item.sigma, item.kind,
                              1);
  item.pixels = nullptr;
  return 0;
}

void GaussianSmoothing(std::uint16_t* pixels, int width, int height, double sigma, bool threaded,
                       int blocksPerSide) {
  const std::int64_t start = platform::MillisecondClock();
  if (pixels == nullptr || width <= 0 || height <= 0) {
    LogPrint(LOG_ERROR, "GaussianSmoothing: invalid image %d x %d.", width, height);
    return;
  }
  if (!(sigma > 0.0) || !std::isfinite(sigma) || std::ceil(2.5 * sigma) > kMaxRadius) {
    LogPrint(LOG_ERROR, "GaussianSmoothing: invalid sigma %f.", sigma);
    return;
  }
  const int radius = static_cast<int>(std::ceil(sigma * 2.5));
  if (!threaded || sigma <= 2.0) {
    GaussianFilterBuffer(pixels, width, height, sigma, kElementU16);
  } else {
    SubRegionRequest request;
    request.source = pixels;
    request.width = width;
    request.height = height;
    request.border = radius;
    request.borderMode = kBorderReplicate;
    request.blocksPerSide = blocksPerSide;
    request.outputCount = 0;
    request.destination1 = pixels;
    RunSubRegions(request, [sigma](const SubRegionTile& tile) {
      GaussianWorkItem item;
      item.index = tile.index;
      item.kind = kElementU16;
      item.pixels = tile.input;
      item.tileWidth = tile.width;
      item.tileHeight = tile.height;
      item.sigma = sigma;
      GaussianWorker(item);
    });
  }
  LogPrint(LOG_DEBUG, "Gaussian Sigma:%.3lf, Processing Time: %d ms", sigma,
           static_cast<int>(platform::MillisecondClock() - start));
}

}  // namespace ulvane
