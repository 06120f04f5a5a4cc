/*
 * Writes diagnostic images and text tables to disk and reports problems through the log or a
 * return value instead of exceptions of its own. An image goes out in one call, after its size has
 * been checked against the free space of the target volume. A table stays open between calls:
 * lines collect in a stream buffer, and finishing closes the file before copying it to the image
 * folder.
 */
#include "interface/dumps.h"

#include <bit>
#include <cstdarg>

#include "interface/folders.h"
#include "log/processing_log.h"
#include "platform/files.h"

namespace ulvane {

static_assert(std::endian::native == std::endian::little,
              "the .raw dumps are written as little-endian samples straight from memory");

int SaveRawImage(const std::string& path, const void* pixels, int width, int height) {
  if (pixels == nullptr) return 0;
  // Widening width first keeps the product in 64 bits: 50000 x 50000 x 2 is 5000000000, beyond a
  // 32-bit int. A negative size must be refused here, since the unsigned casts below would make it
  // huge.
  const std::int64_t size = static_cast<std::int64_t>(width) * height * 2;
  if (size < 0) return 0;
  const std::string root = platform::VolumeRootOf(path);
  const auto freeBytes = platform::FreeBytesOfVolume(root);
  if (!freeBytes) {
    LogPrint(LOG_WARNING, "      Unable to check a free space of the %s Driver", root.c_str());
    return 0;
  }
  if (static_cast<std::uint64_t>(size) >= *freeBytes) {
    LogPrint(LOG_WARNING, "      No enough free space of Disk to save the image file");
    return 0;
  }
  switch (platform::WriteNewFile(path, pixels, static_cast<std::size_t>(size))) {
    case platform::WriteFileResult::CannotCreate:
      LogPrint(LOG_WARNING, "      Unable to create a raw image filename : %s", path.c_str());
      return 0;
    case platform::WriteFileResult::WriteFailed:
      LogPrint(LOG_WARNING, "      Unable to write a raw image filename : %s", path.c_str());
      return 0;
    case platform::WriteFileResult::Written:
      break;
  }
  return 1;
}

int SaveRawImageNamed(const std::string& name, const void* pixels, int width, int height) {
  return SaveRawImage(JoinPath(ImageSaveFolder(), name), pixels, width, height);
}

bool AppendText(std::FILE* file, const std::string& text) {
  if (file == nullptr) return false;
  // Moves to the end first, so the text lands after existing content wherever the stream stood.
  // The caller keeps the file open.
  std::fseek(file, 0, SEEK_END);
  std::fwrite(text.data(), 1, text.size(), file);
  return true;
}

CTextTable::CTextTable(const std::string& name, bool copyEvenIfNotCreated)
    : name_(name), copyEvenIfNotCreated_(copyEvenIfNotCreated) {
  file_ = platform::CreateTableFile(JoinPath(LogFolder(), name_));
  // The 65536-byte buffer must be set before any other operation on the stream. Lines may stay in
  // memory until Finish() closes the file.
  if (file_ != nullptr) std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
}

CTextTable::~CTextTable() { Finish(); }

void CTextTable::Append(const char* format, ...) {
  if (file_ == nullptr) return;
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(file_, format, arguments);
  va_end(arguments);
}

void CTextTable::Finish() {
  // Makes an explicit Finish() followed by the destructor close and copy only once.
  if (finished_) return;
  finished_ = true;
  const bool created = file_ != nullptr;
  if (created) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (created || copyEvenIfNotCreated_) {
    platform::CopyFileReplacing(JoinPath(LogFolder(), name_), JoinPath(ImageSaveFolder(), name_));
  }
}

}  // namespace ulvane
