// The whole-image sample passes of a run at 4624 x 2550, each beside a memcpy that moves as many
// bytes (half what the pass reads plus writes, since a copy reads and writes each byte once) on
// the same number of workers: the pass's ratio to memory speed is the ratio of the two times.
// Counter MB_moved: megabytes read plus written per iteration.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "log/processing_log.h"
#include "pipeline/detail_layers.h"
#include "pipeline/dynamic_range.h"
#include "pipeline/log_scale.h"
#include "pipeline/merge.h"
#include "pipeline/point_operations.h"
#include "pipeline/processing_state.h"
#include "platform/workers.h"
#include "support/phantom.h"
#include "support/test_support.h"

namespace {

constexpr int kWidth = 4624, kHeight = 2550;
constexpr std::size_t kCount = static_cast<std::size_t>(kWidth) * kHeight;
constexpr double kImageMB = kCount * 2 / 1e6;

const std::vector<std::uint16_t>& Image() {
  static const std::vector<std::uint16_t> image =
      ulvane::test::MakeSmoothNoisyImage(kWidth, kHeight, 16);
  return image;
}

// Settings for the passes that read them: the bundled panoramic merge (gain curve).
const ulvane::test::ScopedWorkspace& Workspace() {
  static const ulvane::test::ScopedWorkspace workspace;
  return workspace;
}

void Moved(benchmark::State& state, double images) {
  state.counters["MB_moved"] = images * kImageMB;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * images * kImageMB * 1e6));
}

// Argument: the images' worth of bytes moved (read plus written); the copy is of half of them.
void BM_ParallelMemcpy(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0)) * kCount;  // range x image / 2
  std::vector<std::uint8_t> from(bytes, 1), to(bytes, 2);
  for (auto _ : state) {
    ulvane::platform::ParallelForRanges(bytes, [&](std::size_t begin, std::size_t end) {
      std::memcpy(to.data() + begin, from.data() + begin, end - begin);
    });
    benchmark::DoNotOptimize(to.data());
  }
  Moved(state, static_cast<double>(state.range(0)));
}
// 2: one image read and one written (a copy of 23.6 MB); 3 and 4: the other passes' traffic.
BENCHMARK(BM_ParallelMemcpy)
    ->ArgName("images_moved")
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->Arg(6)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_BuildLogLut(benchmark::State& state) {
  const auto source = ulvane::test::MakeSmoothNoisyImage(kWidth, kHeight, 16);
  std::vector<std::uint16_t> table(ulvane::kLogLutSize), destination(source.size());
  for (auto _ : state) {
    ulvane::BuildLogLut(table.data(), source.data(), destination.data(), kWidth, kHeight, 0);
    benchmark::DoNotOptimize(destination.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(source.size()));
  Moved(state, 2);
}
BENCHMARK(BM_BuildLogLut)->Unit(benchmark::kMillisecond)->UseRealTime();

// In place, read and written: divide, invert within the range, add (two reads: the extremes).
void BM_PanoramicPreCorrection(benchmark::State& state) {
  std::vector<std::uint16_t> work(Image().size());
  for (auto _ : state) {
    state.PauseTiming();
    work = Image();
    state.ResumeTiming();
    ulvane::PanoramicPreCorrection(work.data(), kWidth, kHeight);
    benchmark::DoNotOptimize(work.data());
  }
  Moved(state, 3);
}
BENCHMARK(BM_PanoramicPreCorrection)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FinalInversion(benchmark::State& state) {
  std::vector<std::uint16_t> work(Image().size());
  for (auto _ : state) {
    state.PauseTiming();
    work = Image();
    state.ResumeTiming();
    ulvane::PointOperation(work.data(), kWidth, kHeight, 0.0f, 6.0f,
                           ulvane::kPointInvertWithinRange);
    benchmark::DoNotOptimize(work.data());
  }
  Moved(state, 3);
}
BENCHMARK(BM_FinalInversion)->Unit(benchmark::kMillisecond)->UseRealTime();

// One layer's difference, amplification and sum: reads two images and the sum, writes the sum.
void BM_LayerPass(benchmark::State& state) {
  const auto other = ulvane::test::MakeSmoothNoisyImage(kWidth, kHeight, 16, 20.0, 9);
  std::vector<std::int16_t> band(kCount), sum(kCount, 0);
  for (auto _ : state) {
    ulvane::AmplifiedDifferenceInto(Image().data(), other.data(), band.data(), sum.data(), kCount,
                                    24, 0, 0, false, true);
    benchmark::DoNotOptimize(sum.data());
  }
  Moved(state, 4);
}
BENCHMARK(BM_LayerPass)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arguments: curve mode (2 the gain curve of the bundled settings, 1 the compensation curve).
// Reads TW, D and TL (and TR for neither), writes the merged image.
void BM_Merge(benchmark::State& state) {
  const auto& workspace = Workspace();
  workspace.Settings("Ulvane.ini", "[PARAMETER]\nCompensation Trend Enhance Curve=" +
                                       std::to_string(state.range(0)) + "\n");
  ulvane::ProcessingLog().SetLevelMask(0);
  ulvane::ProcessingState.GainTable.fill(1.0);
  const auto trend = ulvane::test::MakeSmoothNoisyImage(kWidth, kHeight, 12, 20.0, 7);
  std::vector<std::int16_t> detail(kCount), merged(kCount);
  for (std::size_t i = 0; i < kCount; ++i)
    detail[i] = static_cast<std::int16_t>(Image()[i] % 2001) - 1000;
  for (auto _ : state) {
    ulvane::MergeTrendNDetailImage(merged.data(), trend.data(), detail.data(), trend.data(),
                                   Image().data(), kWidth, kHeight, 0);
    benchmark::DoNotOptimize(merged.data());
  }
  Moved(state, state.range(0) == 1 ? 6 : 4);  // curve mode 1 reads TL and TW twice
}
BENCHMARK(BM_Merge)->ArgName("curve")->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The object range, the table and the mapping: reads the merged image twice and the input once,
// writes the result.
void BM_AdjustDynamicRange(benchmark::State& state) {
  Workspace();
  ulvane::ProcessingLog().SetLevelMask(0);
  ulvane::ProcessingState.BackgroundLevel = 60000;
  std::vector<std::int16_t> merged(kCount);
  for (std::size_t i = 0; i < kCount; ++i)
    merged[i] = static_cast<std::int16_t>(3000 + Image()[i] % 1500);
  std::vector<std::uint16_t> result(kCount);
  for (auto _ : state) {
    ulvane::AdjustDynamicRange(result.data(), merged.data(), Image().data(), 2999, 4500, kWidth,
                               kHeight, 0);
    benchmark::DoNotOptimize(result.data());
  }
  Moved(state, 4);
}
BENCHMARK(BM_AdjustDynamicRange)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
