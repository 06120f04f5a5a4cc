// One enhancement at a time, in a child process, and the latest request wins: a new request
// ends the child of the one before (the library cannot stop a run), waits until it is gone,
// then starts its own. A request that was overtaken gets no result, so an older result is
// never shown for newer settings.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace ulvane::studio {

class LatestRun {
 public:
  LatestRun() = default;
  LatestRun(const LatestRun&) = delete;
  LatestRun& operator=(const LatestRun&) = delete;
  ~LatestRun();

  // Runs `work` in a forked child and returns its bytes, or nothing when a newer Run started
  // meanwhile. A ToolError thrown in the child is thrown here with its message; a child that
  // dies otherwise throws ToolError("the enhancement ended unexpectedly ...").
  std::optional<std::vector<char>> Run(const std::function<std::vector<char>()>& work);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t latest_ = 0;
  pid_t child_ = -1;
};

}  // namespace ulvane::studio
