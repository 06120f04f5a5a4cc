// The bins every part of the histogram median counts in (the glossary in histogram_median.cpp
// explains the words): a 13-bit key falls in coarse bin key >> 9, middle bin key >> 5 and fine
// bin key; a group is the bins of one level under one bin of the level above.
#pragma once

#include <algorithm>
#include <cstdint>

namespace ulvane::histogram_median {

constexpr int kCoarseBins = 16;
constexpr int kMiddleBins = 256;
constexpr int kFineBins = 8192;
constexpr int kMiddlePerCoarse = 16;
constexpr int kFinePerMiddle = 32;
constexpr unsigned kKeyMask = 0x1FFF;
// The row of a state never built: far from every real row.
constexpr int kUnbuilt = -0x40000000;

inline unsigned Key(std::uint16_t sample) { return sample & kKeyMask; }

// A window of more than 65535 samples (radius 128 and up) can push a count past 16 bits.
inline bool CountsMaySaturate(int radius) {
  const std::int64_t side = 2 * static_cast<std::int64_t>(radius) + 1;
  return side * side > 65535;
}

// Row n: lanes 0 .. n-1 all ones, the rest zero; selects the bins below bin n of a group of 16.
struct PrefixMasks {
  alignas(16) std::uint16_t lanes[17][16];
};
constexpr PrefixMasks MakePrefixMasks() {
  PrefixMasks masks{};
  for (int n = 0; n <= 16; ++n) {
    for (int i = 0; i < 16; ++i) masks.lanes[n][i] = i < n ? 0xFFFF : 0;
  }
  return masks;
}
inline constexpr PrefixMasks kPrefixMasks = MakePrefixMasks();

// Calls visit(index, multiplicity) for the runs of equal values of clamp(v, 0, size - 1),
// v = first .. last: the rows or columns of a window under edge replication.
template <class Visit>
void ForEachClampedRun(int first, int last, int size, Visit&& visit) {
  int v = first;
  while (v <= last) {
    const int index = std::clamp(v, 0, size - 1);
    int runEnd = v;
    if (index == size - 1) {
      runEnd = last;
    } else if (index == 0) {
      runEnd = std::min(last, 0);
    }
    visit(index, runEnd - v + 1);
    v = runEnd + 1;
  }
}

}  // namespace ulvane::histogram_median
