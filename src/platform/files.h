// File-system services: the Linux stand-ins for the Windows file, folder and volume calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ulvane::platform {

// The folder separator of this platform; folder texts end in it once set.
inline constexpr char kSeparator = '/';

// True when the path names an existing file or folder (stat succeeds).
bool PathExists(const std::string& path);
bool IsFolder(const std::string& path);

enum class CreateFolderResult { Created, AlreadyExists, ParentMissing, OtherFailure };
// Creates one folder level (mkdir); the parent must exist.
CreateFolderResult CreateOneFolder(const std::string& path);

struct FolderEntry {
  std::string name;  // without the folder
  bool isFolder = false;
};
// The entries of a folder, without "." and "..". An unreadable folder gives an empty list.
std::vector<FolderEntry> ListFolder(const std::string& folder);

bool DeleteFileAt(const std::string& path);
// Copies a file, replacing the destination. Returns false when either side fails.
bool CopyFileReplacing(const std::string& from, const std::string& to);

// Total free bytes of the volume that holds `path` (not only those available to this user),
// or nothing when the query fails. Tests may inject another answer.
std::optional<std::uint64_t> FreeBytesOfVolume(const std::string& path);
using FreeSpaceQuery = std::function<std::optional<std::uint64_t>(const std::string&)>;
// Replaces the free-space query (an empty function restores the real one).
void SetFreeSpaceQueryForTesting(FreeSpaceQuery query);

// The folder of the file that holds this library (libUlvane.so, or the executable when the
// code is linked statically), with a trailing separator.
std::string LibraryFolder();

// Reads a whole file; nothing when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const std::string& path);

}  // namespace ulvane::platform
