// Headerless little-endian 16-bit .raw and binary 16-bit PGM ("P5", big-endian samples).
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "format_codecs.h"

namespace ulvane::tool {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Throws a ToolError with only the system's reason; WriteImage puts the target path in front. An
// empty header, as WriteRaw passes, is fine: fwrite of 0 bytes returns 0, which equals the size
// compared with.
void WriteAll(const std::string& path, const std::string& header,
              const std::vector<unsigned char>& body) {
  FilePtr file(std::fopen(path.c_str(), "wb"));
  if (!file) throw ToolError(std::strerror(errno));
  if (std::fwrite(header.data(), 1, header.size(), file.get()) != header.size() ||
      std::fwrite(body.data(), 1, body.size(), file.get()) != body.size()) {
    throw ToolError(std::strerror(errno));
  }
  // Buffered bytes may reach the disk only at the close, so a full disk can show up first here.
  // The deleter drops the result of fclose, hence the explicit call; release() keeps the deleter
  // from closing the stream a second time.
  if (std::fclose(file.release()) != 0) throw ToolError(std::strerror(errno));
}

// The PGM header is whitespace-separated fields with '#' comments up to the end of a line.
class PgmHeader {
 public:
  explicit PgmHeader(FileBytes bytes) : bytes_(bytes) {}
  // Must succeed before the first Number(), since it moves the position past the signature. The
  // digit is stored unchecked so that ReadPgm can give text files an error of their own.
  bool Magic() {
    if (bytes_.size() < 2 || bytes_[0] != 'P') return false;
    magic_ = bytes_[1];
    position_ = 2;
    return true;
  }
  char MagicDigit() const { return magic_; }
  // Returns the next decimal field, or -1 when no digit is there or the value passes 2^30. After a
  // good read the position is on the first byte behind the digits, which DataStart relies on.
  long Number() {
    SkipSpaceAndComments();
    long value = -1;
    while (position_ < bytes_.size() && bytes_[position_] >= '0' && bytes_[position_] <= '9') {
      // The -1 start marks that no digit was seen, so a field of 0 stays distinct from a missing
      // one. For "25" the value goes -1, 2, 25.
      value = (value < 0 ? 0 : value) * 10 + (bytes_[position_++] - '0');
      if (value > 1L << 30) return -1;
    }
    return value;
  }
  // Exactly one whitespace character ends the header.
  std::size_t DataStart() const { return position_ + 1; }

 private:
  void SkipSpaceAndComments() {
    while (position_ < bytes_.size()) {
      const unsigned char c = bytes_[position_];
      if (c == '#') {
        while (position_ < bytes_.size() && bytes_[position_] != '\n') ++position_;
      } else if (std::isspace(c)) {
        ++position_;
      } else {
        break;
      }
    }
  }
  FileBytes bytes_;
  std::size_t position_ = 0;
  char magic_ = 0;
};

}  // namespace

GreyImage ReadRaw(FileBytes bytes, const std::string& name, const ReadOptions& options) {
  const int width = options.width, height = options.height;
  if (width <= 0 || height <= 0) {
    throw ToolError(FileError(name, "headerless .raw input needs --size WIDTHxHEIGHT"), kExitUsage);
  }
  CheckPixelLimit(name, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                  options.maxPixels);
  // A raw file states no size of its own, so its length must match exactly: 3x2 needs 2 * 3 * 2 =
  // 12 bytes. Starting from 2ull keeps the product out of int.
  const auto expected = 2ull * static_cast<unsigned long long>(width) * height;
  if (bytes.size() != expected) {
    throw ToolError(FileError(name, "holds " + std::to_string(bytes.size()) +
                                        " bytes, but --size " + std::to_string(width) + "x" +
                                        std::to_string(height) + " needs " +
                                        std::to_string(expected)));
  }
  GreyImage image;
  image.width = width;
  image.height = height;
  image.samples.resize(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < image.samples.size(); ++i) {
    // Low byte first: 0x34 0x12 gives 0x1234. The depth stays undeclared, so ReadImageBytes infers
    // it from the largest sample.
    image.samples[i] = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return image;
}

GreyImage ReadPgm(FileBytes bytes, const std::string& name, const ReadOptions& options) {
  PgmHeader header(bytes);
  if (!header.Magic() || (header.MagicDigit() != '5' && header.MagicDigit() != '2')) {
    throw ToolError(FileError(name, "not a PGM file (no 'P5' signature)"));
  }
  if (header.MagicDigit() == '2') {
    throw ToolError(FileError(name, "plain (text) PGM is not supported; use binary 'P5' PGM"));
  }
  // Each initialiser is complete before the next one starts, so the fields are taken in file
  // order. A missing or oversized field arrives as -1 and fails the next test.
  const long width = header.Number(), height = header.Number(), maxval = header.Number();
  if (width <= 0 || height <= 0 || maxval <= 0 || maxval > 65535) {
    throw ToolError(FileError(name, "PGM header is damaged"));
  }
  if (maxval < 256) {
    throw ToolError(FileError(name, "8-bit images are not supported (PGM maximum value " +
                                        std::to_string(maxval) + "); 16-bit samples are needed"));
  }
  CheckPixelLimit(name, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                  options.maxPixels);
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // The first comparison keeps the unsigned subtraction from wrapping when the header runs up to
  // the end of the file. Bytes after the last sample are ignored.
  if (bytes.size() < header.DataStart() || bytes.size() - header.DataStart() < 2 * count) {
    throw ToolError(FileError(name, "PGM data is shorter than its header says"));
  }
  GreyImage image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.samples.resize(count);
  const std::uint8_t* data = bytes.data() + header.DataStart();
  for (std::size_t i = 0; i < count; ++i) {
    image.samples[i] = static_cast<std::uint16_t>((data[2 * i] << 8) | data[2 * i + 1]);
  }
  // A maximum of 4095 gives 12 bits, 4096 gives 13, and 256 to 1023 give the floor of 10.
  image.bits = BitsToHold(static_cast<std::uint32_t>(maxval), 10);
  image.bitsDeclared = true;
  return image;
}

void WriteRaw(const std::string& path, const GreyImage& image) {
  std::vector<unsigned char> body(image.samples.size() * 2);
  for (std::size_t i = 0; i < image.samples.size(); ++i) {
    body[2 * i] = static_cast<unsigned char>(image.samples[i] & 0xFF);
    body[2 * i + 1] = static_cast<unsigned char>(image.samples[i] >> 8);
  }
  WriteAll(path, "", body);
}

void WritePgm(const std::string& path, const GreyImage& image) {
  // The maximum value states the significant bits, so that reading the file back gives them.
  const std::string header = "P5\n" + std::to_string(image.width) + " " +
                             std::to_string(image.height) + "\n" +
                             std::to_string((1u << image.bits) - 1u) + "\n";
  std::vector<unsigned char> body(image.samples.size() * 2);
  for (std::size_t i = 0; i < image.samples.size(); ++i) {
    // High byte first, the reverse of WriteRaw: 0x1234 is written as 0x12 0x34.
    body[2 * i] = static_cast<unsigned char>(image.samples[i] >> 8);
    body[2 * i + 1] = static_cast<unsigned char>(image.samples[i] & 0xFF);
  }
  WriteAll(path, header, body);
}

}  // namespace ulvane::tool
