// Large-window median, minimum and maximum on a 4624 x 2550 image: ns per pixel on smooth
// 13-bit data with noise (a radiograph at these scales) and on uniform random keys (the worst
// case), one thread unless the name says bands:N.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "filters/histogram_median.h"
#include "support/phantom.h"
#include "support/test_support.h"

#if defined(ULVANE_BENCH_WITH_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 4624;
constexpr int kHeight = 2550;

enum Data { kSmooth = 0, kUniform = 1, kPhantom = 2 };

const std::vector<std::uint16_t>& Source(int data) {
  static const std::vector<std::uint16_t> smooth =
      ulvane::test::MakeSmoothNoisyImage(kWidth, kHeight, 13, 20.0);
  static const std::vector<std::uint16_t> uniform =
      ulvane::test::RandomImage<std::uint16_t>(kWidth, kHeight, 0, 8191, 77);
  // The synthetic panoramic of the enhancement benchmarks, in its 13-bit cephalometric form.
  static const std::vector<std::uint16_t> phantom =
      ulvane::test::MakePanoramicPhantom(kWidth, kHeight, 13);
  return data == kSmooth ? smooth : data == kUniform ? uniform : phantom;
}

// The histograms a call holds: those of the columns of every part, plus one window histogram a
// part. Below radius 128 the parts are strips, each with r more columns on its inner sides;
// from 128 on they are bands, each over every column.
std::size_t HistogramBytes(int radius, int parts) {
  const int columns = radius < 128 ? kWidth + 2 * radius * (parts - 1) : kWidth * parts;
  return ulvane::ThreeLevelColumnHistogramBytes(columns, radius) +
         static_cast<std::size_t>(parts) * 16928;
}

// With --benchmark_repetitions, the fastest run as well as the mean and median: on a shared
// host the other runs measure the neighbours as much as the code.
double Fastest(const std::vector<double>& runs) {
  return *std::min_element(runs.begin(), runs.end());
}

void Report(benchmark::State& state, std::size_t histogramBytes) {
  const auto pixels = static_cast<double>(kWidth) * kHeight;
  state.counters["ns_per_pixel"] =
      benchmark::Counter(pixels * static_cast<double>(state.iterations()) * 1e-9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["histogram_MB"] = static_cast<double>(histogramBytes) / 1e6;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["process_peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1e3;
}

// Arguments: radius, data, bands.
void BM_MedianBorder(benchmark::State& state) {
  const int radius = static_cast<int>(state.range(0));
  const auto& source = Source(static_cast<int>(state.range(1)));
  ulvane::FilterOptions options;
  options.threads = static_cast<int>(state.range(2));
  std::vector<std::uint16_t> destination(source.size());
  for (auto _ : state) {
    ulvane::FilterThreeLevel(ulvane::kMedianKindMedian, ulvane::ThreeLevelEdge::kBorder, radius,
                             kWidth, kHeight, destination.data(), nullptr, source.data(), options);
    benchmark::DoNotOptimize(destination.data());
  }
  // Column histograms of every band plus one window histogram a band: the memory a call holds.
  Report(state, HistogramBytes(radius, options.threads));
}

// The median of `samples` timed inside a HistogramWorkspace, as the enhancement makes the
// call: after the first call the column histograms are taken over, already zero, instead of
// allocated and cleared.
void TimeMedianInWorkspace(benchmark::State& state, const std::vector<std::uint16_t>& samples,
                           int width, int height, const ulvane::FilterOptions& options) {
  const int radius = static_cast<int>(state.range(0));
  std::vector<std::uint16_t> destination(samples.size());
  const ulvane::HistogramWorkspace workspace;
  const auto run = [&] {
    ulvane::FilterThreeLevel(ulvane::kMedianKindMedian, ulvane::ThreeLevelEdge::kBorder, radius,
                             width, height, destination.data(), nullptr, samples.data(), options);
  };
  run();  // allocates the histograms; the timed calls take them over
  for (auto _ : state) {
    run();
    benchmark::DoNotOptimize(destination.data());
  }
}

void BM_MedianBorderInWorkspace(benchmark::State& state) {
  const int radius = static_cast<int>(state.range(0));
  ulvane::FilterOptions options;
  options.threads = 1;
  TimeMedianInWorkspace(state, Source(kSmooth), kWidth, kHeight, options);
  Report(state, HistogramBytes(radius, options.threads));
}
BENCHMARK(BM_MedianBorderInWorkspace)
    ->ComputeStatistics("min", Fastest)
    ->ArgName("radius")
    ->Arg(10)
    ->Arg(30)
    ->Arg(150)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);

void BM_MinMaxBorder(benchmark::State& state) {
  const int radius = static_cast<int>(state.range(0));
  const auto& source = Source(static_cast<int>(state.range(1)));
  ulvane::FilterOptions options;
  options.threads = static_cast<int>(state.range(2));
  std::vector<std::uint16_t> minimum(source.size()), maximum(source.size());
  for (auto _ : state) {
    ulvane::FilterThreeLevel(ulvane::kMedianKindMinMax, ulvane::ThreeLevelEdge::kBorder, radius,
                             kWidth, kHeight, minimum.data(), maximum.data(), source.data(),
                             options);
    benchmark::DoNotOptimize(minimum.data());
    benchmark::DoNotOptimize(maximum.data());
  }
  // Below radius 128 the extremes take running passes and no histograms.
  Report(state, radius < 128 ? 0 : HistogramBytes(radius, options.threads));
}

void MedianArguments(benchmark::internal::Benchmark* b) {
  b->ArgNames({"radius", "uniform", "bands"});
  for (int data : {kSmooth, kUniform}) {
    for (int radius : {10, 30, 150}) b->Args({radius, data, 1});
  }
  for (int radius : {10, 30, 150}) b->Args({radius, kSmooth, 2});
}

void MinMaxArguments(benchmark::internal::Benchmark* b) {
  b->ArgNames({"radius", "uniform", "bands"});
  for (int data : {kSmooth, kUniform}) {
    for (int radius : {3, 12, 51}) b->Args({radius, data, 1});
  }
  for (int radius : {3, 12, 51}) b->Args({radius, kSmooth, 2});
}

BENCHMARK(BM_MedianBorder)
    ->ComputeStatistics("min", Fastest)
    ->Apply(MedianArguments)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);
BENCHMARK(BM_MinMaxBorder)
    ->ComputeStatistics("min", Fastest)
    ->Apply(MinMaxArguments)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);

// The scalar lanes, to show what the vector arithmetic buys.
void BM_MedianBorderScalarLanes(benchmark::State& state) {
  const int radius = static_cast<int>(state.range(0));
  const auto& source = Source(kSmooth);
  ulvane::FilterOptions options;
  options.threads = 1;
  options.path = ulvane::VectorPath::kScalar;
  std::vector<std::uint16_t> destination(source.size());
  for (auto _ : state) {
    ulvane::FilterThreeLevel(ulvane::kMedianKindMedian, ulvane::ThreeLevelEdge::kBorder, radius,
                             kWidth, kHeight, destination.data(), nullptr, source.data(), options);
    benchmark::DoNotOptimize(destination.data());
  }
  Report(state, HistogramBytes(radius, 1));
}
BENCHMARK(BM_MedianBorderScalarLanes)
    ->ArgName("radius")
    ->Arg(30)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The large medians of the detail layers (radius 10, 20, 30) on both cores, as the enhancement
// runs them: on the phantom here, on real radiographs below.
void BM_LayerMedianPhantom(benchmark::State& state) {
  const int radius = static_cast<int>(state.range(0));
  ulvane::FilterOptions options;
  options.threads = 2;
  TimeMedianInWorkspace(state, Source(kPhantom), kWidth, kHeight, options);
  Report(state, HistogramBytes(radius, options.threads));
}
BENCHMARK(BM_LayerMedianPhantom)
    ->ComputeStatistics("min", Fastest)
    ->ArgName("radius")
    ->Arg(10)
    ->Arg(20)
    ->Arg(30)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);

// The first of the large medians in a call, as an enhancement meets it: no histograms kept from
// an earlier call, so they come as fresh pages (the later medians of the call take them over).
void BM_LayerMedianPhantomFreshMemory(benchmark::State& state) {
  const int radius = static_cast<int>(state.range(0));
  const auto& source = Source(kPhantom);
  ulvane::FilterOptions options;
  options.threads = 2;
  std::vector<std::uint16_t> destination(source.size());
  for (auto _ : state) {
    ulvane::FilterThreeLevel(ulvane::kMedianKindMedian, ulvane::ThreeLevelEdge::kBorder, radius,
                             kWidth, kHeight, destination.data(), nullptr, source.data(), options);
    benchmark::DoNotOptimize(destination.data());
  }
  Report(state, HistogramBytes(radius, options.threads));
}
BENCHMARK(BM_LayerMedianPhantomFreshMemory)
    ->ComputeStatistics("min", Fastest)
    ->ArgName("radius")
    ->Arg(10)
    ->Arg(30)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);

// Real radiographs: every 16-bit binary PGM in the folder ULVANE_BENCH_RADIOGRAPHS, as the tool
// writes them (`ulvane convert samples/cr_hip_10bit.png -o hip.pgm`), MONOCHROME2 with the
// significant bits in the maximum value. They are brought to 13 bits with exposure bright, as
// the tool's input rule does for the cephalometric modes (inverted within their bits, then
// shifted), which is what the medians of those modes read. Without the variable, none run.
struct Radiograph {
  std::string name;
  int width = 0, height = 0;
  std::vector<std::uint16_t> samples;
};

bool ReadRadiograph(const std::filesystem::path& path, Radiograph& image) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maximum = 0;
  if (!(in >> magic >> image.width >> image.height >> maximum) || magic != "P5" || maximum < 256 ||
      maximum > 65535 || image.width <= 0 || image.height <= 0) {
    return false;
  }
  in.get();
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  std::vector<unsigned char> bytes(2 * count);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
    return false;
  int bits = 0;
  while ((1 << bits) - 1 < maximum) ++bits;
  image.samples.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const int value = maximum - (bytes[2 * i] << 8 | bytes[2 * i + 1]);  // exposure bright
    image.samples[i] =
        static_cast<std::uint16_t>(bits >= 13 ? value >> (bits - 13) : value << (13 - bits));
  }
  image.name = path.stem().string();
  return true;
}

void BM_LayerMedianRadiograph(benchmark::State& state, const Radiograph* image) {
  ulvane::FilterOptions options;
  options.threads = 2;
  TimeMedianInWorkspace(state, image->samples, image->width, image->height, options);
  const auto pixels = static_cast<double>(image->width) * image->height;
  state.counters["ns_per_pixel"] =
      benchmark::Counter(pixels * static_cast<double>(state.iterations()) * 1e-9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const bool kRadiographsRegistered = [] {
  const char* folder = std::getenv("ULVANE_BENCH_RADIOGRAPHS");
  if (folder == nullptr) return false;
  static std::vector<Radiograph> images;
  std::vector<std::filesystem::path> paths;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".pgm") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  images.reserve(paths.size());
  for (const auto& path : paths) {
    Radiograph image;
    if (ReadRadiograph(path, image)) images.push_back(std::move(image));
  }
  for (const Radiograph& image : images) {
    benchmark::RegisterBenchmark(("BM_LayerMedianRadiograph/" + image.name).c_str(),
                                 BM_LayerMedianRadiograph, &image)
        ->ComputeStatistics("min", Fastest)
        ->ArgName("radius")
        ->Arg(10)
        ->Arg(20)
        ->Arg(30)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(0.5);
  }
  return true;
}();

#if defined(ULVANE_BENCH_WITH_OPENCV)
// OpenCV's constant-time median works on 8-bit data only: the same keys reduced to 8 bits,
// the same window, edges replicated, one thread.
void BM_OpenCvMedianBlur8Bit(benchmark::State& state) {
  const int radius = static_cast<int>(state.range(0));
  const auto& source = Source(static_cast<int>(state.range(1)));
  cv::setNumThreads(1);
  cv::Mat input(kHeight, kWidth, CV_8UC1), output;
  for (std::size_t i = 0; i < source.size(); ++i)
    input.data[i] = static_cast<std::uint8_t>((source[i] & 0x1FFF) >> 5);
  for (auto _ : state) {
    cv::medianBlur(input, output, 2 * radius + 1);
    benchmark::DoNotOptimize(output.data);
  }
  Report(state, 0);
}
BENCHMARK(BM_OpenCvMedianBlur8Bit)
    ->ComputeStatistics("min", Fastest)
    ->ArgNames({"radius", "uniform"})
    ->Args({10, kSmooth})
    ->Args({30, kSmooth})
    ->Args({150, kSmooth})
    ->Args({10, kUniform})
    ->Args({30, kUniform})
    ->Args({150, kUniform})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);
#endif

}  // namespace
