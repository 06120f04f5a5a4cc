#include "platform/memory.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace ulvane::platform {
namespace {

// Blocks below this size come from the system as they always did: the allocator keeps them.
constexpr std::size_t kReusedFrom = std::size_t{1} << 20;

struct Block {
  void* data;
  std::size_t capacity;
};

// The blocks of the active scope: those handed out (by address) and those kept for reuse.
struct ReuseState {
  std::mutex lock;
  bool active = false;
  std::unordered_map<void*, std::size_t> inUse;
  std::vector<Block> kept;
  std::size_t heldBytes = 0;
  std::size_t peakBytes = 0;

  void FreeKept() {
    for (const Block& block : kept) {
      SystemAlignedFree(block.data);
      heldBytes -= block.capacity;
    }
    kept.clear();
  }
};

// Never destroyed: a worker that outlived its call's time limit may still free a block while
// the process exits or the library is unloaded, after static destructors have run.
ReuseState& State() {
  static ReuseState& state = *new ReuseState;
  return state;
}

}  // namespace

namespace {
// At exit or unload the kept blocks go back to the system, under the state's lock.
struct KeptAtUnload {
  ~KeptAtUnload() { ReleaseKeptScratch(); }
} keptAtUnload;
}  // namespace

void* AlignedAllocate(std::size_t alignment, std::size_t bytes) {
  if (bytes < kReusedFrom || alignment > kHugePageBytes) {
    return SystemAlignedAllocate(alignment, bytes);
  }
  ReuseState& state = State();
  std::lock_guard hold(state.lock);
  if (!state.active) return SystemAlignedAllocate(alignment, bytes);
  // The smallest kept block that holds the request.
  auto best = state.kept.end();
  for (auto it = state.kept.begin(); it != state.kept.end(); ++it) {
    if (it->capacity >= bytes && (best == state.kept.end() || it->capacity < best->capacity))
      best = it;
  }
  if (best != state.kept.end()) {
    const Block block = *best;
    state.kept.erase(best);
    state.inUse.emplace(block.data, block.capacity);
    return block.data;
  }
  // Kept blocks too small for this request give their memory back first: keeping them would
  // raise the run's peak above what it was without reuse.
  state.FreeKept();
  // Whole huge pages on a huge-page boundary, so that any kept block suits any later request.
  const std::size_t capacity = RoundUpToHugePages(bytes);
  void* data = SystemAlignedAllocate(kHugePageBytes, capacity);
  if (data == nullptr) return nullptr;
  state.inUse.emplace(data, capacity);
  state.heldBytes += capacity;
  state.peakBytes = std::max(state.peakBytes, state.heldBytes);
  return data;
}

void AlignedFree(void* memory) {
  if (memory == nullptr) return;
  ReuseState& state = State();
  {
    std::lock_guard hold(state.lock);
    const auto it = state.inUse.find(memory);
    if (it != state.inUse.end()) {
      state.kept.push_back({memory, it->second});
      state.inUse.erase(it);
      return;
    }
  }
  SystemAlignedFree(memory);
}

ScratchReuse::ScratchReuse(bool keepForNextScope) : keep_(keepForNextScope) {
  ReuseState& state = State();
  std::lock_guard hold(state.lock);
  if (state.active) return;
  state.active = true;
  state.peakBytes = state.heldBytes;  // blocks kept from the last scope, if any
  owner_ = true;
}

ScratchReuse::~ScratchReuse() {
  if (!owner_) return;
  ReuseState& state = State();
  std::lock_guard hold(state.lock);
  if (!keep_) state.FreeKept();
  // Blocks still handed out (the result, a buffer of a worker that outlived its wait) are freed
  // by their owners with AlignedFree, which no longer finds them here.
  for (const auto& [data, capacity] : state.inUse) state.heldBytes -= capacity;
  state.inUse.clear();
  state.active = false;
}

void ReleaseKeptScratch() {
  ReuseState& state = State();
  std::lock_guard hold(state.lock);
  if (!state.active) state.FreeKept();
}

std::size_t ScratchReuse::KeptBytes() {
  ReuseState& state = State();
  std::lock_guard hold(state.lock);
  return state.active ? 0 : state.heldBytes;
}

std::size_t ScratchReuse::PeakBytes() {
  ReuseState& state = State();
  std::lock_guard hold(state.lock);
  return state.peakBytes;
}

}  // namespace ulvane::platform
