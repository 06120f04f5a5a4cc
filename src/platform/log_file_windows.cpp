#include "platform/log_file.h"

#include <windows.h>

#include "platform/text_windows.h"

namespace ulvane::platform {

bool LogFile::Open(const std::string& path) {
  if (handle_ != nullptr) return false;
  // Append-only access: a file of the same name (a second load within the same second) keeps
  // its lines and gets the new ones after them. Others may read, nobody else may write.
  const HANDLE file =
      ::CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  handle_ = file;
  return true;
}

bool LogFile::IsOpen() const { return handle_ != nullptr; }

void LogFile::Write(const std::string& text) {
  if (handle_ == nullptr) return;
  DWORD written = 0;
  ::WriteFile(static_cast<HANDLE>(handle_), text.data(), static_cast<DWORD>(text.size()), &written,
              nullptr);
}

void LogFile::Close() {
  if (handle_ == nullptr) return;
  ::FlushFileBuffers(static_cast<HANDLE>(handle_));
  ::CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

}  // namespace ulvane::platform
