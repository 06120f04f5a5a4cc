// Reading and writing grey-scale 16-bit images: headerless .raw, PGM, PNG, TIFF and DICOM,
// chosen by the file name's extension (DICOM also by its "DICM" signature).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "grey_image.h"

namespace ulvane::tool {

enum class ImageFormat { kRaw, kPgm, kPng, kTiff, kDicom };

const char* FormatName(ImageFormat format);

// The format named by a path's extension, if any (".raw", ".pgm", ".png", ".tif", ".tiff",
// ".dcm", ".dicom", any case).
std::optional<ImageFormat> FormatFromExtension(const std::string& path);

// The format a name such as "png", "tif" or "dcm" (any case) stands for, as --format takes it.
std::optional<ImageFormat> FormatFromName(const std::string& name);

// The format of an existing file: by extension, else by the DICOM signature.
std::optional<ImageFormat> DetectFormat(const std::string& path);

// The same for a file held in memory: by the extension of `name`, else by the DICOM signature
// at the start of `bytes`.
std::optional<ImageFormat> DetectFormat(const std::string& name,
                                        std::span<const std::uint8_t> bytes);

// Far above the largest radiograph (about 10 million samples); a file that declares more is
// refused before anything is allocated for it.
inline constexpr std::uint64_t kDefaultMaxPixels = std::uint64_t{1} << 28;

struct ReadOptions {
  int width = 0;  // from --size; needed by headerless .raw input only
  int height = 0;
  std::uint64_t maxPixels = kDefaultMaxPixels;  // the most samples an image may declare
};

// Reads one image; a path of "-" reads standard input, whose format is recognised from its
// first bytes (DICOM, PNG, TIFF or PGM signature; else headerless .raw when a size is given).
// Throws ToolError with a one-line reason for a missing or unreadable file,
// an unknown format, an unsupported image (8-bit, colour, signed, several frames, a DICOM
// transfer syntax that GDCM cannot decode), a .raw file whose length does not match the size,
// or an image that declares more samples than `options.maxPixels` or than its data can hold.
// The samples come back as stored, reduced to their significant bits.
GreyImage ReadImage(const std::string& path, const ReadOptions& options);

// Reads one image from the bytes of a file held in memory, in `format`; `name` stands for the
// file in error messages. Refuses what ReadImage refuses, with the same messages.
GreyImage ReadImageBytes(std::span<const std::uint8_t> bytes, ImageFormat format,
                         const std::string& name, const ReadOptions& options);

struct WriteOptions {
  std::optional<int> windowLevel;  // proposed display window, written into DICOM output
  std::optional<int> windowWidth;
  std::string derivation;             // DICOM Derivation Description; empty: none
  bool derived = false;               // DICOM output gets a "DERIVED" image type
  std::optional<ImageFormat> format;  // for a path whose extension names none, such as "-"
};

// Writes the image in the format of the path's extension (else `options.format`), through a
// temporary file in the same folder that is renamed over the target only when it is complete.
// A path of "-" writes to standard output once the image is complete.
void WriteImage(const std::string& path, const GreyImage& image, const WriteOptions& options);

}  // namespace ulvane::tool
