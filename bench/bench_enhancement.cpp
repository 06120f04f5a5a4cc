// The whole ImageEnhancement call as a host makes it, through the exported function, on a
// panoramic-sized 4624 x 2550 image of 13-bit data (smooth jaw and teeth, fine texture, noise),
// dumps off. Two settings: the six-layer path with the morphological trend (image type 4) and
// with the Gaussian trend (image type 1, sigma 22). Each iteration starts from a fresh copy of
// the input, because the panoramic pre-corrections work on the host's buffer in place.
//
// BM_WholeCall runs the four cases of the speed targets on the phantom as the tool hands it
// over: (a) six layers, image type 4 and (b) type 1, with the default settings, and (c) the
// bundled panoramic settings, all on the 16-bit host buffer of mode 0 (the 13-bit phantom
// shifted left 3 bits); (d) the bundled cephalometric settings in mode 1 on the 13-bit
// exposure-bright image (the phantom inverted within its 13 bits). BM_WholeCallFirst is the same
// call once: run alone in a fresh process (--benchmark_filter=WholeCallFirst/case:2/) it is the
// first call of a process, fresh memory and all.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
    // Const, so that DoNotOptimize only reads it: under AddressSanitizer the read-write form
    // handed free() a stack address.
    unsigned short* const result = ImageEnhancement(pixels.data(), kWidth, kHeight, 0, 0);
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

// The phantom as the tool's input rule hands it to the library: mode 0 wants the full 16 bits
// with attenuation bright (shifted left 3 bits), mode 1 13 bits with exposure bright
// (inverted within the 13 bits, no shift).
const std::vector<std::uint16_t>& HostInput(int mode) {
  static const std::vector<std::uint16_t> panoramic = [] {
    std::vector<std::uint16_t> image = Source();
    for (auto& v : image) v = static_cast<std::uint16_t>(v << 3);
    return image;
  }();
  static const std::vector<std::uint16_t> cephalometric = [] {
    std::vector<std::uint16_t> image = Source();
    for (auto& v : image) v = static_cast<std::uint16_t>(8191 - v);
    return image;
  }();
  return mode == 0 ? panoramic : cephalometric;
}

// Case 0 (a), 1 (b), 2 (c), 3 (d): writes the settings folder (the bundled files copied, with
// "Keep Working Memory" set as asked) and returns the mode.
int PrepareCase(int which, bool keep) {
  static const ulvane::test::TempFolder folder;
  static const ulvane::test::TempFolder logFolder;
  const std::filesystem::path bundled =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "config";
  const std::string keepLine = std::string("Keep Working Memory=") + (keep ? "1" : "0") + "\r\n";
  if (which <= 1) {
    ulvane::test::WriteTextFile(folder.File("Ulvane.ini"),
                                "[PARAMETER]\r\nUsing Six Layer=1\r\n"
                                "[LOG_OPTIONS]\r\nUlvane_LEVEL=79\r\n[MISCELLANEOUS]\r\n" +
                                    keepLine);
    ulvane::test::WriteTextFile(
        folder.File("SelectImageType.ini"),
        "[SELECT IMAGE]\r\nSelect Image Type=" + std::string(which == 0 ? "4" : "1") + "\r\n");
  } else {
    const std::filesystem::path from = bundled / (which == 2 ? "panoramic" : "cephalometric");
    for (const char* name : {"Ulvane.ini", "Dovrik.ini", "SelectImageType.ini"}) {
      std::string text = ulvane::test::ReadTextFile((from / name).string());
      const std::size_t section = text.find("[MISCELLANEOUS]");
      if (section != std::string::npos) {
        const std::size_t line = text.find('\n', section);
        text.insert(line == std::string::npos ? text.size() : line + 1, keepLine);
      }
      ulvane::test::WriteTextFile(folder.File(name), text);
    }
  }
  SetIniNLogPath(folder.Path().c_str(), logFolder.Path().c_str());
  SetImageSavePath(logFolder.Path().c_str());
  SetRawImageFilePath("phantom.raw");
  return which == 3 ? 1 : 0;
}

// Arguments: the case, and 1 to keep the working memory between calls.
void RunWholeCall(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const int mode = PrepareCase(which, state.range(1) != 0);
  std::vector<std::uint16_t> pixels(HostInput(mode).size());
  for (auto _ : state) {
    state.PauseTiming();
    pixels = HostInput(mode);
    state.ResumeTiming();
    unsigned short* const result = ImageEnhancement(pixels.data(), kWidth, kHeight, 0, mode);
    benchmark::DoNotOptimize(result);
    std::free(result);
  }
  ShowStepTimes(which);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["process_peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1e3;
}

void BM_WholeCall(benchmark::State& state) { RunWholeCall(state); }
BENCHMARK(BM_WholeCall)
    ->ArgNames({"case", "keep"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_WholeCallFirst(benchmark::State& state) { RunWholeCall(state); }
BENCHMARK(BM_WholeCallFirst)
    ->ArgNames({"case", "keep"})
    ->ArgsProduct({{0, 1, 2, 3}, {0}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
