/*
 * Times BuildLogLut on a full-size noisy 16-bit image, with the table and output buffers allocated
 * beforehand. The source is only read, so every iteration gets the same input without a paused
 * copy.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "pipeline/log_scale.h"
#include "support/phantom.h"

namespace {

void BM_BuildLogLut(benchmark::State& state) {
  const int width = 4624, height = 2550;
  const auto source = ulvane::test::MakeSmoothNoisyImage(width, height, 16);
  std::vector<std::uint16_t> table(ulvane::kLogLutSize), destination(source.size());
  for (auto _ : state) {
    ulvane::BuildLogLut(table.data(), source.data(), destination.data(), width, height, 0);
    benchmark::DoNotOptimize(destination.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(source.size()));
}
BENCHMARK(BM_BuildLogLut)->Unit(benchmark::kMillisecond);

}  // namespace
