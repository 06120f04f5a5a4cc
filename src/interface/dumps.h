// Diagnostic dumps: bare 16-bit ".raw" images in ImageSaveFolder and "Txt_" text tables,
// written to LogFolder and then copied to ImageSaveFolder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/format_attribute.h"

namespace ulvane {

// Writes 2 x width x height bytes (little-endian samples, rows without gaps). Returns 1 when
// the file was written, 0 otherwise: no pixels, a failed free-space query, not enough free
// space (a dump as large as the free space is refused), a file that cannot be created or
// fully written. Each failure but the first is logged at WARNING.
int SaveRawImage(const std::string& path, const void* pixels, int width, int height);

// SaveRawImage into ImageSaveFolder under a fixed name.
int SaveRawImageNamed(const std::string& name, const void* pixels, int width, int height);

// Appends narrow text at the end of the file; false when there is no file.
bool AppendText(std::FILE* file, const std::string& text);

// One text table: created (truncated) in LogFolder at construction, filled line by line, then
// closed and copied to ImageSaveFolder by Finish() (or the destructor). A table whose file
// cannot be created writes nothing, is not copied, and logs nothing, unless
// copyEvenIfNotCreated asks for the copy anyway.
class CTextTable {
 public:
  explicit CTextTable(const std::string& name, bool copyEvenIfNotCreated = false);
  ~CTextTable();
  CTextTable(const CTextTable&) = delete;
  CTextTable& operator=(const CTextTable&) = delete;

  bool IsOpen() const { return file_ != nullptr; }
  // Appends one formatted line (the format carries its own "\r\n").
  void Append(const char* format, ...) ULVANE_PRINTF_FORMAT(2, 3);
  void Finish();

 private:
  std::string name_;
  std::FILE* file_ = nullptr;
  bool copyEvenIfNotCreated_ = false;
  bool finished_ = false;
};

}  // namespace ulvane
