// The log lookup table from raw 16-bit intensity to the compressed log domain, and the log
// image.
#pragma once

#include <cstdint>

namespace ulvane {

inline constexpr int kLogLutSize = 65536;

// Fills the table (logarithmic: trunc(ln i / ln 4096 x 4096), or the identity when
// "Proc Log Scaled" is 0) and maps source into destination through it.
void BuildLogLut(std::uint16_t* table, const std::uint16_t* source, std::uint16_t* destination,
                 int width, int height, int mode);

// The table entry at an index clamped to 0..65535: levels re-expressed by the trend windowing
// need not lie inside the table.
inline std::uint16_t LogLutAt(const std::uint16_t* table, std::int64_t index) {
  if (index < 0) index = 0;
  if (index > kLogLutSize - 1) index = kLogLutSize - 1;
  return table[index];
}

}  // namespace ulvane
