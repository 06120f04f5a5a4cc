// The in-memory image: one grey-scale plane of unsigned 16-bit samples, with what its file
// said about depth and orientation, and (for DICOM) the attributes to carry over.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ulvane::tool {

// Exit statuses: 1 for an image that could not be read, processed or written, 2 for a
// command line that cannot be carried out as given.
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// A failure the tool reports as one line on standard error before it exits with `status`.
class ToolError : public std::runtime_error {
 public:
  explicit ToolError(const std::string& message, int status = kExitFailure)
      : std::runtime_error(message), status_(status) {}
  int Status() const { return status_; }

 private:
  int status_;
};

// The file name that stands for standard input (where read) or standard output (where written).
inline bool IsStandardStream(const std::string& path) { return path == "-"; }

// How a sample value relates to brightness, in DICOM's terms: MONOCHROME2 shows high values
// bright (bone bright in a radiograph), MONOCHROME1 shows them dark (raw exposure).
enum class Photometric { kMonochrome2, kMonochrome1 };

const char* PhotometricName(Photometric photometric);

// "monochrome1" or "monochrome2" in any case; nothing for any other text.
std::optional<Photometric> ParsePhotometric(const std::string& name);

// Opaque DICOM data set of the input, kept so that a DICOM output can carry its attributes.
struct DicomAttributes;

struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint16_t> samples;  // row-major, no gaps, already shifted to 0..2^bits-1

  int bits = 16;              // significant bits of the samples (10..16)
  bool bitsDeclared = false;  // the file stated them (else inferred from the largest sample)
  Photometric photometric = Photometric::kMonochrome2;
  bool photometricDeclared = false;  // DICOM or TIFF stated it

  std::string format;  // short name of the format it was read from ("PNG", "DICOM", ...)
  std::shared_ptr<const DicomAttributes> dicom;  // set only for DICOM input

  std::uint16_t Largest() const;
};

// Smallest depth from `floor` to 16 bits that holds `largest`.
int BitsToHold(std::uint32_t largest, int floor);

}  // namespace ulvane::tool
