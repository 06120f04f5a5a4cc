// Arbitrary bytes as an image file for the command-line tool's readers. Byte 0 picks the
// format (by the file extension the reader sees); for headerless .raw, bytes 1 and 2 give the
// width and height the caller would pass with --size. A reader may refuse the file with a
// ToolError; anything else (a crash, a read outside a buffer, another exception) is a finding.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "image_formats.h"

namespace {
std::string g_stem;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/dev/shm/ulvane-image-fuzz-XXXXXX";
  const int fd = ::mkstemp(pattern);
  if (fd >= 0) ::close(fd);
  ::unlink(pattern);
  g_stem = pattern;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static const char* const kExtensions[] = {".raw", ".pgm", ".png", ".tif", ".dcm"};
  const std::string path = g_stem + kExtensions[data[0] % 5];
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(data + 3, 1, size - 3, file);
  std::fclose(file);
  ulvane::tool::ReadOptions options;
  options.width = data[1];
  options.height = data[2];
  try {
    const ulvane::tool::GreyImage image = ulvane::tool::ReadImage(path, options);
    (void)image;
  } catch (const ulvane::tool::ToolError&) {
    // a clear refusal is the expected answer to a bad file
  }
  ::unlink(path.c_str());
  return 0;
}
