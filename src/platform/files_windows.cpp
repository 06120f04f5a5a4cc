/*
 * Answers the file services through the wide Win32 calls, converting with Wide on the way in and
 * Narrow on the way out. PathExists and IsFolder both rest on Attributes, which reports an empty
 * path as missing without asking the system. CopyFileReplacing and WriteNewFile hold their file
 * handles in Handle, so early returns close them too. The one piece of shared state is the module
 * handle that SetLibraryModule stores and LibraryFolder reads.
 */
#include "platform/files.h"

#include <share.h>
#include <windows.h>

#include <atomic>

#include "platform/text_windows.h"

namespace ulvane::platform {
namespace {

// Null until SetLibraryModule runs; atomic so that a store and a load on different threads do not
// race.
std::atomic<HMODULE> g_libraryModule{nullptr};

DWORD Attributes(const std::string& path) {
  if (path.empty()) return INVALID_FILE_ATTRIBUTES;
  return ::GetFileAttributesW(Wide(path).c_str());
}

// Closes a Win32 handle when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE h) : handle_(h) {}
  ~Handle() {
    if (Valid()) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // CreateFileW reports failure as INVALID_HANDLE_VALUE while other Win32 calls return null;
  // neither may reach CloseHandle.
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Volume serial number and file index of an existing file, to recognise one file under two names.
bool FileIdentity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION* info) {
  // Access 0 asks for metadata only, and sharing everything lets the open succeed while others
  // read or write the file. A target that does not exist yet fails here, and the caller goes on to
  // the ordinary copy.
  Handle file(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.Valid() && ::GetFileInformationByHandle(file.Get(), info) != 0;
}

}  // namespace

bool PathExists(const std::string& path) { return Attributes(path) != INVALID_FILE_ATTRIBUTES; }

bool IsFolder(const std::string& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

CreateFolderResult CreateOneFolder(const std::string& path) {
  if (::CreateDirectoryW(Wide(path).c_str(), nullptr) != 0) return CreateFolderResult::Created;
  switch (::GetLastError()) {
    case ERROR_ALREADY_EXISTS:
      return CreateFolderResult::AlreadyExists;
    case ERROR_PATH_NOT_FOUND:
      return CreateFolderResult::ParentMissing;
    default:
      return CreateFolderResult::OtherFailure;
  }
}

std::vector<FolderEntry> ListFolder(const std::string& folder) {
  std::vector<FolderEntry> entries;
  std::string pattern = folder;
  if (!pattern.empty() && pattern.back() != kSeparator) pattern += kSeparator;
  pattern += "*.*";
  WIN32_FIND_DATAW found{};
  // The pattern *.* also matches names without a dot. A search handle must be closed with
  // FindClose, not CloseHandle, so Handle cannot own it.
  const HANDLE search = ::FindFirstFileW(Wide(pattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return entries;
  do {
    const std::wstring name = found.cFileName;
    // FindFirstFileW has already delivered one entry, hence the do loop; continue jumps to its
    // condition, so the search still advances.
    if (name == L"." || name == L"..") continue;
    entries.push_back({Narrow(name), (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (::FindNextFileW(search, &found) != 0);
  ::FindClose(search);
  return entries;
}

bool DeleteFileAt(const std::string& path) { return ::DeleteFileW(Wide(path).c_str()) != 0; }

bool CopyFileReplacing(const std::string& from, const std::string& to) {
  const std::wstring source = Wide(from);
  const std::wstring target = Wide(to);
  // A file copied onto itself already holds what it should.
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  if (FileIdentity(source, &a) && FileIdentity(target, &b) &&
      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
      a.nFileIndexLow == b.nFileIndexLow) {
    return true;
  }
  return ::CopyFileW(source.c_str(), target.c_str(), FALSE) != 0;
}

WriteFileResult WriteNewFile(const std::string& path, const void* data, std::size_t bytes) {
  Handle file(::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return WriteFileResult::CannotCreate;
  const char* next = static_cast<const char*>(data);
  std::size_t left = bytes;
  while (left > 0) {
    // WriteFile takes a 32-bit count, so large data goes out in pieces of at most 1 GiB: 2.5 GiB
    // becomes 1, 1 and 0.5. With 0 bytes the loop is skipped and an empty file counts as Written.
    const DWORD chunk = left > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(left);
    DWORD written = 0;
    if (::WriteFile(file.Get(), next, chunk, &written, nullptr) == 0 || written == 0) break;
    next += written;
    left -= written;
  }
  return left > 0 ? WriteFileResult::WriteFailed : WriteFileResult::Written;
}

std::FILE* CreateTableFile(const std::string& path) {
  return ::_wfsopen(Wide(path).c_str(), L"wb", _SH_DENYRW);
}

// "C:\scans\a.raw" gives the drive root; a path shorter than three characters comes back whole.
std::string VolumeRootOf(const std::string& path) { return path.substr(0, 3); }

std::optional<std::uint64_t> QueryVolumeFreeBytes(const std::string& path) {
  ULARGE_INTEGER available{}, total{}, totalFree{};
  if (::GetDiskFreeSpaceExW(Wide(path).c_str(), &available, &total, &totalFree) == 0)
    return std::nullopt;
  return static_cast<std::uint64_t>(totalFree.QuadPart);
}

void SetLibraryModule(void* module) { g_libraryModule.store(static_cast<HMODULE>(module)); }

std::string LibraryFolder() {
  // A handle found by address below stays local, so later calls look it up again. The lookup
  // leaves the module's reference count unchanged, so there is nothing to release.
  HMODULE module = g_libraryModule.load();
  if (module == nullptr) {
    // Linked statically (no load notification): the module that holds this code.
    static const int anchor = 0;
    ::GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&anchor), &module);
  }
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD n = ::GetModuleFileNameW(module, buffer, MAX_PATH);
  // A failed query gives n = 0 and thus an empty name, which ends as a lone separator below.
  const std::string file = Narrow(std::wstring(buffer, n));
  const auto cut = file.rfind(kSeparator);
  return cut == std::string::npos ? std::string(1, kSeparator) : file.substr(0, cut + 1);
}

}  // namespace ulvane::platform
