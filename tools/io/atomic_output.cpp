#include "atomic_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "grey_image.h"

namespace ulvane::tool {

namespace {

std::string ErrnoText() { return std::strerror(errno); }

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

AtomicOutput::AtomicOutput(std::string target) : target_(std::move(target)) {
  namespace fs = std::filesystem;
  const fs::path targetPath(target_);
  if (targetPath.filename().empty()) throw ToolError("'" + target_ + "' names no file", kExitUsage);
  if (fs::is_directory(targetPath)) throw ToolError("'" + target_ + "' is a folder", kExitUsage);
  fs::path folder = targetPath.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    throw ToolError("cannot write '" + target_ + "': folder '" + folder.string() +
                    "' does not exist");
  }
  // A hidden name in the same folder, so that the final rename never crosses file systems.
  std::string hidden = ".";
  hidden += targetPath.filename().string();
  hidden += ".XXXXXX";
  std::string pattern = (folder / hidden).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) throw ToolError("cannot write '" + target_ + "': " + ErrnoText());
  // mkstemp creates 0600; the result should get the permissions of any newly created file.
  ::fchmod(fd, 0666 & ~CurrentUmask());
  ::close(fd);
  tempPath_ = name.data();
}

AtomicOutput::~AtomicOutput() {
  if (!committed_ && !tempPath_.empty()) ::unlink(tempPath_.c_str());
}

void AtomicOutput::Commit() {
  const int fd = ::open(tempPath_.c_str(), O_RDONLY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  if (::rename(tempPath_.c_str(), target_.c_str()) != 0) {
    throw ToolError("cannot write '" + target_ + "': " + ErrnoText());
  }
  committed_ = true;
}

}  // namespace ulvane::tool
