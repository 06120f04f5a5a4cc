// Running a third-party decoder in a forked child process, so that an assertion or a crash
// inside it ends the child, not the tool. Linux only (fork, pipe, waitpid).
#pragma once

#include <cstddef>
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

// Reads the next `size` bytes of a reply into `into`; false when the reply ends before them.
using ReplyReader = std::function<bool(void* into, std::size_t size)>;

// The same, with the reply read by the caller, straight into its own storage: `receive` gets
// the reply's length and a reader for it, and should read all of it. A reply that ends early,
// or that `receive` does not read to its end, throws IsolatedCallFailed once the child is
// reaped ("incomplete reply", or the child's own failure, which takes precedence as above).
void RunIsolated(const std::function<std::vector<char>()>& work,
                 const std::function<void(std::size_t length, const ReplyReader& read)>& receive);

}  // namespace ulvane::tool
