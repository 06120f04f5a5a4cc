// The processing log's file: created if absent, never truncated, each write going to the end
// and straight to the system, writable by one process at a time while other processes may
// read it.
#pragma once

#include <cstddef>
#include <string>

namespace ulvane::platform {

class LogFile {
 public:
  LogFile() = default;
  ~LogFile() { Close(); }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // False when the file cannot be opened, or another process has it open for writing.
  bool Open(const std::string& path);
  bool IsOpen() const;
  // Writes the whole text with one call, so that lines of one file never interleave.
  void Write(const std::string& text);
  // Flushes to the disk and closes; nothing when it is not open.
  void Close();

 private:
#if defined(_WIN32)
  void* handle_ = nullptr;
#else
  int descriptor_ = -1;
#endif
};

}  // namespace ulvane::platform
