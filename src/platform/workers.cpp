#include "platform/workers.h"

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace ulvane::platform {

namespace {

// The processors this process may run on: a process confined to two cores (a container's
// cpuset, taskset) gains nothing from more threads than that, only their switching.
unsigned UsableProcessors() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int usable = CPU_COUNT(&set);
    if (usable > 0) return static_cast<unsigned>(usable);
  }
#endif
  return std::thread::hardware_concurrency();
}

}  // namespace

int WorkerCount() {
  static const int count =
      static_cast<int>(std::clamp(UsableProcessors(), 1u, static_cast<unsigned>(kMaxWorkers)));
  return count;
}

int WorkersFor(int requested, std::int64_t parts) {
  const std::int64_t wanted = requested > 0 ? requested : WorkerCount();
  return static_cast<int>(std::max<std::int64_t>(1, std::min(wanted, parts)));
}

void RunParts(int parts, int workers, const std::function<void(int)>& part) {
  if (parts <= 0) return;
  workers = WorkersFor(workers, parts);
  if (workers == 1) {
    for (int i = 0; i < parts; ++i) part(i);
    return;
  }
  std::atomic<int> next{0};
  const auto work = [&] {
    for (int i = next.fetch_add(1); i < parts; i = next.fetch_add(1)) part(i);
  };
  {
    std::vector<std::jthread> threads;
    for (int w = 1; w < workers; ++w) {
      try {
        threads.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // the caller and the workers already started take its parts
      }
    }
    work();
  }  // joins
}

namespace {

// Shared by the caller and the workers of one timed run; lives until the last of them lets go.
struct TimedState {
  std::mutex lock;
  std::condition_variable allDone;
  int parts = 0;
  int remaining = 0;
  bool abandoned = false;  // the caller stopped waiting: start no further part
  int next = 0;
  std::shared_ptr<std::vector<char>> finished;
  std::shared_ptr<const std::function<void(int)>> part;
};

void RunTimedParts(const std::shared_ptr<TimedState>& state) {
  while (true) {
    int i;
    {
      std::lock_guard hold(state->lock);
      if (state->abandoned || state->next >= state->parts) return;
      i = state->next++;
    }
    (*state->part)(i);
    std::lock_guard hold(state->lock);
    (*state->finished)[static_cast<std::size_t>(i)] = 1;
    if (--state->remaining == 0) state->allDone.notify_all();
  }
}

}  // namespace

TimedRun RunPartsWithin(int parts, int workers,
                        std::shared_ptr<const std::function<void(int)>> part,
                        std::chrono::milliseconds limit) {
  TimedRun run;
  auto state = std::make_shared<TimedState>();
  state->parts = std::max(parts, 0);
  state->remaining = state->parts;
  state->finished = std::make_shared<std::vector<char>>(static_cast<std::size_t>(state->parts), 0);
  state->part = std::move(part);
  workers = WorkersFor(workers, state->parts);
  int started = 0;
  for (int w = 0; w < workers && state->parts > 0; ++w) {
    try {
      std::thread([state] { RunTimedParts(state); }).detach();
      ++started;
    } catch (const std::system_error&) {
      break;
    }
  }
  // No thread at all: the caller runs every part, without a limit.
  if (started == 0) RunTimedParts(state);
  std::unique_lock hold(state->lock);
  run.allFinished = state->allDone.wait_for(hold, std::max(limit, std::chrono::milliseconds(0)),
                                            [&] { return state->remaining == 0; });
  state->abandoned = !run.allFinished;
  // A copy taken under the lock: workers still running may mark their parts later.
  run.finished = std::make_shared<const std::vector<char>>(*state->finished);
  return run;
}

void ParallelForRanges(std::size_t count, const std::function<void(std::size_t, std::size_t)>& body,
                       int workers) {
  // Below about a quarter of a million samples a thread start costs more than it saves.
  constexpr std::size_t kMinimumPerPart = std::size_t{1} << 18;
  const int parts = WorkersFor(workers, static_cast<std::int64_t>(count / kMinimumPerPart));
  if (parts <= 1) {
    if (count > 0) body(0, count);
    return;
  }
  // Part boundaries on multiples of 64 samples, so that no two parts share a cache line.
  const auto boundary = [&](std::size_t k) {
    return k == static_cast<std::size_t>(parts) ? count
                                                : std::min(count, count * k / parts / 64 * 64);
  };
  RunParts(parts, parts, [&](int k) {
    const std::size_t begin = boundary(static_cast<std::size_t>(k));
    const std::size_t end = boundary(static_cast<std::size_t>(k) + 1);
    if (begin < end) body(begin, end);
  });
}

void ParallelCopy(void* destination, const void* source, std::size_t bytes) {
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  ParallelForRanges(bytes, [&](std::size_t begin, std::size_t end) {
    std::memcpy(to + begin, from + begin, end - begin);
  });
}

void ParallelZero(void* destination, std::size_t bytes) {
  auto* to = static_cast<unsigned char*>(destination);
  ParallelForRanges(
      bytes, [&](std::size_t begin, std::size_t end) { std::memset(to + begin, 0, end - begin); });
}

}  // namespace ulvane::platform
