/*
 * The constructor vets the target and creates an empty temporary file, closing it at once so that
 * a writer can reopen it through TempPath(). Commit() belongs after that writer has finished: it
 * either copies the bytes to standard output or renames the file into place. The destructor
 * unlinks whatever was not marked committed, so an exception in between leaves the old target as
 * it was.
 */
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

// umask can only be read by setting it, so the old mask is fetched by setting 0 and put back
// straight away.
mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Closes the descriptor on each way out of the copy loop, throws included; a negative value from a
// failed open is left alone.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Copies a finished file to standard output.
void CopyToStandardOutput(const std::string& path) {
  const Descriptor file{::open(path.c_str(), O_RDONLY)};
  if (file.fd < 0) throw ToolError("cannot write standard output: " + ErrnoText());
  std::vector<char> buffer(1 << 16);
  // Text still buffered in stdio has to go out first, because the loop below writes to the
  // descriptor directly and would overtake it.
  std::fflush(stdout);
  for (;;) {
    const ssize_t got = ::read(file.fd, buffer.data(), buffer.size());
    if (got == 0) return;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw ToolError("cannot write standard output: " + ErrnoText());
    // write may take less than it was given: of 65536 bytes read, a pipe may accept 4096, and the
    // next call then offers the remaining 61440.
    for (ssize_t written = 0; written < got;) {
      const ssize_t put =
          ::write(STDOUT_FILENO, buffer.data() + written, static_cast<std::size_t>(got - written));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) throw ToolError("cannot write standard output: " + ErrnoText());
      written += put;
    }
  }
}

}  // namespace

AtomicOutput::AtomicOutput(std::string target) : target_(std::move(target)) {
  namespace fs = std::filesystem;
  if (IsStandardStream(target_)) {
    std::error_code error;
    std::string pattern = (fs::temp_directory_path(error) / "ulvane-output.XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) throw ToolError("cannot write standard output: " + ErrnoText());
    ::close(fd);
    tempPath_ = name.data();
    return;
  }
  const fs::path targetPath(target_);
  // A target with a trailing slash, such as "out/", has an empty filename.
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
  // mkstemp replaces the X's in place, so it needs a writable, terminated buffer; "out/scan.png"
  // gives the pattern "out/.scan.png.XXXXXX".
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
  if (IsStandardStream(target_)) {
    CopyToStandardOutput(tempPath_);
    return;  // the destructor removes the temporary file
  }
  const int fd = ::open(tempPath_.c_str(), O_RDONLY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  if (::rename(tempPath_.c_str(), target_.c_str()) != 0) {
    throw ToolError("cannot write '" + target_ + "': " + ErrnoText());
  }
  // Set only once the rename has succeeded, when the temporary name is gone; after a failed rename
  // the destructor still removes it.
  committed_ = true;
}

}  // namespace ulvane::tool
