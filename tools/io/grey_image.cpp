/*
 * Converts photometric names to and from the enum, and finds the depth that a largest sample
 * needs.
 */
#include "grey_image.h"

#include <algorithm>
#include <cctype>

namespace ulvane::tool {

const char* PhotometricName(Photometric photometric) {
  return photometric == Photometric::kMonochrome1 ? "MONOCHROME1" : "MONOCHROME2";
}

std::optional<Photometric> ParsePhotometric(const std::string& name) {
  std::string lower = name;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "monochrome1") return Photometric::kMonochrome1;
  if (lower == "monochrome2") return Photometric::kMonochrome2;
  return std::nullopt;
}

std::uint16_t GreyImage::Largest() const {
  return samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
}

// For largest 5000 and floor 10, the limits 1023, 2047 and 4095 are too small and 8191 holds it,
// giving 13. Values above 65535 still give 16.
int BitsToHold(std::uint32_t largest, int floor) {
  int bits = floor;
  while (bits < 16 && largest > (1u << bits) - 1u) ++bits;
  return bits;
}

}  // namespace ulvane::tool
