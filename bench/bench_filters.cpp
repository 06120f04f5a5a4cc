// Filters on a 4624 x 2550 image of smooth 13-bit data with noise, one thread unless the name
// says otherwise. With OpenCV present, its equivalents run on the same data for comparison.
// Counters: ns_per_px is nanoseconds per output pixel.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "filters/filter_options.h"
#include "filters/gaussian.h"
#include "filters/median5x5.h"
#include "filters/morphology.h"
#include "filters/resize.h"
#include "support/phantom.h"
#include "trend/closing.h"
#include "trend/gaussian_smoothing.h"

#ifdef ULVANE_BENCH_WITH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Times one filter call per iteration and turns the number of pixels into a throughput that can be
// compared across filters. The benchmark library may enter a function several times while it looks
// for an iteration count, so the shared input is built once and kept for the whole process.
// Filters that overwrite their buffer get a fresh copy of that input with the clock paused;
// filters with a separate output read it directly. Each OpenCV benchmark sets the library's thread
// count before its loop, because that setting is global and would otherwise carry over from
// whichever benchmark ran before.
constexpr int kWidth = 4624, kHeight = 2550;

// The image is made on the first call and shared by reference from then on, so no benchmark may
// write to it: a change would alter the input of those that run later. In-place filters therefore
// work on a copy.
const std::vector<std::uint16_t>& Image() {
  static const std::vector<std::uint16_t> image =
      ulvane::test::MakeSmoothNoisyImage(kWidth, kHeight, 13);
  return image;
}

// ns per pixel from the measured time per iteration.
void Report(benchmark::State& state, double pixelsPerIteration) {
  // The library divides this total by the measured time and prints items per second; 1e9 divided
  // by that rate is nanoseconds per pixel. One iteration of the full image is 4624 x 2550 =
  // 11,791,200 pixels, so 100 ms an iteration gives about 118 million items per second, or 8.5 ns
  // per pixel. With UseRealTime the rate is based on wall time, which is what matters when several
  // threads share the work.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pixelsPerIteration));
}

// Arguments: sigma x 10, threads (1 or 2 for the row split of the single-buffer path).
void BM_GaussianSmoothing(benchmark::State& state) {
  // Benchmark arguments are integers, so sigma travels as tenths: 10 is 1.0, 30 is 3.0 and 220 is
  // 22.0.
  const double sigma = static_cast<double>(state.range(0)) / 10.0;
  const ulvane::FilterOptions options{ulvane::BestVectorPath(), static_cast<int>(state.range(1))};
  std::vector<std::uint16_t> work(Image().size());
  for (auto _ : state) {
    // The filter overwrites its input, so without this copy the second iteration would smooth an
    // image that is already smooth. The copy is two bytes per sample and stays outside the
    // measured time.
    state.PauseTiming();
    std::memcpy(work.data(), Image().data(), work.size() * 2);
    state.ResumeTiming();
    ulvane::GaussianFilterBuffer(work.data(), kWidth, kHeight, sigma, ulvane::kElementU16, options);
    benchmark::DoNotOptimize(work.data());
  }
  Report(state, static_cast<double>(work.size()));
}
BENCHMARK(BM_GaussianSmoothing)
    ->ArgNames({"sigma10", "threads"})
    ->Args({10, 1})
    ->Args({30, 1})
    ->Args({220, 1})
    ->Args({10, 2})
    ->Args({30, 2})
    ->Args({220, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same on each vector path, one thread, sigma 3.
void BM_GaussianSmoothingPath(benchmark::State& state) {
  const auto path = static_cast<ulvane::VectorPath>(state.range(0));
  // The comparison relies on VectorPath values rising with what the processor must support. A path
  // above the best one here is reported as skipped, and the return keeps the filter from being
  // called with it.
  if (path > ulvane::BestVectorPath()) {
    state.SkipWithError("path not supported here");
    return;
  }
  const ulvane::FilterOptions options{path, 1};
  std::vector<std::uint16_t> work(Image().size());
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work.data(), Image().data(), work.size() * 2);
    state.ResumeTiming();
    ulvane::GaussianFilterBuffer(work.data(), kWidth, kHeight, 3.0, ulvane::kElementU16, options);
    benchmark::DoNotOptimize(work.data());
  }
  state.SetLabel(ulvane::VectorPathName(path));
  Report(state, static_cast<double>(work.size()));
}
// One run for each value 0 to 3, cast to a VectorPath in the function. The range is fixed at build
// time, so which of them really run is decided by the check at the start of the function.
BENCHMARK(BM_GaussianSmoothingPath)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The worker-tile path, 4 x 4 blocks, sigma 22.
void BM_GaussianSmoothingTiles(benchmark::State& state) {
  std::vector<std::uint16_t> work(Image().size());
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work.data(), Image().data(), work.size() * 2);
    state.ResumeTiming();
    // The last argument is the number of blocks along each side, 4 here against 2 in
    // RunGaussianAsPipeline. Sigma 22 is also measured there, so the two results show the effect
    // of the block count.
    ulvane::GaussianSmoothing(work.data(), kWidth, kHeight, 22.0, true, 4);
    benchmark::DoNotOptimize(work.data());
  }
  Report(state, static_cast<double>(work.size()));
}
BENCHMARK(BM_GaussianSmoothingTiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// The Gaussian as a run calls it with the bundled settings ("Threading Gaussian=1", 2 x 2
// blocks), at the sigmas the settings use, with its default worker count. Argument: sigma x 10.
// BM_GaussianAsPipelineFirst runs it once: alone in a fresh process it is a first call.
// The sigmas the settings use, times 10.
void SettingsSigmas(benchmark::internal::Benchmark* benchmark) {
  // Each Arg registers a separate run. The OpenCV Gaussian benchmarks apply the same list, so
  // their rows pair up with ours sigma by sigma; a value added here appears in all of them.
  for (const int sigma10 : {10, 30, 60, 110, 160, 220}) benchmark->Arg(sigma10);
}

void RunGaussianAsPipeline(benchmark::State& state) {
  const double sigma = static_cast<double>(state.range(0)) / 10.0;
  std::vector<std::uint16_t> work(Image().size());
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work.data(), Image().data(), work.size() * 2);
    state.ResumeTiming();
    ulvane::GaussianSmoothing(work.data(), kWidth, kHeight, sigma, true, 2);
    benchmark::DoNotOptimize(work.data());
  }
  Report(state, static_cast<double>(work.size()));
}
void BM_GaussianAsPipeline(benchmark::State& state) { RunGaussianAsPipeline(state); }
BENCHMARK(BM_GaussianAsPipeline)
    ->ArgName("sigma10")
    ->Apply(SettingsSigmas)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
void BM_GaussianAsPipelineFirst(benchmark::State& state) { RunGaussianAsPipeline(state); }
// A fixed count of one stops the library from repeating the call and averaging the first one away.
// The input and the work buffer are prepared before the loop, so their cost is not in the result.
// If both sigmas run in one process, only the one that runs first is a first call; select a single
// one with the benchmark filter.
BENCHMARK(BM_GaussianAsPipelineFirst)
    ->ArgName("sigma10")
    ->Arg(30)
    ->Arg(220)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_MedianFilter5x5(benchmark::State& state) {
  const ulvane::FilterOptions options{ulvane::BestVectorPath(), 1};
  std::vector<std::uint16_t> work(Image().size());
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work.data(), Image().data(), work.size() * 2);
    state.ResumeTiming();
    ulvane::Median5x5(work.data(), kWidth, kHeight, options);
    benchmark::DoNotOptimize(work.data());
  }
  Report(state, static_cast<double>(work.size()));
}
BENCHMARK(BM_MedianFilter5x5)->Unit(benchmark::kMillisecond)->UseRealTime();

// Source and destination are separate here, so the input survives each call and the loop needs
// neither a copy nor a pause.
void BM_MedianFilterInner5x5(benchmark::State& state) {
  std::vector<std::uint16_t> out(Image().size());
  for (auto _ : state) {
    ulvane::MedianInner5x5(Image().data(), out.data(), kWidth, kHeight);
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, static_cast<double>(out.size()));
}
BENCHMARK(BM_MedianFilterInner5x5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The closing of the default trend: 59-pixel disc on the quarter-size image with its border.
void BM_GrayscaleClosing59(benchmark::State& state) {
  // A quarter of the full image each way: 4624 / 4 = 1156, and 2550 / 4 = 637.5 cut to 637. The
  // OpenCV closing uses the same size and generator arguments, so change both together.
  const int w = 1156, h = 637;
  const auto small = ulvane::test::MakeSmoothNoisyImage(w, h, 13);
  std::vector<std::uint16_t> work(small.size());
  for (auto _ : state) {
    state.PauseTiming();
    // Both vectors have the same length, so the assignment reuses the storage of work and does not
    // allocate.
    work = small;
    state.ResumeTiming();
    ulvane::CloseWithDisc(work.data(), w, h, 59);
    benchmark::DoNotOptimize(work.data());
  }
  Report(state, static_cast<double>(work.size()));
}
BENCHMARK(BM_GrayscaleClosing59)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MorphologyOperationWithBorderExpansion(benchmark::State& state) {
  std::vector<std::uint16_t> out(Image().size());
  for (auto _ : state) {
    ulvane::MorphologyOperationWithBorderExpansion(Image().data(), out.data(), kWidth, kHeight,
                                                   0.25, 235);
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, static_cast<double>(out.size()));
}
BENCHMARK(BM_MorphologyOperationWithBorderExpansion)->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument: ratio x 100. Items are output pixels.
void BM_ResizeImage(benchmark::State& state) {
  const double ratio = static_cast<double>(state.range(0)) / 100.0;
  // The output size is taken from the returned image instead of being computed here, so the rate
  // stays right however the resampler rounds. It is the same in each iteration, so keeping the
  // last value is enough.
  double outputPixels = 0.0;
  for (auto _ : state) {
    auto image = ulvane::ResampleImage(Image().data(), kWidth, kHeight, ratio);
    outputPixels = static_cast<double>(image->Width) * image->Height;
    benchmark::DoNotOptimize(image->Pixels.get());
  }
  Report(state, outputPixels);
}
BENCHMARK(BM_ResizeImage)->Arg(25)->Arg(400)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ULVANE_BENCH_WITH_OPENCV

// sepFilter2D with our kernel on float data: the same arithmetic as ours.
void BM_OpenCV_SepFilterFloat(benchmark::State& state) {
  // Zero makes OpenCV run without its worker threads, to match our single-threaded runs.
  cv::setNumThreads(0);
  const double sigma = static_cast<double>(state.range(0)) / 10.0;
  int length = 0;
  const std::vector<float> kernel = ulvane::MakeGaussianKernel(sigma, &length);
  // The Mat only wraps the vector's memory, so kernel must outlive the loop. The const_cast is
  // needed because this constructor takes a non-const pointer; the filter only reads the data. The
  // same column of weights serves for both the horizontal and the vertical pass.
  const cv::Mat k(length, 1, CV_32F, const_cast<float*>(kernel.data()));
  cv::Mat source(kHeight, kWidth, CV_16U, const_cast<std::uint16_t*>(Image().data()));
  cv::Mat asFloat, smoothed;
  // The conversion to float happens once, before the loop, so the measured time covers filtering
  // alone and not the step from 16-bit samples.
  source.convertTo(asFloat, CV_32F);
  for (auto _ : state) {
    cv::sepFilter2D(asFloat, smoothed, CV_32F, k, k, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(smoothed.data);
  }
  Report(state, static_cast<double>(kWidth) * kHeight);
}
BENCHMARK(BM_OpenCV_SepFilterFloat)
    ->Arg(10)
    ->Arg(30)
    ->Arg(220)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// GaussianBlur on float data with OpenCV's threads set to `threads` (0: none; -1: its default).
void RunOpenCVGaussian(benchmark::State& state, int threads) {
  cv::setNumThreads(threads);
  const double sigma = static_cast<double>(state.range(0)) / 10.0;
  int length = 0;
  // Only the length is wanted; the weights are dropped. Passing it to GaussianBlur gives OpenCV a
  // window as wide as our kernel instead of one it would derive from sigma itself.
  ulvane::MakeGaussianKernel(sigma, &length);
  cv::Mat source(kHeight, kWidth, CV_16U, const_cast<std::uint16_t*>(Image().data()));
  cv::Mat asFloat, smoothed;
  source.convertTo(asFloat, CV_32F);
  for (auto _ : state) {
    cv::GaussianBlur(asFloat, smoothed, cv::Size(length, length), sigma, sigma,
                     cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(smoothed.data);
  }
  // With a negative request OpenCV picks the worker count, so the number it settled on is recorded
  // beside the result. Runs without threads leave the counter out.
  if (threads != 0) state.counters["threads"] = cv::getNumThreads();
  Report(state, static_cast<double>(kWidth) * kHeight);
}
void BM_OpenCV_GaussianBlurFloat(benchmark::State& state) { RunOpenCVGaussian(state, 0); }
BENCHMARK(BM_OpenCV_GaussianBlurFloat)
    ->Apply(SettingsSigmas)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same with OpenCV's default threading (setNumThreads(-1): its own worker count), beside
// BM_GaussianAsPipeline; the Once variant, alone in a fresh process, is OpenCV's first call.
void BM_OpenCV_GaussianBlurFloatDefaultThreads(benchmark::State& state) {
  RunOpenCVGaussian(state, -1);
}
BENCHMARK(BM_OpenCV_GaussianBlurFloatDefaultThreads)
    ->ArgName("sigma10")
    ->Apply(SettingsSigmas)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
void BM_OpenCV_GaussianBlurFloatDefaultThreadsFirst(benchmark::State& state) {
  RunOpenCVGaussian(state, -1);
}
// The destination Mat is still empty when the single iteration starts, so its allocation is part
// of the measured time. In the repeated variant only the first iteration pays for it.
BENCHMARK(BM_OpenCV_GaussianBlurFloatDefaultThreadsFirst)
    ->ArgName("sigma10")
    ->Arg(30)
    ->Arg(220)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_OpenCV_MedianBlur5(benchmark::State& state) {
  cv::setNumThreads(0);
  cv::Mat source(kHeight, kWidth, CV_16U, const_cast<std::uint16_t*>(Image().data()));
  cv::Mat out;
  for (auto _ : state) {
    // For a 5 x 5 window medianBlur accepts 16-bit samples, so the shared image goes in without
    // conversion.
    cv::medianBlur(source, out, 5);
    benchmark::DoNotOptimize(out.data);
  }
  Report(state, static_cast<double>(kWidth) * kHeight);
}
BENCHMARK(BM_OpenCV_MedianBlur5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCV_MorphologyClose59(benchmark::State& state) {
  cv::setNumThreads(0);
  const int w = 1156, h = 637, size = 59, r = size / 2;
  const auto small = ulvane::test::MakeSmoothNoisyImage(w, h, 13);
  cv::Mat source(h, w, CV_16U, const_cast<std::uint16_t*>(small.data()));
  cv::Mat asFloat, out;
  source.convertTo(asFloat, CV_32F);
  cv::Mat disc(size, size, CV_8U);
  // Marks the pixels whose centre lies within r = 29 of the middle. In row 1 the vertical distance
  // is 28: column 22 is 7 away, sqrt(784 + 49) = 28.9, and belongs to the disc; column 21 is 8
  // away, sqrt(784 + 64) = 29.1, and does not. The comparison stores 1 or 0, and OpenCV takes any
  // nonzero entry as part of the element.
  for (int i = 0; i < size; ++i)
    for (int j = 0; j < size; ++j)
      disc.at<std::uint8_t>(i, j) = std::sqrt(double((r - i) * (r - i) + (r - j) * (r - j))) <= r;
  for (auto _ : state) {
    cv::morphologyEx(asFloat, out, cv::MORPH_CLOSE, disc, cv::Point(r, r), 1, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(out.data);
  }
  Report(state, static_cast<double>(w) * h);
}
BENCHMARK(BM_OpenCV_MorphologyClose59)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCV_Resize(benchmark::State& state) {
  cv::setNumThreads(0);
  const double ratio = static_cast<double>(state.range(0)) / 100.0;
  cv::Mat source(kHeight, kWidth, CV_16U, const_cast<std::uint16_t*>(Image().data()));
  cv::Mat out;
  for (auto _ : state) {
    // The empty size tells OpenCV to derive the output from the ratios. At 4.0 that is 18496 x
    // 10200, about 189 million samples or 377 MB, so this run needs far more memory than the
    // others. Later iterations reuse the same output buffer.
    cv::resize(source, out, cv::Size(), ratio, ratio, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(out.data);
  }
  // Counts output pixels, as BM_ResizeImage does, so the rates of the two can be compared at each
  // ratio.
  Report(state, static_cast<double>(out.cols) * out.rows);
}
BENCHMARK(BM_OpenCV_Resize)->Arg(25)->Arg(400)->Unit(benchmark::kMillisecond)->UseRealTime();

#endif

}  // namespace
