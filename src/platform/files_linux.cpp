/*
 * Answers the file services mostly with direct POSIX calls; only copies and table files go through
 * streams. Failures come back as false, an empty list, nullopt or an enum value, and errno is
 * consulted only by CreateOneFolder. Nothing is remembered between calls, so a result such as
 * PathExists describes the moment of the call.
 */
#include "platform/files.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace ulvane::platform {

bool PathExists(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link whose target is gone counts as missing.
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

CreateFolderResult CreateOneFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return CreateFolderResult::Created;
  switch (errno) {
    case EEXIST:
      // EEXIST also comes back when a plain file has that name; IsFolder tells the two apart.
      return CreateFolderResult::AlreadyExists;
    case ENOENT:
      return CreateFolderResult::ParentMissing;
    default:
      return CreateFolderResult::OtherFailure;
  }
}

std::vector<FolderEntry> ListFolder(const std::string& folder) {
  std::vector<FolderEntry> entries;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return entries;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string full = folder;
    if (!full.empty() && full.back() != kSeparator) full += kSeparator;
    // IsFolder needs the full path, not the bare name, which would be looked up in the working
    // directory. A link to a folder counts as a folder.
    entries.push_back({name, IsFolder(full + name)});
  }
  ::closedir(dir);
  return entries;
}

bool DeleteFileAt(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool CopyFileReplacing(const std::string& from, const std::string& to) {
  struct stat source {
  }, target{};
  // Folders and devices are refused here, before opening the target could truncate it.
  if (::stat(from.c_str(), &source) != 0 || !S_ISREG(source.st_mode)) return false;
  // Copying a file onto itself would truncate it first: it already holds what it should.
  if (::stat(to.c_str(), &target) == 0 && source.st_dev == target.st_dev &&
      source.st_ino == target.st_ino) {
    return true;
  }
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << in.rdbuf();
  return static_cast<bool>(out);
}

WriteFileResult WriteNewFile(const std::string& path, const void* data, std::size_t bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return WriteFileResult::CannotCreate;
  const char* next = static_cast<const char*>(data);
  std::size_t left = bytes;
  while (left > 0) {
    const ssize_t written = ::write(fd, next, left);
    if (written <= 0) break;
    // write may take fewer bytes than asked, so the loop resumes after the part already taken.
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  ::close(fd);
  return left > 0 ? WriteFileResult::WriteFailed : WriteFileResult::Written;
}

std::FILE* CreateTableFile(const std::string& path) { return std::fopen(path.c_str(), "wb"); }

std::string VolumeRootOf(const std::string& path) {
  const auto cut = path.rfind(kSeparator);
  return cut == std::string::npos ? std::string(".") : path.substr(0, cut + 1);
}

std::optional<std::uint64_t> QueryVolumeFreeBytes(const std::string& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  // f_bfree counts units of f_frsize bytes: 1000 free units of 4096 give 4096000. Both are widened
  // before multiplying.
  return static_cast<std::uint64_t>(info.f_bfree) * static_cast<std::uint64_t>(info.f_frsize);
}

std::string LibraryFolder() {
  Dl_info info{};
  // Only the address matters: dladdr reports which loaded object contains it.
  static const int anchor = 0;
  std::string file;
  if (::dladdr(&anchor, &info) != 0 && info.dli_fname != nullptr) file = info.dli_fname;
  if (file.find(kSeparator) == std::string::npos) {
    // dladdr names the main program without a folder; ask the kernel instead.
    char buffer[4096];
    // readlink adds no terminator, so the text is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n > 0) file.assign(buffer, static_cast<std::size_t>(n));
  }
  const auto cut = file.rfind(kSeparator);
  return cut == std::string::npos ? std::string(1, kSeparator) : file.substr(0, cut + 1);
}

void SetLibraryModule(void*) {}

}  // namespace ulvane::platform
