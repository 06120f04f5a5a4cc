// Arbitrary bytes as the three settings files, then a full enhancement of a small image with
// them, through the exported interface. Input layout: byte 0 picks the mode, the rest is split
// at NUL bytes into "Ulvane.ini", "Dovrik.ini" and "SelectImageType.ini".
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ulvane/Ulvane.h"

namespace {

std::string g_root;

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/ulvane-fuzz-XXXXXX";
  g_root = ::mkdtemp(pattern);
  ::mkdir((g_root + "/config").c_str(), 0777);
  SetIniNLogPath((g_root + "/config").c_str(), g_root.c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const int kModes[] = {0, 1, 2, 3};
  const int mode = kModes[data[0] % 4];
  const char* names[] = {"Ulvane.ini", "Dovrik.ini", "SelectImageType.ini"};
  std::size_t start = 1;
  for (int part = 0; part < 3; ++part) {
    std::size_t end = start;
    while (end < size && data[end] != 0) ++end;
    WriteFile(g_root + "/config/" + names[part], data + std::min(start, size),
              end > start ? end - start : 0);
    start = end + 1;
  }
  const int width = 23, height = 17;
  std::vector<unsigned short> image(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < image.size(); ++i) {
    image[i] = static_cast<unsigned short>((i * 2654435761u >> 7) % 9000 + (i % width) * 100);
  }
  unsigned short* result = ImageEnhancement(image.data(), width, height, 0, mode);
  std::free(result);
  int level = 0, windowWidth = 0;
  AutoWindowing(image.data(), width, height, &level, &windowWidth, 16383, mode);
  return 0;
}
