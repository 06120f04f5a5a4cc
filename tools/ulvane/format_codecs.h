// The per-format readers and writers behind image_formats.h. Writers write to `path` directly;
// the caller provides a temporary name and renames it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "grey_image.h"
#include "image_formats.h"

namespace ulvane::tool {

GreyImage ReadRaw(const std::string& path, int width, int height);
GreyImage ReadPgm(const std::string& path);
GreyImage ReadPng(const std::string& path);
GreyImage ReadTiff(const std::string& path);
GreyImage ReadDicom(const std::string& path);

void WriteRaw(const std::string& path, const GreyImage& image);
void WritePgm(const std::string& path, const GreyImage& image);
void WritePng(const std::string& path, const GreyImage& image);
void WriteTiff(const std::string& path, const GreyImage& image);
void WritePng8(const std::string& path, const std::vector<std::uint8_t>& pixels, int width,
               int height);
void WriteDicom(const std::string& path, const GreyImage& image, const WriteOptions& options);

// "'path': reason", the shape of every read and write error message.
std::string FileError(const std::string& path, const std::string& reason);

}  // namespace ulvane::tool
