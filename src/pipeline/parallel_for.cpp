#include "pipeline/parallel_for.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace ulvane {

void ParallelForRanges(std::size_t count,
                       const std::function<void(std::size_t, std::size_t)>& body) {
  // Below about a quarter of a million samples a thread start costs more than it saves.
  constexpr std::size_t kMinimumPerPart = std::size_t{1} << 18;
  const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t parts =
      std::clamp<std::size_t>(count / kMinimumPerPart, 1, std::min<std::size_t>(processors, 8));
  if (parts <= 1) {
    if (count > 0) body(0, count);
    return;
  }
  // Part boundaries on multiples of 64 samples, so that no two parts share a cache line.
  auto boundary = [&](std::size_t part) {
    return part == parts ? count : std::min(count, count * part / parts / 64 * 64);
  };
  std::vector<std::jthread> workers;
  std::vector<std::size_t> leftOver;
  for (std::size_t part = 1; part < parts; ++part) {
    try {
      workers.emplace_back(
          [&body, begin = boundary(part), end = boundary(part + 1)] { body(begin, end); });
    } catch (...) {
      leftOver.push_back(part);
    }
  }
  body(0, boundary(1));
  for (std::size_t part : leftOver) body(boundary(part), boundary(part + 1));
}  // the workers join here

}  // namespace ulvane
