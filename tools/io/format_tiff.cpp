// 16-bit grey-scale TIFF through libtiff. The significant bits travel in MaxSampleValue, the
// orientation in PhotometricInterpretation (min-is-black: MONOCHROME2, min-is-white:
// MONOCHROME1). Written with lossless Deflate compression.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "format_codecs.h"

namespace ulvane::tool {

namespace {

// libtiff's handlers are process-wide; the last error message is kept for the exception.
thread_local std::string lastTiffError;

// A later message replaces an earlier one, and Reason() picks up what is left after the failed
// call. vsnprintf cuts the text at 511 characters and still terminates it.
void OnTiffError(const char* module, const char* format, va_list arguments) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  lastTiffError = module != nullptr ? std::string(module) + ": " + text : std::string(text);
}

// Warnings are dropped, so an unusual tag neither prints to standard error nor disturbs the stored
// error text.
void OnTiffWarning(const char*, const char*, va_list) {}

// Runs at the start of each read and write. Clearing the text keeps a failure from being explained
// by an error left over from an earlier file on this thread.
void InstallHandlers() {
  TIFFSetErrorHandler(OnTiffError);
  TIFFSetWarningHandler(OnTiffWarning);
  lastTiffError.clear();
}

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

std::string Reason(const std::string& fallback) {
  return lastTiffError.empty() ? fallback : "TIFF: " + lastTiffError;
}

// libtiff reads the file's bytes through these client procedures; nothing is written or mapped.
struct MemoryFile {
  FileBytes bytes;
  toff_t position = 0;
};

// Copies at most what is left and advances the position, so the end of the data shows as a short
// count. With 10 bytes and position 8, a request for 5 returns 2.
tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (size < 0) return -1;
  // SeekProc may have moved past the end; without the test the unsigned subtraction would wrap to
  // a huge count.
  const toff_t left = file->position < file->bytes.size() ? file->bytes.size() - file->position : 0;
  const auto count = static_cast<std::size_t>(std::min<toff_t>(left, static_cast<toff_t>(size)));
  // An empty file has no data pointer, and memcpy must not be given one even for 0 bytes.
  if (count == 0) return 0;
  std::memcpy(buffer, file->bytes.data() + file->position, count);
  file->position += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }

// Any whence other than SEEK_CUR and SEEK_END counts from the start. From position 100, a relative
// offset of -20 arrives as 2^64 - 20 and the sum is 80.
toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  toff_t base = 0;
  if (whence == SEEK_CUR) base = file->position;
  if (whence == SEEK_END) base = file->bytes.size();
  // libtiff passes negative relative offsets as large unsigned values; the sum wraps back.
  file->position = base + offset;
  return file->position;
}

int CloseProc(thandle_t) { return 0; }

toff_t SizeProc(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }

// Returning 0 tells libtiff that no mapping is available, so it goes through ReadProc.
int MapProc(thandle_t, void**, toff_t*) { return 0; }

void UnmapProc(thandle_t, void*, toff_t) {}

// The most a codec expands its input: PackBits repeats one byte 128 times for two, no LZW code
// of 9 to 12 bits stands for more than 4096 bytes, deflate expands about 1032 times. Codecs
// without such a bound here (zstd, LZMA, LERC) are held by the pixel limit alone.
std::uint64_t LargestRatio(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
      return 1;
    case COMPRESSION_PACKBITS:
      return 64;
    case COMPRESSION_LZW:
      return 4096;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return 1032;
    default:
      // 0 stands for "no known bound" and makes MissingDataFault skip its test.
      return 0;
  }
}

// The reason to refuse a file whose strips or tiles cannot hold the samples it declares,
// found from their byte counts before anything is decoded.
std::string MissingDataFault(TIFF* tiff, FileBytes bytes, uint32_t width, uint32_t height) {
  // Compares the bytes needed with the most that the stored bytes could decode to, so a pass does
  // not prove the data sound. A 1000 x 1000 image needs 2,000,000 bytes: 1,000 bytes of deflate
  // data give at most 1,032,000 and are refused, while 2,000 bytes could give 2,064,000 and pass.
  // An empty result means no objection.
  const std::uint64_t needed = 2 * std::uint64_t{width} * height;
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  const std::uint64_t ratio = LargestRatio(compression);
  if (ratio == 0) return {};
  const bool tiled = TIFFIsTiled(tiff) != 0;
  const uint64_t* offsets = nullptr;
  const uint64_t* counts = nullptr;
  if (!TIFFGetField(tiff, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) ||
      !TIFFGetField(tiff, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) ||
      offsets == nullptr || counts == nullptr) {
    return "TIFF: the image has no strip or tile locations";
  }
  // Only what lies inside the file counts.
  std::uint64_t held = 0;
  const uint32_t chunks = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  for (uint32_t i = 0; i < chunks; ++i) {
    // A chunk that runs over the end counts only up to it: in a 1000-byte file, offset 900 with
    // count 300 adds 100. The test also keeps the subtraction from wrapping.
    if (offsets[i] < bytes.size())
      held += std::min<std::uint64_t>(counts[i], bytes.size() - offsets[i]);
  }
  if (held * ratio >= needed) return {};
  return "TIFF: declares " + std::to_string(width) + " x " + std::to_string(height) +
         " samples, but its strips or tiles hold " + std::to_string(held) + " bytes";
}

}  // namespace

// Opens the bytes, checks the tags, then the pixel limit and the stored byte counts, and only
// after that allocates the samples and decodes. Keep this order, or a tiny file with a huge
// declared size would cost its full memory first.
GreyImage ReadTiff(FileBytes bytes, const std::string& name, const ReadOptions& options) {
  InstallHandlers();
  // Declared before the TiffPtr and so destroyed after it; libtiff holds its address as the handle
  // until TIFFClose.
  MemoryFile file{bytes};
  TiffPtr tiff(TIFFClientOpen(name.c_str(), "rm", &file, ReadProc, WriteProc, SeekProc, CloseProc,
                              SizeProc, MapProc, UnmapProc));
  if (!tiff) throw ToolError(FileError(name, Reason("not a TIFF file")));
  uint32_t width = 0, height = 0;
  // TIFFGetField leaves its target alone when the tag is absent, so a missing width or height
  // stays 0 and is refused below. The defaulted calls fill in the standard's value instead, such
  // as 1 bit per sample.
  uint16_t samplesPerPixel = 1, bitsPerSample = 1, sampleFormat = SAMPLEFORMAT_UINT,
           photometric = 0;
  TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLEFORMAT, &sampleFormat);
  if (!TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric))
    photometric = PHOTOMETRIC_MINISBLACK;
  if (samplesPerPixel != 1 ||
      (photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_MINISWHITE)) {
    throw ToolError(FileError(name, "colour images are not supported"));
  }
  if (bitsPerSample != 16) {
    throw ToolError(
        FileError(name, std::to_string(bitsPerSample) +
                            "-bit images are not supported; 16-bit samples are needed"));
  }
  if (sampleFormat != SAMPLEFORMAT_UINT) {
    throw ToolError(FileError(name, "signed or floating-point samples are not supported"));
  }
  if (width == 0 || height == 0) throw ToolError(FileError(name, "image size is not usable"));
  CheckPixelLimit(name, width, height, options.maxPixels);
  const std::string missing = MissingDataFault(tiff.get(), bytes, width, height);
  if (!missing.empty()) throw ToolError(FileError(name, missing));
  GreyImage image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.samples.resize(static_cast<std::size_t>(width) * height);
  // Only the orientation is recorded; the sample values are not inverted.
  image.photometric =
      photometric == PHOTOMETRIC_MINISWHITE ? Photometric::kMonochrome1 : Photometric::kMonochrome2;
  image.photometricDeclared = true;
  if (TIFFIsTiled(tiff.get())) {
    uint32_t tileWidth = 0, tileHeight = 0;
    TIFFGetField(tiff.get(), TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff.get(), TIFFTAG_TILELENGTH, &tileHeight);
    std::vector<std::uint16_t> tile(TIFFTileSize(tiff.get()) / 2);
    for (uint32_t y0 = 0; y0 < height; y0 += tileHeight) {
      for (uint32_t x0 = 0; x0 < width; x0 += tileWidth) {
        if (TIFFReadTile(tiff.get(), tile.data(), x0, y0, 0, 0) < 0) {
          throw ToolError(FileError(name, Reason("damaged tile")));
        }
        // Tiles at the right and bottom edges are stored at full size with padding, so the copy
        // stops at the image border: width 100 with tiles of 64 takes 36 columns from the second
        // tile. The source row still steps by the full tileWidth.
        for (uint32_t y = y0; y < std::min(height, y0 + tileHeight); ++y) {
          for (uint32_t x = x0; x < std::min(width, x0 + tileWidth); ++x) {
            image.samples[static_cast<std::size_t>(y) * width + x] =
                tile[static_cast<std::size_t>(y - y0) * tileWidth + (x - x0)];
          }
        }
      }
    }
  } else {
    // Rows are read from the top down, because compressed strips generally decode only in
    // sequence. A row fills exactly width samples in place, since the checks above leave one
    // 16-bit sample per pixel.
    for (uint32_t y = 0; y < height; ++y) {
      if (TIFFReadScanline(tiff.get(), image.samples.data() + static_cast<std::size_t>(y) * width,
                           y) < 0) {
        throw ToolError(FileError(name, Reason("damaged strip")));
      }
    }
  }
  uint16_t maxSample = 0;
  // Values up to 255 are not taken as a depth; bitsDeclared then stays false and ReadImageBytes
  // infers the depth from the samples.
  if (TIFFGetField(tiff.get(), TIFFTAG_MAXSAMPLEVALUE, &maxSample) && maxSample > 255) {
    image.bits = BitsToHold(maxSample, 10);
    image.bitsDeclared = true;
  }
  return image;
}

void WriteTiff(const std::string& path, const GreyImage& image) {
  InstallHandlers();
  TiffPtr tiff(TIFFOpen(path.c_str(), "w"));
  if (!tiff) throw ToolError(Reason("cannot create the file"));
  TIFF* t = tiff.get();
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
               image.photometric == Photometric::kMonochrome1 ? PHOTOMETRIC_MINISWHITE
                                                              : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  // Must follow the compression tag, because libtiff knows the predictor tag only once a codec
  // that supports it is chosen.
  TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  // Needs the width, sample count and bit depth set above, since the default strip height is
  // worked out from the row size.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  // A depth of 12 bits is stored as 4095, from which ReadTiff gets 12 again.
  TIFFSetField(t, TIFFTAG_MAXSAMPLEVALUE, static_cast<uint16_t>((1u << image.bits) - 1u));
  TIFFSetField(t, TIFFTAG_SOFTWARE, "ulvane");
  std::vector<std::uint16_t> row(static_cast<std::size_t>(image.width));
  for (int y = 0; y < image.height; ++y) {
    // libtiff may modify the row buffer (predictor), so each row is copied first.
    std::copy_n(image.samples.begin() + static_cast<std::ptrdiff_t>(y) * image.width, image.width,
                row.begin());
    if (TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0) < 0) {
      throw ToolError(Reason("write failed"));
    }
  }
  // TIFFClose returns no result, so pending data and the directory are written here, where a
  // failure can still be reported.
  if (!TIFFFlush(t)) throw ToolError(Reason("write failed"));
}

}  // namespace ulvane::tool
