#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/memory.h"

namespace ulvane::platform {
namespace {

constexpr std::size_t kLarge = std::size_t{3} << 20;  // above the reuse threshold of 1 MB

// Inside a scope a freed large block comes back for a request it can hold, and a larger
// request gets a new one; small blocks are the system's as always. Nothing is kept after.
TEST(ScratchReuseTest, FreedLargeBlocksAreHandedOutAgainWithinTheScope) {
  {
    const ScratchReuse scope;
    void* first = AlignedAllocate(64, kLarge);
    ASSERT_NE(first, nullptr);
    std::memset(first, 1, kLarge);
    AlignedFree(first);
    void* again = AlignedAllocate(64, kLarge - 4096);
    EXPECT_EQ(again, first);
    void* larger = AlignedAllocate(2 << 20, 2 * kLarge);
    ASSERT_NE(larger, nullptr);
    EXPECT_NE(larger, first);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(larger) % (2 << 20), 0u);
    void* small = AlignedAllocate(64, 4096);
    AlignedFree(small);
    AlignedFree(again);
    AlignedFree(larger);
    EXPECT_GE(ScratchReuse::PeakBytes(), 3 * kLarge);
  }
  EXPECT_EQ(ScratchReuse::KeptBytes(), 0u);
}

// A block still handed out when the scope ends (the result the host frees later) is freed
// normally afterwards; an inner scope changes nothing.
TEST(ScratchReuseTest, BlocksOutlivingTheScopeAreFreedNormally) {
  void* result = nullptr;
  {
    const ScratchReuse scope;
    const ScratchReuse inner;
    result = AlignedAllocate(64, kLarge);
    ASSERT_NE(result, nullptr);
  }
  std::memset(result, 2, kLarge);
  AlignedFree(result);
  EXPECT_EQ(ScratchReuse::KeptBytes(), 0u);
}

// Asked to keep them, a scope leaves its freed blocks for the next scope, which reuses them;
// a scope that does not keep them, or ReleaseKeptScratch, gives them back.
TEST(ScratchReuseTest, KeptBlocksServeTheNextScopeUntilOneDoesNotKeepThem) {
  void* first = nullptr;
  {
    const ScratchReuse scope(true);
    first = AlignedAllocate(64, kLarge);
    AlignedFree(first);
  }
  EXPECT_GE(ScratchReuse::KeptBytes(), kLarge);
  {
    const ScratchReuse scope(true);
    void* again = AlignedAllocate(64, kLarge);
    EXPECT_EQ(again, first);
    AlignedFree(again);
  }
  ReleaseKeptScratch();
  EXPECT_EQ(ScratchReuse::KeptBytes(), 0u);
  {
    const ScratchReuse scope(true);
    AlignedFree(AlignedAllocate(64, kLarge));
  }
  EXPECT_GE(ScratchReuse::KeptBytes(), kLarge);
  { const ScratchReuse scope; }
  EXPECT_EQ(ScratchReuse::KeptBytes(), 0u);
}

// Workers allocate and free inside the caller's scope at the same time.
TEST(ScratchReuseTest, ThreadsAllocateConcurrently) {
  const ScratchReuse scope;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        auto* p = static_cast<unsigned char*>(AlignedAllocate(64, kLarge + 4096 * t));
        ASSERT_NE(p, nullptr);
        p[0] = p[kLarge - 1] = static_cast<unsigned char>(t);
        AlignedFree(p);
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

}  // namespace
}  // namespace ulvane::platform
