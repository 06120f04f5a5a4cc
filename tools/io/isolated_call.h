// Running a third-party decoder in a forked child process, so that an assertion or a crash
// inside it ends the child, not the tool. Linux only (fork, pipe, waitpid).
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ulvane::tool {

// The child ended without a complete answer: killed by a signal, a non-zero exit, or a
// truncated reply. what() reads like "signal 6" or "exit status 3".
class IsolatedCallFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs `work` in a forked child and returns the bytes it produced. A ToolError that `work`
// throws in the child is thrown again here with the same message and status; any other
// failure of the child throws IsolatedCallFailed. The child is always reaped before this
// returns or throws. The child's standard error goes to /dev/null.
//
// Only the calling thread exists in the child, so `work` must not wait for locks that other
// threads of the tool may hold (glibc's malloc is safe across fork).
std::vector<char> RunIsolated(const std::function<std::vector<char>()>& work);

}  // namespace ulvane::tool
