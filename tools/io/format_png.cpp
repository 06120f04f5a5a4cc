// 16-bit grey-scale PNG through libpng. Samples of fewer significant bits are stored shifted
// up to the full 16 bits with an sBIT chunk, as PNG recommends, so that any viewer shows them
// at their real brightness and a reader that knows sBIT gets the original values back.
#include <png.h>
#include <sched.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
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
  ~WriteState() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// One piece of the image's zlib stream: a run of rows, each with the up filter (the difference
// to the row above, which for the first row of a piece is the previous piece's last), deflated
// on its own as raw deflate. Every piece but the last ends on a byte boundary (a sync flush),
// the last with the final block, so that the pieces joined make one stream.
struct DeflatedPiece {
  // Not zeroed: only the pages deflate writes are ever touched.
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t size = 0;
  uLong adler = 1;  // of the filtered rows, for the stream's checksum
  uLong length = 0;
  bool ok = false;
};

// Row `y` as PNG stores it: 8-bit samples as they are, 16-bit ones big-endian and shifted up.
void StoredRow(const void* pixels, int depth, int width, int shift, int y, unsigned char* out) {
  const auto count = static_cast<std::size_t>(width);
  if (depth == 8) {
    std::memcpy(out, static_cast<const unsigned char*>(pixels) + y * count, count);
    return;
  }
  const std::uint16_t* row = static_cast<const std::uint16_t*>(pixels) + y * count;
  for (std::size_t x = 0; x < count; ++x) {
    const auto value = static_cast<std::uint16_t>(row[x] << shift);
    out[2 * x] = static_cast<unsigned char>(value >> 8);
    out[2 * x + 1] = static_cast<unsigned char>(value & 0xFF);
  }
}

// Level 6 with run-length matching only: on 12- to 16-bit radiographs the default strategy
// spends seconds on short matches (2.9 s against 0.4 s for the enhanced sample) for a file under
// 1 % smaller. One filter for every row, the difference to the row above: libpng's default
// trial of all five on every row takes 40 % of the writing for files 0.1 % smaller.
constexpr int kDeflateLevel = 6;
constexpr unsigned char kUpFilter = 2;

// The zlib header of a 32 KB window at the default level, written before the first piece;
// the stream's checksum follows the last.
constexpr unsigned char kZlibHeader[2] = {0x78, 0x9C};
constexpr std::size_t kChecksumBytes = 4;

void DeflateRows(const void* pixels, int depth, int width, int shift, int first, int last,
                 bool final, DeflatedPiece& piece) {
  z_stream stream{};
  if (deflateInit2(&stream, kDeflateLevel, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK) return;
  const auto rowBytes = static_cast<std::size_t>(width) * (depth / 8);
  std::vector<unsigned char> above(rowBytes), row(rowBytes), filtered(1 + rowBytes);
  if (first > 0) StoredRow(pixels, depth, width, shift, first - 1, above.data());
  // Room for deflate's worst case, the flush's empty block, the header and the checksum.
  const std::size_t capacity =
      deflateBound(&stream, static_cast<uLong>(last - first) * filtered.size()) + 64;
  piece.bytes = std::make_unique_for_overwrite<unsigned char[]>(capacity);
  std::size_t written = 0;
  if (first == 0) {
    std::memcpy(piece.bytes.get(), kZlibHeader, sizeof kZlibHeader);
    written = sizeof kZlibHeader;
  }
  const std::size_t room = capacity - kChecksumBytes;
  // Deflates what is pending with `flush` until the call has finished.
  const auto run = [&](int flush) {
    for (;;) {
      stream.next_out = piece.bytes.get() + written;
      stream.avail_out = static_cast<uInt>(room - written);
      const int result = deflate(&stream, flush);
      written = room - stream.avail_out;
      if (result == Z_STREAM_ERROR) return false;
      if (flush == Z_FINISH ? result == Z_STREAM_END
                            : stream.avail_in == 0 && stream.avail_out != 0) {
        return true;
      }
      if (stream.avail_out == 0) return false;  // beyond deflate's own bound
    }
  };
  bool ok = true;
  for (int y = first; y < last && ok; ++y) {
    StoredRow(pixels, depth, width, shift, y, row.data());
    filtered[0] = kUpFilter;
    for (std::size_t i = 0; i < rowBytes; ++i) {
      filtered[1 + i] = static_cast<unsigned char>(row[i] - above[i]);
    }
    piece.adler = adler32(piece.adler, filtered.data(), static_cast<uInt>(filtered.size()));
    piece.length += filtered.size();
    stream.next_in = filtered.data();
    stream.avail_in = static_cast<uInt>(filtered.size());
    ok = run(Z_NO_FLUSH);
    std::swap(row, above);
  }
  ok = ok && run(final ? Z_FINISH : Z_SYNC_FLUSH);
  deflateEnd(&stream);
  piece.size = written;
  piece.ok = ok;
}

// The processors this process may run on.
int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

// Pieces of about this many bytes of filtered rows, at most kMostPieces: the file's bytes
// depend on the image alone, not on the processors that deflate it.
constexpr std::uint64_t kPieceBytes = std::uint64_t{2} << 20;
constexpr int kMostPieces = 8;

// The zlib stream of the filtered rows, deflated in `pieces` pieces (0: by the image's size)
// on up to one thread per usable processor; none when zlib fails. When no thread can be
// started, the caller deflates every piece.
std::vector<DeflatedPiece> DeflateImage(const void* pixels, int depth, int width, int height,
                                        int shift, int pieces) {
  const std::uint64_t bytes =
      static_cast<std::uint64_t>(height) * (1 + static_cast<std::uint64_t>(width) * (depth / 8));
  if (pieces <= 0) {
    pieces = static_cast<int>(std::min<std::uint64_t>(kMostPieces, bytes / kPieceBytes));
  }
  pieces = std::max(1, std::min(pieces, height));
  std::vector<DeflatedPiece> parts(static_cast<std::size_t>(pieces));
  std::atomic<int> next{0};
  const auto work = [&] {
    for (int piece; (piece = next.fetch_add(1)) < pieces;) {
      const auto first = static_cast<int>(static_cast<std::int64_t>(height) * piece / pieces);
      const auto last = static_cast<int>(static_cast<std::int64_t>(height) * (piece + 1) / pieces);
      // Nothing may escape a thread; a piece left without memory fails the stream.
      try {
        DeflateRows(pixels, depth, width, shift, first, last, piece == pieces - 1,
                    parts[static_cast<std::size_t>(piece)]);
      } catch (const std::bad_alloc&) {
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    const int threads = std::min({UsableProcessors(), pieces, kMostPieces});
    for (int t = 1; t < threads; ++t) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // the pieces left are taken by the threads there are
      }
    }
    work();
  }
  uLong adler = 1;
  for (const auto& part : parts) {
    if (!part.ok) return {};
    adler = adler32_combine(adler, part.adler, static_cast<z_off_t>(part.length));
  }
  DeflatedPiece& lastPart = parts.back();
  for (int bits = 24; bits >= 0; bits -= 8) {
    lastPart.bytes[lastPart.size++] = static_cast<unsigned char>((adler >> bits) & 0xFF);
  }
  return parts;
}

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

// `stream` is the zlib stream of the image's rows (DeflateImage), written as IDAT chunks after
// the header chunks that libpng writes.
std::string EncodePng(std::FILE* file, const std::vector<DeflatedPiece>& stream, int depth,
                      int width, int height, int bits, WriteState& state, PngErrorText& error) {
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
  png_write_info(state.png, state.info);
  static constexpr png_byte kIdat[5] = "IDAT";
  static constexpr png_byte kIend[5] = "IEND";
  constexpr std::size_t kChunkBytes = 1 << 20;
  for (const DeflatedPiece& piece : stream) {
    for (std::size_t at = 0; at < piece.size; at += kChunkBytes) {
      png_write_chunk(state.png, kIdat, piece.bytes.get() + at,
                      std::min(kChunkBytes, piece.size - at));
    }
  }
  png_write_chunk(state.png, kIend, nullptr, 0);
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

void WritePng(const std::string& path, const GreyImage& image, int pieces) {
  const std::vector<DeflatedPiece> stream =
      DeflateImage(image.samples.data(), 16, image.width, image.height, 16 - image.bits, pieces);
  if (stream.empty()) throw ToolError("PNG: out of memory");
  FilePtr file(std::fopen(path.c_str(), "wb"));
  if (!file) throw ToolError(std::strerror(errno));
  WriteState state;
  PngErrorText error;
  const std::string failure =
      EncodePng(file.get(), stream, 16, image.width, image.height, image.bits, state, error);
  if (!failure.empty()) throw ToolError("PNG: " + failure);
  if (std::fclose(file.release()) != 0) throw ToolError(std::strerror(errno));
}

void WritePng8(const std::string& path, const std::vector<std::uint8_t>& pixels, int width,
               int height) {
  const std::vector<DeflatedPiece> stream = DeflateImage(pixels.data(), 8, width, height, 0, 0);
  if (stream.empty()) throw ToolError("PNG: out of memory");
  FilePtr file(std::fopen(path.c_str(), "wb"));
  if (!file) throw ToolError(std::strerror(errno));
  WriteState state;
  PngErrorText error;
  const std::string failure = EncodePng(file.get(), stream, 8, width, height, 8, state, error);
  if (!failure.empty()) throw ToolError("PNG: " + failure);
  if (std::fclose(file.release()) != 0) throw ToolError(std::strerror(errno));
}

}  // namespace ulvane::tool
