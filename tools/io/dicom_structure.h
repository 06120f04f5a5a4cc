// A bounded walk over a DICOM file's data elements, made before the file is handed to GDCM.
// GDCM allocates (and zeroes) whatever length an element declares before it reads the value,
// so a few damaged bytes can make it claim gigabytes; the walk refuses such files first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace ulvane::tool {

// The deepest nesting of sequences a file may hold.
inline constexpr int kMaxDicomNesting = 32;

// Largest size a deflated data set may inflate to.
inline constexpr std::size_t kMaxInflatedDicomBytes = std::size_t{256} << 20;

// Why the file's structure cannot be trusted, or nothing when it can. Walks the preamble, the
// file meta information and the data set in its transfer syntax (explicit or implicit VR, little
// or big endian, deflated), into sequences, items and encapsulated pixel data, and reports
//   - a file without file meta information (group 0002), or without a data set after it,
//   - a defined length that runs past the end of the file or of its enclosing item,
//   - an encapsulated pixel data fragment without a defined length, or anything other than
//     fragments inside encapsulated pixel data,
//   - an explicit VR element whose VR is not one (GDCM would re-read the whole data set by
//     guesswork), and data that ends inside an element header,
//   - sequences nested deeper than kMaxDicomNesting,
//   - a deflated data set that does not inflate, or inflates beyond kMaxInflatedDicomBytes.
std::optional<std::string> FindDicomStructureFault(std::span<const std::uint8_t> file);

}  // namespace ulvane::tool
