/*
 * Builds the memory a band works in and lends it out from one process-wide pool. Take moves a
 * state out of the kept list or allocates a new one, so each state has a single owner, and Give
 * returns it. One mutex guards both the list and the count of open workspaces.
 */
#include "filters/histogram_median/band_state.h"

#include <new>

namespace ulvane {
namespace histogram_median {

bool BandState::Allocate(int width, FineStorage storage) {
  window = std::make_unique<WindowHistogram>();
  middleBins = std::make_unique<std::uint8_t[]>(2 * static_cast<std::size_t>(width));
  stepIndices =
      std::make_unique_for_overwrite<std::uint16_t[]>(2 * static_cast<std::size_t>(width));
  return columns.Allocate(width, storage);
}

BandPool& BandPool::Instance() {
  static BandPool pool;
  return pool;
}

std::unique_ptr<BandState> BandPool::Take(int width, FineStorage storage, int reserve) {
  bool keep = false;
  {
    std::lock_guard lock(mutex_);
    keep = open_ > 0;
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if ((*it)->columns.Reuse(width, storage)) {
        std::unique_ptr<BandState> state = std::move(*it);
        kept_.erase(it);
        state->keep = keep;
        return state;
      }
    }
  }
  // Runs outside the lock, so other threads can use the pool meanwhile; a refusal and a thrown
  // bad_alloc both end in null.
  try {
    auto state = std::make_unique<BandState>();
    if (state->Allocate(std::max(width, reserve), storage) &&
        state->columns.Reuse(width, storage)) {
      state->keep = keep;
      return state;
    }
  } catch (const std::bad_alloc&) {
  }
  return nullptr;
}

void BandPool::Give(std::unique_ptr<BandState> state) {
  std::lock_guard lock(mutex_);
  constexpr std::size_t kMostKept = 4;  // the bands of one call and a worker or two
  // A state with counts left in it is freed instead, since the next band adds onto what it finds.
  if (open_ > 0 && state->zero && kept_.size() < kMostKept) kept_.push_back(std::move(state));
}

void BandPool::Open() {
  std::lock_guard lock(mutex_);
  ++open_;
}

void BandPool::Close() {
  std::vector<std::unique_ptr<BandState>> released;  // freed outside the lock
  {
    std::lock_guard lock(mutex_);
    // With two workspaces open, the first close leaves 1 and keeps the states; the second reaches
    // 0 and empties the list.
    if (--open_ == 0) released.swap(kept_);
  }
}

}  // namespace histogram_median

HistogramWorkspace::HistogramWorkspace() { histogram_median::BandPool::Instance().Open(); }
HistogramWorkspace::~HistogramWorkspace() { histogram_median::BandPool::Instance().Close(); }

}  // namespace ulvane
