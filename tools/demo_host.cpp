// A minimal host: makes a synthetic panoramic-like image, enhances it through the exported
// C functions exactly as an acquisition program would, and writes input and output as 16-bit
// PGM files.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "ulvane/Ulvane.h"

namespace {

// Returns false when the file cannot be opened or closed. Samples go out high byte first, as
// 16-bit PGM requires, whatever the byte order of the machine: 0x1234 is written as 0x12, 0x34.
bool WritePgm16(const std::string& path, const unsigned short* pixels, int width, int height) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  std::fprintf(file, "P5\n%d %d\n65535\n", width, height);
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 2);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned short v = pixels[static_cast<std::size_t>(y) * width + x];
      row[2 * x] = static_cast<unsigned char>(v >> 8);
      row[2 * x + 1] = static_cast<unsigned char>(v & 0xFF);
    }
    std::fwrite(row.data(), 1, row.size(), file);
  }
  // Closing flushes what is still buffered, so a late write error can first show here.
  return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string outFolder = argc > 1 ? argv[1] : "demo-output";
  ::mkdir(outFolder.c_str(), 0777);
  const int width = 1200, height = 640;
  std::vector<unsigned short> image(static_cast<std::size_t>(width) * height);
  // A fixed seed makes repeated runs of the same build produce the same image.
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0.0, 300.0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Bright unattenuated background, a darker jaw band, tooth-like bright columns.
      const double jaw = std::exp(-std::pow((y - height * 0.5) / (height * 0.28), 2.0));
      const double teeth = (std::sin(x * 0.09) > 0.3 && std::abs(y - height * 0.5) < height * 0.18) ? 1.0 : 0.0;
      // At mid-height the jaw term is 1, so the value before noise is 30000 between the columns
      // and 18000 inside one.
      double v = 60000.0 - 30000.0 * jaw - 12000.0 * teeth + noise(random);
      // The clamp must come before the cast, since converting an out-of-range double to an integer
      // type is undefined.
      image[static_cast<std::size_t>(y) * width + x] =
          static_cast<unsigned short>(std::fmin(65535.0, std::fmax(0.0, v)));
    }
  }
  WritePgm16(outFolder + "/input.pgm", image.data(), width, height);

  // A relative path: the demo expects to be started from the folder that holds config.
  SetIniNLogPath("config/panoramic", outFolder.c_str());
  SetRawImageFilePath("synthetic panoramic");
  // The returned buffer belongs to this function. It is still read by the windowing and the second
  // PGM, so it is freed only after both.
  unsigned short* enhanced = ImageEnhancement(image.data(), width, height, 0, 0);
  if (enhanced == nullptr) {
    std::fprintf(stderr, "enhancement failed; see the log\n");
    return 1;
  }
  int level = 0, windowWidth = 0;
  AutoWindowing(enhanced, width, height, &level, &windowWidth, 65535, 0);
  WritePgm16(outFolder + "/enhanced.pgm", enhanced, width, height);
  std::free(enhanced);
  char logName[4096];
  GetLogFileName(logName);
  std::printf("wrote %s/input.pgm and %s/enhanced.pgm (window level %d, width %d)\nlog: %s\n",
              outFolder.c_str(), outFolder.c_str(), level, windowWidth, logName);
  return 0;
}
