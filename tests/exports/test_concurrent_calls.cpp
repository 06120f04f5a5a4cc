// A host that calls the exports from several threads at once, through libUlvane.so: every call
// gets exactly the result it gets alone, and a set-up call made during a run waits for the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ulvane/Ulvane.h"

namespace {

namespace fs = std::filesystem;

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<unsigned short> Image(int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(0, 4000);
  std::vector<unsigned short> image(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // A bright disc on a ramp, with noise: something for every layer to work on.
      const int dx = x - width / 2, dy = y - height / 3;
      const int disc = dx * dx + dy * dy < width * height / 8 ? 30000 : 0;
      image[static_cast<std::size_t>(y) * width + x] =
          static_cast<unsigned short>(x * 20000 / width + disc + noise(random));
    }
  }
  return image;
}

struct Call {
  int width, height, mode;
  unsigned seed;
};

// Sizes and modes that take different paths: both settings files, every image-type rule,
// widths that are not multiples of the block counts.
const Call kCalls[] = {{23, 17, 0, 1},   {64, 48, 1, 2},  {160, 120, 2, 3},
                       {301, 199, 3, 4}, {97, 211, 0, 5}, {128, 128, -4, 6}};

struct Outcome {
  std::vector<unsigned short> result;
  std::vector<unsigned short> hostBuffer;  // after the call: pre-corrected in mode 0
  int level = 0, windowWidth = 0;          // AutoWindowing on the result
};

Outcome Enhance(const Call& call) {
  Outcome outcome;
  outcome.hostBuffer = Image(call.width, call.height, call.seed);
  unsigned short* result =
      ImageEnhancement(outcome.hostBuffer.data(), call.width, call.height, 0, call.mode);
  if (result == nullptr) return outcome;
  outcome.result.assign(result, result + outcome.hostBuffer.size());
  std::free(result);
  AutoWindowing(outcome.result.data(), call.width, call.height, &outcome.level,
                &outcome.windowWidth, 16383, call.mode);
  return outcome;
}

bool SameOutcome(const Outcome& a, const Outcome& b) {
  return a.result == b.result && a.hostBuffer == b.hostBuffer && a.level == b.level &&
         a.windowWidth == b.windowWidth;
}

std::string LogFileName() {
  std::vector<char> name(4096);
  GetLogFileName(name.data());
  return name.data();
}

class ConcurrentCallsTest : public ::testing::Test {
 protected:
  ConcurrentCallsTest() {
    std::string pattern = (fs::temp_directory_path() / "ulvane-threads-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    for (const std::string& folder : {Config(), OtherConfig(), Logs(), OtherDumps()})
      fs::create_directories(folder);
    // The six-layer path with its threaded Gaussians, so that runs start workers of their own.
    const std::string main = "[PARAMETER]\nUsing Six Layer=1\nThreading Gaussian=1\n";
    WriteFile(Config() + "Ulvane.ini", main);
    WriteFile(Config() + "Dovrik.ini", main);
    WriteFile(Config() + "SelectImageType.ini",
              "[IMAGE TYPE1]\nLEVEL_OFFSET=100\nWIDTH_OFFSET=7\n");
    WriteFile(OtherConfig() + "SelectImageType.ini",
              "[IMAGE TYPE1]\nLEVEL_OFFSET=-300\nWIDTH_OFFSET=-9\n");
  }
  ~ConcurrentCallsTest() override { fs::remove_all(root_); }
  std::string Config() const { return root_ + "/config/"; }
  std::string OtherConfig() const { return root_ + "/other-config/"; }
  std::string Logs() const { return root_ + "/logs/"; }
  std::string Dumps() const { return Logs() + "Tmp/"; }
  std::string OtherDumps() const { return root_ + "/other-dumps/"; }

  std::string root_;
};

// Runs body(thread) on `count` threads at once and waits for all of them.
void OnThreads(int count, const std::function<void(int)>& body) {
  std::vector<std::thread> threads;
  for (int t = 0; t < count; ++t) threads.emplace_back(body, t);
  for (auto& thread : threads) thread.join();
}

TEST_F(ConcurrentCallsTest, EveryCallGetsTheResultItGetsAlone) {
  SetIniNLogPath(Config().c_str(), Logs().c_str());
  const std::string logName = LogFileName();
  constexpr int kCallCount = static_cast<int>(std::size(kCalls));
  std::vector<Outcome> alone;
  for (const Call& call : kCalls) alone.push_back(Enhance(call));
  for (const Outcome& outcome : alone) ASSERT_FALSE(outcome.result.empty());

  // Four threads run every call, each in its own order, while a fifth repeats the same set-up
  // and reads the log file name, as a host's other windows might.
  constexpr int kRunners = 4;
  std::atomic<int> runnersLeft{kRunners};
  OnThreads(kRunners + 1, [&](int thread) {
    if (thread == kRunners) {
      while (runnersLeft.load() > 0) {
        SetIniNLogPath(Config().c_str(), Logs().c_str());
        SetImageSavePath(Dumps().c_str());
        SetRawImageFilePath("shared.raw");
        EXPECT_EQ(LogFileName(), logName);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return;
    }
    for (int i = 0; i < kCallCount; ++i) {
      const int index = (i * (thread + 1) + thread) % kCallCount;
      EXPECT_TRUE(SameOutcome(Enhance(kCalls[index]), alone[index]))
          << "thread " << thread << ", call " << index;
    }
    --runnersLeft;
  });
}

TEST_F(ConcurrentCallsTest, AutoWindowingSeesOneWholeSetUpOrTheOther) {
  const unsigned short image[] = {100, 5000};
  auto window = [&image] {
    int level = 0, width = 0;
    AutoWindowing(image, 2, 1, &level, &width, 65535, 0);
    return std::pair(level, width);
  };
  SetIniNLogPath(OtherConfig().c_str(), Logs().c_str());
  const auto other = window();
  SetIniNLogPath(Config().c_str(), Logs().c_str());
  const auto first = window();
  ASSERT_EQ(first, std::pair(4195, 8199));
  ASSERT_EQ(other, std::pair(3795, 8183));
  const std::string logName = LogFileName();

  std::atomic<bool> switching{true};
  OnThreads(3, [&](int thread) {
    if (thread == 0) {
      for (int i = 0; i < 300; ++i) {
        SetIniNLogPath((i % 2 == 0 ? OtherConfig() : Config()).c_str(), Logs().c_str());
      }
      switching = false;
      return;
    }
    while (switching.load()) {
      const auto seen = window();
      EXPECT_TRUE(seen == first || seen == other) << seen.first << " " << seen.second;
      EXPECT_EQ(LogFileName(), logName);
    }
  });
}

// While a run is in progress (its first dump is written), each set-up call returns only after
// the run has ended: the run's last dump is already in the dump folder the run started with.
TEST_F(ConcurrentCallsTest, SetUpCallsWaitForTheRunInProgress) {
  WriteFile(Config() + "Ulvane.ini", "[MISCELLANEOUS]\nSAVE INTERMEDIATE IMAGE=1\n");
  const std::vector<std::pair<const char*, std::function<void()>>> setUpCalls = {
      {"SetIniNLogPath", [&] { SetIniNLogPath(Config().c_str(), Logs().c_str()); }},
      {"SetImageSavePath", [&] { SetImageSavePath(OtherDumps().c_str()); }},
      {"SetRawImageFilePath", [&] { SetRawImageFilePath("next.raw"); }},
  };
  for (const auto& [name, setUp] : setUpCalls) {
    SetIniNLogPath(Config().c_str(), Logs().c_str());
    for (const char* dump : {"Original Image.raw", "Enhanced Image.raw"})
      fs::remove(Dumps() + dump);
    const Call large{1200, 900, 0, 7};
    std::atomic<bool> ended{false};
    std::thread run([&] {
      Enhance(large);
      ended = true;
    });
    while (!ended.load() && !fs::exists(Dumps() + "Original Image.raw"))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    setUp();
    EXPECT_TRUE(fs::exists(Dumps() + "Enhanced Image.raw")) << name;
    run.join();
  }
}

}  // namespace
