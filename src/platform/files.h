// File-system services: files, folders, volumes and the library's own location. One
// implementation per platform (files_linux.cpp, files_windows.cpp). Paths are narrow text: on
// Linux as the host gave them (UTF-8 in practice), on Windows in the process's ANSI code page,
// widened only at the system calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ulvane::platform {

// The folder separator of this platform; folder texts end in it once set. LogFolder starts at
// the system's folder for temporary files.
#if defined(_WIN32)
inline constexpr char kSeparator = '\\';
inline constexpr const char* kInitialLogFolder = "C:\\Windows\\Temp\\";
#else
inline constexpr char kSeparator = '/';
inline constexpr const char* kInitialLogFolder = "/tmp/";
#endif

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

enum class WriteFileResult { Written, CannotCreate, WriteFailed };
// Creates the file (or truncates it), not shared with other writers, and writes all bytes.
WriteFileResult WriteNewFile(const std::string& path, const void* data, std::size_t bytes);

// Creates (truncates) a text table for writing, shared with no one while it is open; null when
// it cannot be opened. The caller closes it with fclose.
std::FILE* CreateTableFile(const std::string& path);

// The part of a dump path whose volume the free-space check asks about: the folder of the file
// on Linux, the first three characters (drive root, e.g. "C:\") on Windows.
std::string VolumeRootOf(const std::string& path);

// Total free bytes of the volume that holds `path` (not only those available to this user),
// or nothing when the query fails. Tests may inject another answer.
std::optional<std::uint64_t> FreeBytesOfVolume(const std::string& path);
// The system's answer alone, without a test's replacement.
std::optional<std::uint64_t> QueryVolumeFreeBytes(const std::string& path);
using FreeSpaceQuery = std::function<std::optional<std::uint64_t>(const std::string&)>;
// Replaces the free-space query (an empty function restores the real one).
void SetFreeSpaceQueryForTesting(FreeSpaceQuery query);

// The folder of the file that holds this library (libUlvane.so or Ulvane.dll, or the
// executable when the code is linked statically), with a trailing separator.
std::string LibraryFolder();

// Records the library's own module handle (Windows: from the load notification); ignored on
// Linux, where the library finds itself by address.
void SetLibraryModule(void* module);

// Reads a whole file; nothing when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const std::string& path);

}  // namespace ulvane::platform
