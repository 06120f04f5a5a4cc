/*
 * Runs work in a forked child and brings its bytes back over a pipe, while a newer call cuts the
 * older one short. A call takes its number by counting up latest_, kills the child in progress and
 * waits on changed_ until child_ is cleared. The call that forked a child also reads its pipe,
 * reaps it and clears child_. The mutex is released during the reading, so that a newer call can
 * get in.
 */
#include "latest_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "grey_image.h"

namespace ulvane::studio {

namespace {

// A pipe may take fewer bytes than offered, so the rest is offered again until nothing is left.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// The child's answer: 'O' and the bytes, or 'E' and a message.
[[noreturn]] void Child(int fd, const std::function<std::vector<char>()>& work) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The server's sockets stay with the server: a connection it closes is closed, and its port
  // is free when it stops, whatever child is still running.
  if (fd > 3) ::close_range(3, static_cast<unsigned>(fd) - 1, 0);
  ::close_range(static_cast<unsigned>(fd) + 1, ~0u, 0);
  char tag = 'O';
  std::vector<char> reply;
  try {
    reply = work();
  } catch (const std::exception& error) {
    tag = 'E';
    const std::string message = error.what();
    reply.assign(message.begin(), message.end());
  }
  const bool ok = WriteAll(fd, &tag, 1) && WriteAll(fd, reply.data(), reply.size());
  ::_exit(ok ? 0 : 3);
}

}  // namespace

LatestRun::~LatestRun() {
  std::unique_lock lock(mutex_);
  // Counting up makes the Run in progress see itself as overtaken; the wait then lasts until that
  // Run has reaped its child.
  ++latest_;
  if (child_ > 0) ::kill(child_, SIGKILL);
  changed_.wait(lock, [&] { return child_ <= 0; });
}

std::optional<std::vector<char>> LatestRun::Run(const std::function<std::vector<char>()>& work) {
  std::unique_lock lock(mutex_);
  const std::uint64_t me = ++latest_;
  if (child_ > 0) ::kill(child_, SIGKILL);
  // If calls 2 and 3 both wait for the child of call 1, call 2 wakes to find latest_ at 3 and
  // gives up, and call 3 forks.
  changed_.wait(lock, [&] { return child_ <= 0 || latest_ != me; });
  if (latest_ != me) return std::nullopt;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw tool::ToolError("cannot start an enhancement (pipe)");
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw tool::ToolError("cannot start an enhancement (fork)");
  }
  if (pid == 0) {
    ::close(fds[0]);
    Child(fds[1], work);
  }
  ::close(fds[1]);
  child_ = pid;
  lock.unlock();

  std::vector<char> bytes;
  char buffer[1 << 16];
  for (;;) {
    // Reading up to the end of the pipe comes before waitpid: a child with more to send than the
    // pipe holds would otherwise block while the parent waits for its exit.
    const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  lock.lock();
  child_ = -1;
  const bool overtaken = latest_ != me;
  changed_.notify_all();
  lock.unlock();
  if (overtaken) return std::nullopt;
  // A child that answered has sent at least its tag byte, so empty bytes count as a failure too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || bytes.empty()) {
    throw tool::ToolError("the enhancement ended unexpectedly (" +
                          std::string(WIFSIGNALED(status)
                                          ? "signal " + std::to_string(WTERMSIG(status))
                                          : "status " + std::to_string(WEXITSTATUS(status))) +
                          ")");
  }
  if (bytes[0] == 'E') throw tool::ToolError(std::string(bytes.begin() + 1, bytes.end()));
  bytes.erase(bytes.begin());
  return bytes;
}

}  // namespace ulvane::studio
