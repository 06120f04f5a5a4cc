/*
 * Turns a path or standard input into a GreyImage and writes one back, choosing the codec for each
 * format. Reading loads all the bytes first, settles the format, and passes both to
 * ReadImageBytes, which calls the codec, fixes the depth and then limits the samples to it. Named
 * files are judged by extension before content, standard input by content alone. Writing goes to a
 * temporary path that is committed only after the codec has returned without an exception.
 * Failures travel as ToolError, with the file named in the message.
 */
#include "image_formats.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "atomic_output.h"
#include "format_codecs.h"

namespace ulvane::tool {

namespace {

// The result keeps its dot, "scan.TIF" giving ".tif", and is empty for a name without an
// extension.
std::string LowerExtension(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

// "DICM" after the 128-byte preamble.
bool HasDicomSignature(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 132 && std::memcmp(bytes.data() + 128, "DICM", 4) == 0;
}

bool StartsWith(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() &&
         std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// The format of data that come with no name, by their signatures.
std::optional<ImageFormat> FormatFromContent(std::span<const std::uint8_t> bytes) {
  using namespace std::string_view_literals;
  // Tested first because the DICOM preamble may hold anything, even the opening bytes of another
  // format.
  if (HasDicomSignature(bytes)) return ImageFormat::kDicom;
  if (StartsWith(bytes, "\x89PNG\r\n\x1a\n"sv)) return ImageFormat::kPng;
  // The two byte orders of TIFF. The sv literals keep the zero byte as part of the prefix; a plain
  // C string would end there.
  if (StartsWith(bytes, "II*\0"sv) || StartsWith(bytes, "MM\0*"sv)) return ImageFormat::kTiff;
  // Text "P2" data count as PGM too, so that ReadPgm can refuse them with its specific message
  // instead of "unknown image format".
  if ((StartsWith(bytes, "P5"sv) || StartsWith(bytes, "P2"sv)) && bytes.size() > 2 &&
      std::isspace(bytes[2])) {
    return ImageFormat::kPgm;
  }
  return std::nullopt;
}

constexpr const char* kStandardInputName = "standard input";

// Standard input, which may be a pipe, read whole. An image within the pixel limit never needs
// more than its samples and some room for a header, so reading stops there.
std::vector<std::uint8_t> ReadStandardInput(std::uint64_t maxPixels) {
  constexpr std::uint64_t kHeaderRoom = 64u << 20;
  // Two bytes per sample plus 64 MiB: a limit of 1,000,000 pixels allows 2,000,000 + 67,108,864 =
  // 69,108,864 bytes.
  const std::uint64_t most = 2 * maxPixels + kHeaderRoom;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> chunk(1 << 16);
  for (;;) {
    const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), stdin);
    // fread gives 0 both at the end and on an error; ferror after the loop tells them apart.
    if (got == 0) break;
    if (bytes.size() + got > most) {
      throw ToolError(FileError(kStandardInputName,
                                "holds more than " + std::to_string(most) +
                                    " bytes, more than any image within the pixel limit of " +
                                    std::to_string(maxPixels) + " needs"));
    }
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
  }
  if (std::ferror(stdin)) {
    throw ToolError(
        FileError(kStandardInputName, std::string("cannot read: ") + std::strerror(errno)));
  }
  return bytes;
}

GreyImage ReadStandardInputImage(const ReadOptions& options) {
  const std::vector<std::uint8_t> bytes = ReadStandardInput(options.maxPixels);
  std::optional<ImageFormat> format = FormatFromContent(bytes);
  // A given size makes the data raw only when no signature was recognised.
  if (!format && options.width > 0) format = ImageFormat::kRaw;
  if (!format) {
    throw ToolError(FileError(kStandardInputName,
                              "unknown image format (expected DICOM, PNG, TIFF or PGM data, or "
                              "--size for headerless .raw)"));
  }
  return ReadImageBytes(bytes, *format, kStandardInputName, options);
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  // Opened at the end so that tellg gives the length. An empty file yields an empty vector, which
  // is left to the format checks to refuse.
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) throw ToolError(FileError(path, std::string("cannot open: ") + std::strerror(errno)));
  const std::streamoff length = file.tellg();
  if (length < 0) throw ToolError(FileError(path, "cannot read"));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  file.seekg(0);
  if (!file.read(reinterpret_cast<char*>(bytes.data()), length)) {
    throw ToolError(FileError(path, "could not be read completely"));
  }
  return bytes;
}

// Samples above the significant bits cannot be told apart from garbage in unused high bits;
// they are limited to the largest value the depth holds.
void LimitToDepth(GreyImage& image) {
  // Clamps and does not mask: at 12 bits the top is 4095, so 5000 becomes 4095, not 904. Where the
  // depth was inferred from the largest sample, nothing changes.
  const auto top = static_cast<std::uint16_t>((1u << image.bits) - 1u);
  for (auto& sample : image.samples) sample = std::min(sample, top);
}

}  // namespace

const char* FormatName(ImageFormat format) {
  switch (format) {
    case ImageFormat::kRaw:
      return "RAW";
    case ImageFormat::kPgm:
      return "PGM";
    case ImageFormat::kPng:
      return "PNG";
    case ImageFormat::kTiff:
      return "TIFF";
    case ImageFormat::kDicom:
      return "DICOM";
  }
  return "?";
}

std::string FileError(const std::string& path, const std::string& reason) {
  return "'" + path + "': " + reason;
}

// An empty result means the size is within the limit. A zero width or height passes, so the
// readers above test for that themselves.
std::string PixelLimitFault(std::uint64_t width, std::uint64_t height, std::uint64_t maxPixels) {
  // Both factors come from 32-bit fields, so the product cannot overflow.
  if (width * height <= maxPixels) return {};
  return "declares " + std::to_string(width) + " x " + std::to_string(height) +
         " samples, more than the pixel limit of " + std::to_string(maxPixels);
}

void CheckPixelLimit(const std::string& name, std::uint64_t width, std::uint64_t height,
                     std::uint64_t maxPixels) {
  const std::string fault = PixelLimitFault(width, height, maxPixels);
  if (!fault.empty()) throw ToolError(FileError(name, fault));
}

std::optional<ImageFormat> FormatFromExtension(const std::string& path) {
  const std::string extension = LowerExtension(path);
  if (extension == ".raw") return ImageFormat::kRaw;
  if (extension == ".pgm") return ImageFormat::kPgm;
  if (extension == ".png") return ImageFormat::kPng;
  if (extension == ".tif" || extension == ".tiff") return ImageFormat::kTiff;
  if (extension == ".dcm" || extension == ".dicom") return ImageFormat::kDicom;
  return std::nullopt;
}

std::optional<ImageFormat> FormatFromName(const std::string& name) {
  // Accepts a bare name such as "tiff", which is looked up as "x.tiff". Without this test "a.png"
  // would become "x.a.png" and pass as PNG.
  if (name.empty() || name.find_first_of("./") != std::string::npos) return std::nullopt;
  return FormatFromExtension("x." + name);
}

std::optional<ImageFormat> DetectFormat(const std::string& path) {
  if (auto format = FormatFromExtension(path)) return format;
  // The 132 bytes are just enough for the DICOM signature test. A file that cannot be opened gives
  // a count of 0 and so no format.
  std::ifstream file(path, std::ios::binary);
  std::uint8_t header[132] = {};
  file.read(reinterpret_cast<char*>(header), sizeof header);
  return DetectFormat(
      path, std::span<const std::uint8_t>(
                header, static_cast<std::size_t>(std::max<std::streamsize>(0, file.gcount()))));
}

std::optional<ImageFormat> DetectFormat(const std::string& name,
                                        std::span<const std::uint8_t> bytes) {
  // The extension wins over the content, and DICOM is the one format found without a known
  // extension, as its files often have none.
  if (auto format = FormatFromExtension(name)) return format;
  if (HasDicomSignature(bytes)) return ImageFormat::kDicom;
  return std::nullopt;
}

GreyImage ReadImage(const std::string& path, const ReadOptions& options) {
  if (IsStandardStream(path)) return ReadStandardInputImage(options);
  namespace fs = std::filesystem;
  std::error_code error;
  // With the error_code argument a failed look-up does not throw a filesystem exception; it ends
  // in the ToolError below.
  const auto status = fs::status(path, error);
  if (!fs::exists(status)) throw ToolError(FileError(path, "no such file"));
  if (fs::is_directory(status)) throw ToolError(FileError(path, "is a folder, not an image"));
  const std::vector<std::uint8_t> bytes = ReadFileBytes(path);
  const auto format = DetectFormat(path, bytes);
  if (!format) {
    throw ToolError(FileError(path,
                              "unknown image format (expected .raw, .pgm, .png, .tif, "
                              ".tiff, .dcm or a DICOM file)"));
  }
  return ReadImageBytes(bytes, *format, path, options);
}

// The name serves for messages only; the format is taken as given. Both file and standard input
// images pass through here, so the depth rules below hold for each of them.
GreyImage ReadImageBytes(std::span<const std::uint8_t> bytes, ImageFormat format,
                         const std::string& name, const ReadOptions& options) {
  GreyImage image;
  switch (format) {
    case ImageFormat::kRaw:
      image = ReadRaw(bytes, name, options);
      break;
    case ImageFormat::kPgm:
      image = ReadPgm(bytes, name, options);
      break;
    case ImageFormat::kPng:
      image = ReadPng(bytes, name, options);
      break;
    case ImageFormat::kTiff:
      image = ReadTiff(bytes, name, options);
      break;
    case ImageFormat::kDicom:
      image = ReadDicom(bytes, name, options);
      break;
  }
  image.format = FormatName(format);
  // Has to come before LimitToDepth, which reads image.bits. A largest sample of 3000 gives 12
  // bits, and an all-black image gets the floor of 10.
  if (!image.bitsDeclared) image.bits = BitsToHold(image.Largest(), 10);
  // The DICOM reader has masked its samples to their stored bits already.
  if (format != ImageFormat::kDicom) LimitToDepth(image);
  return image;
}

void WriteImage(const std::string& path, const GreyImage& image, const WriteOptions& options) {
  // The extension of the path takes precedence; options.format serves for paths without a known
  // one, such as "-".
  auto format = FormatFromExtension(path);
  if (!format) format = options.format;
  if (!format) {
    throw ToolError(FileError(path,
                              "unknown output format (use .raw, .pgm, .png, .tif, .tiff "
                              "or .dcm)"),
                    kExitUsage);
  }
  AtomicOutput output(path);
  // The exit status of the failure is kept while its message is reworded. Exceptions of other
  // types pass through unchanged, and they skip Commit as well.
  try {
    switch (*format) {
      case ImageFormat::kRaw:
        WriteRaw(output.TempPath(), image);
        break;
      case ImageFormat::kPgm:
        WritePgm(output.TempPath(), image);
        break;
      case ImageFormat::kPng:
        WritePng(output.TempPath(), image);
        break;
      case ImageFormat::kTiff:
        WriteTiff(output.TempPath(), image);
        break;
      case ImageFormat::kDicom:
        WriteDicom(output.TempPath(), image, options);
        break;
    }
  } catch (const ToolError& failure) {
    // The writers speak of the temporary file; the user knows the target.
    throw ToolError("cannot write '" + path + "': " + failure.what(), failure.Status());
  }
  // Stands outside the try block, so an error thrown by the commit itself is not reworded.
  output.Commit();
}

}  // namespace ulvane::tool
