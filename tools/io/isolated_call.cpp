#include "isolated_call.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "grey_image.h"

namespace ulvane::tool {

namespace {

// The child's reply: one kind byte, the exit status of a refusal, the payload length, the
// payload (the result bytes or the refusal's message).
constexpr char kReplyBytes = 'B';
constexpr char kReplyRefusal = 'R';
constexpr std::uint64_t kLargestRefusal = 1 << 20;

// A megabyte: the largest capacity an unprivileged process may give a pipe by default.
constexpr int kPipeCapacity = 1 << 20;

struct ReplyHeader {
  char kind;
  std::int32_t status;
  std::uint64_t length;
};

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A forked child that is reaped exactly once: by Wait(), or else by the destructor, which
// kills it first so that an early exit of the parent cannot block on a child still writing.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ~ChildProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Reap();
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The raw wait status.
  int Wait() {
    const int status = Reap();
    pid_ = -1;
    return status;
  }

 private:
  int Reap() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }
  pid_t pid_;
};

bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Reads up to `size` bytes; fewer only at end of file or on an error.
std::size_t ReadAll(int fd, void* data, std::size_t size) {
  char* bytes = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, bytes + done, size - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

bool SendReply(int fd, char kind, int status, const char* payload, std::size_t length) {
  const ReplyHeader header{kind, status, length};
  return WriteAll(fd, &header, sizeof header) && WriteAll(fd, payload, length);
}

[[noreturn]] void RunChild(int fd, const std::function<std::vector<char>()>& work) {
  // Handlers inherited from the parent (a sanitizer's or fuzzer's crash reporting) would
  // treat a decoder's abort as the parent's own crash; here it only has to end the child.
  for (const int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::signal(signal, SIG_DFL);
  // A decoder's own diagnostics (a library warning, an assertion's text) would break the
  // tool's one-line error report; what went wrong is told by the reply or the wait status.
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
  bool sent = false;
  try {
    const std::vector<char> bytes = work();
    sent = SendReply(fd, kReplyBytes, 0, bytes.data(), bytes.size());
  } catch (const ToolError& error) {
    const std::string message = error.what();
    sent = SendReply(fd, kReplyRefusal, error.Status(), message.data(), message.size());
  } catch (...) {
  }
  // _exit: no atexit handlers, no flushing of stdio buffers the parent still owns.
  ::_exit(sent ? 0 : 1);
}

std::string DescribeWaitStatus(int status) {
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  return "wait status " + std::to_string(status);
}

}  // namespace

void RunIsolated(const std::function<std::vector<char>()>& work,
                 const std::function<void(std::size_t length, const ReplyReader& read)>& receive) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    throw ToolError(std::string("cannot create a pipe: ") + std::strerror(errno));
  }
  UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
  // A larger pipe lets a whole image cross in far fewer turns between the two processes; the
  // default capacity serves when the system refuses.
  ::fcntl(writeEnd.Get(), F_SETPIPE_SZ, kPipeCapacity);
  const pid_t pid = ::fork();
  if (pid < 0) throw ToolError(std::string("cannot start a process: ") + std::strerror(errno));
  if (pid == 0) {
    readEnd.Reset();
    RunChild(writeEnd.Get(), work);
  }
  ChildProcess child(pid);
  writeEnd.Reset();  // so that the reads below see end of file when the child ends

  ReplyHeader header{};
  std::string refusal;
  bool complete = ReadAll(readEnd.Get(), &header, sizeof header) == sizeof header &&
                  (header.kind == kReplyBytes || header.kind == kReplyRefusal);
  if (complete && header.kind == kReplyRefusal) {
    // A refusal's message is short; a longer one is a damaged reply.
    complete = header.length <= kLargestRefusal;
    if (complete) {
      refusal.resize(header.length);
      complete = ReadAll(readEnd.Get(), refusal.data(), refusal.size()) == refusal.size();
    }
  } else if (complete) {
    std::uint64_t left = header.length;
    bool broken = false;
    const ReplyReader read = [&](void* into, std::size_t size) {
      if (broken || size > left) return false;
      if (ReadAll(readEnd.Get(), into, size) != size) {
        broken = true;
        return false;
      }
      left -= size;
      return true;
    };
    receive(static_cast<std::size_t>(header.length), read);
    complete = !broken && left == 0;
    // What the receiver left unread is drained, so that the child can finish its reply and
    // exit rather than die writing to a closed pipe.
    for (char rest[1 << 16]; !broken && left > 0;) {
      const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof rest));
      broken = ReadAll(readEnd.Get(), rest, size) != size;
      left -= size;
    }
  }
  readEnd.Reset();
  const int status = child.Wait();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw IsolatedCallFailed(DescribeWaitStatus(status));
  }
  if (!complete) throw IsolatedCallFailed("incomplete reply");
  if (header.kind == kReplyRefusal) throw ToolError(refusal, header.status);
}

std::vector<char> RunIsolated(const std::function<std::vector<char>()>& work) {
  std::vector<char> payload;
  RunIsolated(work, [&payload](std::size_t length, const ReplyReader& read) {
    payload.resize(length);
    read(payload.data(), payload.size());
  });
  return payload;
}

}  // namespace ulvane::tool
