// Whole-image sample loops split over the processor's cores. Each part runs the same body on
// its own range of sample indexes, so a body that writes only sample i (and reads anything
// that no part writes) gives the same result however the range is split.
#pragma once

#include <cstddef>
#include <functional>

namespace ulvane {

// Calls body(begin, end) on consecutive ranges covering [0, count), each in its own thread
// (the calling thread takes the first); a range runs on the calling thread when no thread
// can be started. Small counts run in one piece.
void ParallelForRanges(std::size_t count,
                       const std::function<void(std::size_t, std::size_t)>& body);

// body(i) for every i in [0, count), split as above.
template <class Body>
void ParallelForEachSample(std::size_t count, Body&& body) {
  ParallelForRanges(count, [&body](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) body(i);
  });
}

}  // namespace ulvane
