// 16-bit grey-scale PNG through libpng. Samples of fewer significant bits are stored shifted
// up to the full 16 bits with an sBIT chunk, as PNG recommends, so that any viewer shows them
// at their real brightness and a reader that knows sBIT gets the original values back.
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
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

// libpng reports errors by longjmp; the message is kept here for the exception thrown after.
struct PngErrorText {
  char text[256] = {};
};

void OnPngError(png_structp png, png_const_charp message) {
  auto* error = static_cast<PngErrorText*>(png_get_error_ptr(png));
  std::snprintf(error->text, sizeof error->text, "%s", message);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// The file's bytes, handed to libpng piece by piece; running out is libpng's "Read Error".
struct MemorySource {
  FileBytes bytes;
  std::size_t position = 0;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<MemorySource*>(png_get_io_ptr(png));
  if (length > source->bytes.size() - source->position) png_error(png, "Read Error");
  std::memcpy(out, source->bytes.data() + source->position, length);
  source->position += length;
}

struct ReadState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<png_bytep> rows;  // here, not on the decoder's frame, which longjmp may skip
  ~ReadState() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

struct WriteState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<std::uint16_t> row;  // a row shifted up to 16 bits, here for the same reason
  ~WriteState() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// Deflate, which holds a PNG's rows, expands its input at most about 1032 times.
constexpr std::uint64_t kDeflateLargestRatio = 1032;

// Kept free of C++ objects with destructors between setjmp and any longjmp. Returns an empty
// text on success.
std::string DecodePng(MemorySource& source, GreyImage& image, ReadState& state, PngErrorText& error,
                      std::uint64_t maxPixels) {
  state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, OnPngError, OnPngWarning);
  if (state.png == nullptr) return "out of memory";
  state.info = png_create_info_struct(state.png);
  if (state.info == nullptr) return "out of memory";
  if (setjmp(png_jmpbuf(state.png))) return error.text;
  png_set_read_fn(state.png, &source, ReadFromMemory);
  png_read_info(state.png, state.info);
  const png_uint_32 width = png_get_image_width(state.png, state.info);
  const png_uint_32 height = png_get_image_height(state.png, state.info);
  const int depth = png_get_bit_depth(state.png, state.info);
  const int colour = png_get_color_type(state.png, state.info);
  if (colour != PNG_COLOR_TYPE_GRAY) {
    return colour == PNG_COLOR_TYPE_GRAY_ALPHA ? "grey with alpha is not supported"
                                               : "colour images are not supported";
  }
  if (depth != 16)
    return std::to_string(depth) + "-bit images are not supported; 16-bit samples are needed";
  if (std::string fault = PixelLimitFault(width, height, maxPixels); !fault.empty()) return fault;
  // Rows of 16-bit samples, each after its filter byte, can only come from so much deflate.
  if (std::uint64_t{height} * (1 + 2 * std::uint64_t{width}) >
      source.bytes.size() * kDeflateLargestRatio) {
    return "declares " + std::to_string(width) + " x " + std::to_string(height) +
           " samples, more than its " + std::to_string(source.bytes.size()) +
           " bytes of compressed data can hold";
  }
  png_color_8p significant = nullptr;
  if (png_get_sBIT(state.png, state.info, &significant) && significant != nullptr &&
      significant->gray >= 1 && significant->gray < 16) {
    image.bits = significant->gray;
    image.bitsDeclared = true;
  }
  png_set_swap(state.png);  // host order (little-endian) instead of PNG's big-endian
  png_set_interlace_handling(state.png);
  png_read_update_info(state.png, state.info);
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.samples.resize(static_cast<std::size_t>(width) * height);
  state.rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) {
    state.rows[y] =
        reinterpret_cast<png_bytep>(image.samples.data() + static_cast<std::size_t>(y) * width);
  }
  png_read_image(state.png, state.rows.data());
  png_read_end(state.png, nullptr);
  return {};
}

// `pixels` holds 8-bit or host-order 16-bit samples as `depth` says; 16-bit samples of fewer
// `bits` are written shifted up to 16 bits, row by row.
std::string EncodePng(std::FILE* file, const void* pixels, int depth, int width, int height,
                      int bits, WriteState& state, PngErrorText& error) {
  const int shift = depth == 16 ? 16 - bits : 0;
  if (shift > 0) state.row.resize(static_cast<std::size_t>(width));
  state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, OnPngError, OnPngWarning);
  if (state.png == nullptr) return "out of memory";
  state.info = png_create_info_struct(state.png);
  if (state.info == nullptr) return "out of memory";
  if (setjmp(png_jmpbuf(state.png))) return error.text;
  png_init_io(state.png, file);
  png_set_IHDR(state.png, state.info, static_cast<png_uint_32>(width),
               static_cast<png_uint_32>(height), depth, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (bits < depth) {
    png_color_8 significant{};
    significant.gray = static_cast<png_byte>(bits);
    png_set_sBIT(state.png, state.info, &significant);
  }
  png_set_compression_level(state.png, 6);
  // Run-length matching only: on 12- to 16-bit radiographs the default strategy spends seconds
  // on short matches (2.9 s against 0.4 s for the enhanced sample) for a file under 1 % smaller.
  png_set_compression_strategy(state.png, Z_RLE);
  // One filter, the difference to the row above: trying all five on every row, as libpng does
  // by default, takes 40 % of the writing for files 0.1 % smaller on enhanced radiographs.
  png_set_filter(state.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_write_info(state.png, state.info);
  if (depth == 16) png_set_swap(state.png);
  const auto rowBytes = static_cast<std::size_t>(width) * (depth / 8);
  for (int y = 0; y < height; ++y) {
    const auto* row = static_cast<png_const_bytep>(pixels) + y * rowBytes;
    if (shift > 0) {
      const auto* samples = reinterpret_cast<const std::uint16_t*>(row);
      for (int x = 0; x < width; ++x) {
        state.row[static_cast<std::size_t>(x)] = static_cast<std::uint16_t>(samples[x] << shift);
      }
      row = reinterpret_cast<png_const_bytep>(state.row.data());
    }
    png_write_row(state.png, row);
  }
  png_write_end(state.png, nullptr);
  return {};
}

}  // namespace

GreyImage ReadPng(FileBytes bytes, const std::string& name, const ReadOptions& options) {
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) {
    throw ToolError(FileError(name, "not a PNG file"));
  }
  GreyImage image;
  ReadState state;
  PngErrorText error;
  MemorySource source{bytes};
  const std::string failure = DecodePng(source, image, state, error, options.maxPixels);
  if (failure == "Read Error") throw ToolError(FileError(name, "PNG: file is truncated"));
  if (!failure.empty()) throw ToolError(FileError(name, "PNG: " + failure));
  if (image.bitsDeclared) {
    if (image.bits < 10) {
      throw ToolError(FileError(name, std::to_string(image.bits) +
                                          " significant bits (PNG sBIT) are not supported; "
                                          "10 to 16 are needed"));
    }
    const int shift = 16 - image.bits;
    for (auto& sample : image.samples) sample = static_cast<std::uint16_t>(sample >> shift);
  }
  return image;
}

void WritePng(const std::string& path, const GreyImage& image) {
  FilePtr file(std::fopen(path.c_str(), "wb"));
  if (!file) throw ToolError(std::strerror(errno));
  WriteState state;
  PngErrorText error;
  const std::string failure = EncodePng(file.get(), image.samples.data(), 16, image.width,
                                        image.height, image.bits, state, error);
  if (!failure.empty()) throw ToolError("PNG: " + failure);
  if (std::fclose(file.release()) != 0) throw ToolError(std::strerror(errno));
}

void WritePng8(const std::string& path, const std::vector<std::uint8_t>& pixels, int width,
               int height) {
  FilePtr file(std::fopen(path.c_str(), "wb"));
  if (!file) throw ToolError(std::strerror(errno));
  WriteState state;
  PngErrorText error;
  const std::string failure =
      EncodePng(file.get(), pixels.data(), 8, width, height, 8, state, error);
  if (!failure.empty()) throw ToolError("PNG: " + failure);
  if (std::fclose(file.release()) != 0) throw ToolError(std::strerror(errno));
}

}  // namespace ulvane::tool
