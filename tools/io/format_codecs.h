// The per-format readers and writers behind image_formats.h. Readers decode a whole file held
// in memory; `name` is the file's name for messages. Writers write to `path` directly; the
// caller provides a temporary name and renames it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "grey_image.h"
#include "image_formats.h"

namespace ulvane::tool {

using FileBytes = std::span<const std::uint8_t>;

GreyImage ReadRaw(FileBytes bytes, const std::string& name, const ReadOptions& options);
GreyImage ReadPgm(FileBytes bytes, const std::string& name, const ReadOptions& options);
GreyImage ReadPng(FileBytes bytes, const std::string& name, const ReadOptions& options);
GreyImage ReadTiff(FileBytes bytes, const std::string& name, const ReadOptions& options);
GreyImage ReadDicom(FileBytes bytes, const std::string& name, const ReadOptions& options);

// Readers check a declared width x height before they allocate anything for the samples:
// the reason to refuse it, if it is above the pixel limit; CheckPixelLimit throws it.
std::string PixelLimitFault(std::uint64_t width, std::uint64_t height, std::uint64_t maxPixels);
void CheckPixelLimit(const std::string& name, std::uint64_t width, std::uint64_t height,
                     std::uint64_t maxPixels);

void WriteRaw(const std::string& path, const GreyImage& image);
void WritePgm(const std::string& path, const GreyImage& image);
// `pieces`: the rows are deflated in that many pieces, on up to one thread per processor the
// process may use; 0: by the image's size (about 2 MB of rows each, at most 8), so that the
// file's bytes do not depend on the machine. Its samples never depend on the pieces.
void WritePng(const std::string& path, const GreyImage& image, int pieces = 0);
void WriteTiff(const std::string& path, const GreyImage& image);
void WritePng8(const std::string& path, const std::vector<std::uint8_t>& pixels, int width,
               int height);
void WriteDicom(const std::string& path, const GreyImage& image, const WriteOptions& options);

// "'path': reason", the shape of every read and write error message.
std::string FileError(const std::string& path, const std::string& reason);

}  // namespace ulvane::tool
