// The worker threads of every parallel pass, in one place, with one policy:
// - how many: the hardware threads the process may run on, at most kMaxWorkers;
// - how work is cut: a pass names its parts (bands of rows, strips of columns, ranges of
//   samples, sub-regions) and PartBoundary cuts a length into nearly equal pieces;
// - when a thread cannot be started, the parts it would have run are run by the caller.
// Results never depend on how many workers ran: every part writes only its own output.
// The log writer and the viewer launcher are not workers of a pass and live elsewhere.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace ulvane::platform {

inline constexpr int kMaxWorkers = 8;

// Hardware threads the process may run on (its affinity), between 1 and kMaxWorkers.
int WorkerCount();

// The workers a pass uses: `requested` when it is positive (tests and benchmarks pick a count),
// otherwise WorkerCount(); never more than `parts`, never less than 1.
int WorkersFor(int requested, std::int64_t parts);

// Start of piece k of `length` cut into `pieces` nearly equal pieces (k = pieces gives length).
inline std::int64_t PartBoundary(std::int64_t length, std::int64_t pieces, std::int64_t k) {
  return length * k / pieces;
}

// Runs part(i) for every i in [0, parts) on `workers` threads, the caller being one of them,
// each taking the next part not yet taken; returns when all have run.
void RunParts(int parts, int workers, const std::function<void(int)>& part);

// The same with a time limit, for passes whose design bounds the caller's wait: the caller only
// waits. Parts still running at the limit go on in the background and parts not yet started
// are not started; `part` and whatever it captures must therefore be owned by the shared
// pointer. Returns the set of parts that finished, as a flag per part, read after the wait.
struct TimedRun {
  bool allFinished = false;
  std::shared_ptr<const std::vector<char>> finished;  // 1 for every part that ran to its end
};
TimedRun RunPartsWithin(int parts, int workers,
                        std::shared_ptr<const std::function<void(int)>> part,
                        std::chrono::milliseconds limit);

// Whole-image sample loops: body(begin, end) on consecutive ranges covering [0, count), ranges
// starting on multiples of 64 samples so that no two workers share a cache line. Below about a
// quarter of a million samples a range a worker, counts run in one piece.
void ParallelForRanges(std::size_t count, const std::function<void(std::size_t, std::size_t)>& body,
                       int workers = 0);

// memcpy and memset of whole images split as above: on two cores a copy of fresh memory, whose
// pages are cleared by the system as they are first touched, takes half the time.
void ParallelCopy(void* destination, const void* source, std::size_t bytes);
void ParallelZero(void* destination, std::size_t bytes);

// body(i) for every i in [0, count), split as above.
template <class Body>
void ParallelForEachSample(std::size_t count, Body&& body, int workers = 0) {
  ParallelForRanges(
      count,
      [&body](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) body(i);
      },
      workers);
}

}  // namespace ulvane::platform
