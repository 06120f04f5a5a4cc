#include "interface/dumps.h"

#include <fcntl.h>
#include <unistd.h>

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
  const std::int64_t size = static_cast<std::int64_t>(width) * height * 2;
  if (size < 0) return 0;
  const auto cut = path.rfind(platform::kSeparator);
  const std::string folder = cut == std::string::npos ? std::string(".") : path.substr(0, cut + 1);
  const auto freeBytes = platform::FreeBytesOfVolume(folder);
  if (!freeBytes) {
    LogPrint(LOG_WARNING, "      Unable to check a free space of the %s Driver", folder.c_str());
    return 0;
  }
  if (static_cast<std::uint64_t>(size) >= *freeBytes) {
    LogPrint(LOG_WARNING, "      No enough free space of Disk to save the image file");
    return 0;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    LogPrint(LOG_WARNING, "      Unable to create a raw image filename : %s", path.c_str());
    return 0;
  }
  const char* data = static_cast<const char*>(pixels);
  std::int64_t left = size;
  while (left > 0) {
    const ssize_t written = ::write(fd, data, static_cast<std::size_t>(left));
    if (written <= 0) break;
    data += written;
    left -= written;
  }
  ::close(fd);
  if (left > 0) {
    LogPrint(LOG_WARNING, "      Unable to write a raw image filename : %s", path.c_str());
    return 0;
  }
  return 1;
}

int SaveRawImageNamed(const std::string& name, const void* pixels, int width, int height) {
  return SaveRawImage(JoinPath(ImageSaveFolder(), name), pixels, width, height);
}

bool AppendText(std::FILE* file, const std::string& text) {
  if (file == nullptr) return false;
  std::fseek(file, 0, SEEK_END);
  std::fwrite(text.data(), 1, text.size(), file);
  return true;
}

CTextTable::CTextTable(const std::string& name, bool copyEvenIfNotCreated)
    : name_(name), copyEvenIfNotCreated_(copyEvenIfNotCreated) {
  file_ = std::fopen(JoinPath(LogFolder(), name_).c_str(), "wb");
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
