#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/workers.h"

namespace ulvane {
namespace {

// Every index is visited exactly once, in ranges that do not overlap, whatever the count.
TEST(ParallelForTest, RangesCoverEveryIndexOnce) {
  for (std::size_t count :
       {std::size_t{0}, std::size_t{1}, std::size_t{1000}, std::size_t{(1u << 19) - 1},
        std::size_t{(1u << 19) + 77}, std::size_t{3'000'017}}) {
    std::vector<std::atomic<int>> visits(count);
    std::mutex mutex;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    platform::ParallelForRanges(count, [&](std::size_t begin, std::size_t end) {
      {
        const std::lock_guard lock(mutex);
        ranges.emplace_back(begin, end);
      }
      for (std::size_t i = begin; i < end; ++i) ++visits[i];
    });
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(visits[i].load(), 1) << count << " at " << i;
    for (const auto& [begin, end] : ranges) EXPECT_LT(begin, end) << count;
  }
}

TEST(ParallelForTest, EachSampleWritesItsOwnResult) {
  const std::size_t count = 2'000'003;
  std::vector<std::uint32_t> out(count, 0);
  platform::ParallelForEachSample(
      count, [&](std::size_t i) { out[i] = static_cast<std::uint32_t>(i * 2654435761u); });
  for (std::size_t i = 0; i < count; ++i)
    ASSERT_EQ(out[i], static_cast<std::uint32_t>(i * 2654435761u)) << i;
}

// Every part runs exactly once, whatever the number of workers asked for.
TEST(RunParts, EachPartOnceForAnyWorkerCount) {
  for (int parts : {0, 1, 5, 64}) {
    for (int workers : {0, 1, 2, 3, 100}) {
      std::vector<std::atomic<int>> runs(static_cast<std::size_t>(parts));
      platform::RunParts(parts, workers, [&](int i) { ++runs[static_cast<std::size_t>(i)]; });
      for (int i = 0; i < parts; ++i)
        ASSERT_EQ(runs[static_cast<std::size_t>(i)].load(), 1) << parts << " " << workers;
    }
  }
  EXPECT_GE(platform::WorkerCount(), 1);
  EXPECT_LE(platform::WorkerCount(), platform::kMaxWorkers);
  EXPECT_EQ(platform::WorkersFor(5, 3), 3);
  EXPECT_EQ(platform::WorkersFor(0, 0), 1);
}

// The timed run waits for fast parts, reports a slow one as unfinished, starts nothing after
// the limit, and its state outlives the call.
TEST(RunPartsWithin, LeavesSlowPartsRunningAndStartsNoMore) {
  auto started = std::make_shared<std::vector<std::atomic<int>>>(6);
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto part = std::make_shared<const std::function<void(int)>>([started, release](int i) {
    ++(*started)[static_cast<std::size_t>(i)];
    if (i < 2) {
      while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const platform::TimedRun run =
      platform::RunPartsWithin(6, 2, part, std::chrono::milliseconds(50));
  EXPECT_FALSE(run.allFinished);
  EXPECT_FALSE((*run.finished)[0]);
  EXPECT_FALSE((*run.finished)[1]);
  release->store(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Both workers were held by parts 0 and 1 past the limit: parts 2 to 5 never start.
  for (int i = 2; i < 6; ++i) EXPECT_EQ((*started)[static_cast<std::size_t>(i)].load(), 0) << i;

  const platform::TimedRun quick = platform::RunPartsWithin(
      6, 2, std::make_shared<const std::function<void(int)>>([](int) {}), std::chrono::seconds(60));
  EXPECT_TRUE(quick.allFinished);
  EXPECT_EQ(std::count(quick.finished->begin(), quick.finished->end(), 1), 6);
}

}  // namespace
}  // namespace ulvane

namespace ulvane {
namespace {

// Copies and clears split over the workers touch exactly the bytes asked for.
TEST(ParallelForTest, CopyAndZeroCoverExactlyTheirBytes) {
  for (std::size_t bytes : {std::size_t{0}, std::size_t{5}, std::size_t{(1u << 20) + 3}}) {
    std::vector<unsigned char> from(bytes + 2), to(bytes + 2, 0xAB);
    for (std::size_t i = 0; i < from.size(); ++i) from[i] = static_cast<unsigned char>(i * 7 + 1);
    platform::ParallelCopy(to.data() + 1, from.data() + 1, bytes);
    EXPECT_EQ(to.front(), 0xAB);
    EXPECT_EQ(to.back(), 0xAB);
    EXPECT_TRUE(std::equal(to.begin() + 1, to.end() - 1, from.begin() + 1)) << bytes;
    platform::ParallelZero(to.data() + 1, bytes);
    EXPECT_EQ(to.back(), 0xAB);
    EXPECT_EQ(std::count(to.begin() + 1, to.end() - 1, 0), static_cast<std::ptrdiff_t>(bytes));
  }
}

}  // namespace
}  // namespace ulvane
