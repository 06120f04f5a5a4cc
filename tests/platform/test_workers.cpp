#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <mutex>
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

}  // namespace
}  // namespace ulvane
