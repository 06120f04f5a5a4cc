#include "platform/log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace ulvane::platform {

bool LogFile::Open(const std::string& path) {
  if (descriptor_ >= 0) return false;
  // Lines go straight to the kernel (no user-space buffer), so a crash of the host keeps them;
  // an exclusive advisory lock stands for the "read shared, write not shared" open.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  descriptor_ = fd;
  return true;
}

bool LogFile::IsOpen() const { return descriptor_ >= 0; }

void LogFile::Write(const std::string& text) {
  if (descriptor_ < 0) return;
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(descriptor_, data, left);
    if (written <= 0) break;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

void LogFile::Close() {
  if (descriptor_ < 0) return;
  ::fsync(descriptor_);
  ::close(descriptor_);
  descriptor_ = -1;
}

}  // namespace ulvane::platform
