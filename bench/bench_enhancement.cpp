// The whole ImageEnhancement call as a host makes it, through the exported function, on a
// panoramic-sized 4624 x 2550 image of 13-bit data (smooth jaw and teeth, fine texture, noise),
// dumps off. Two settings: the six-layer path with the morphological trend (image type 4) and
// with the Gaussian trend (image type 1, sigma 22). Each iteration starts from a fresh copy of
// the input, because the panoramic pre-corrections work on the host's buffer in place.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/phantom.h"
#include "support/test_support.h"
#include "ulvane/Ulvane.h"

namespace {

constexpr int kWidth = 4624;
constexpr int kHeight = 2550;

const std::vector<std::uint16_t>& Source() {
  static const std::vector<std::uint16_t> image =
      ulvane::test::MakePanoramicPhantom(kWidth, kHeight, 13);
  return image;
}

// With ULVANE_BENCH_STEPS set, the log's timing lines of the last run go to standard error.
void ShowStepTimes(int imageType) {
  if (std::getenv("ULVANE_BENCH_STEPS") == nullptr) return;
  std::this_thread::sleep_for(
      std::chrono::milliseconds(300));  // the log is written by its own thread
  char path[4096] = {};
  GetLogFileName(path);
  std::istringstream log(ulvane::test::ReadTextFile(path));
  std::string line, lastRun;
  while (std::getline(log, line)) {
    if (line.find("Image Processing") != std::string::npos) lastRun.clear();
    if (line.find(" ms") != std::string::npos) lastRun += line + "\n";
  }
  std::fprintf(stderr, "--- image type %d, last run ---\n%s", imageType, lastRun.c_str());
}

// Argument: the image type written to "Select Image Type".
void BM_ImageEnhancement(benchmark::State& state) {
  const int imageType = static_cast<int>(state.range(0));
  // One folder for the whole program: the log file opened in it stays open across benchmarks.
  static const ulvane::test::TempFolder folder;
  ulvane::test::WriteTextFile(folder.File("Ulvane.ini"),
                              "[PARAMETER]\r\nUsing Six Layer=1\r\n"
                              "[MISCELLANEOUS]\r\nSAVE INTERMEDIATE IMAGE=0\r\n");
  ulvane::test::WriteTextFile(
      folder.File("SelectImageType.ini"),
      "[SELECT IMAGE]\r\nSelect Image Type=" + std::to_string(imageType) + "\r\n");
  SetIniNLogPath(folder.Path().c_str(), folder.Path().c_str());
  SetImageSavePath(folder.Path().c_str());
  SetRawImageFilePath("phantom.raw");

  std::vector<std::uint16_t> pixels(Source().size());
  for (auto _ : state) {
    state.PauseTiming();
    pixels = Source();
    state.ResumeTiming();
    unsigned short* result = ImageEnhancement(pixels.data(), kWidth, kHeight, 0, 0);
    benchmark::DoNotOptimize(result);
    std::free(result);
  }
  ShowStepTimes(imageType);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["process_peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1e3;
}
BENCHMARK(BM_ImageEnhancement)
    ->ArgName("type")
    ->Arg(4)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace
