// The column histograms of a band: one exact three-level histogram per column of the region,
// moved down a row at a time (see the glossary in histogram_median.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters/histogram_median/bins.h"
#include "platform/memory.h"

namespace ulvane::histogram_median {

// Zero-filled 16-bit counts, in pages fresh from the system: they come cleared, and a page is
// cleared only when first touched. Large arrays start on a huge page and ask for huge pages:
// the column histograms are read a few cache lines at a time all over tens of megabytes, and
// with 4 KB pages nearly every such read would also miss the TLB.
class CountArray {
 public:
  bool Allocate(std::size_t count);
  std::uint16_t* Data() { return data_; }
  std::size_t Capacity() const { return capacity_; }

 private:
  platform::ZeroedPages storage_;
  std::uint16_t* data_ = nullptr;
  std::size_t capacity_ = 0;
};

// How a column's fine counts are stored. A column holds 2r + 1 samples: up to 255 every count
// fits a byte. Up to 511 a count can pass 255, but in any group of 32 fine bins at most one
// can at a time, as two such counts would make 512 samples; its byte then keeps the count
// modulo 256, and the group notes which bin carries the missing 256. Wider columns take 16 bits.
enum class FineStorage { kBytes, kBytesWithCarry, kWords };

inline FineStorage FineStorageFor(int radius) {
  const int side = 2 * radius + 1;
  return side <= 255   ? FineStorage::kBytes
         : side <= 511 ? FineStorage::kBytesWithCarry
                       : FineStorage::kWords;
}

// One three-level histogram per column of the region, zero-filled; the counts of a column are
// exact (never above 2r + 1). A group of the middle or fine level is stored for all columns
// side by side (group-major), so that moving along a row or catching a window group up over
// many columns reads consecutive memory: middle group c of column x at (c*W + x)*16, fine
// group m of column x at (m*W + x)*32. Coarse bins of column x at x*16. Fine counts in bytes
// halve the memory the row moves stream through.
class ColumnHistograms {
 public:
  // Zero-filled histograms for `width` columns; false when memory runs out.
  bool Allocate(int width, FineStorage storage);
  // Columns origin .. origin + width - 1 of the region (a strip of it, or all of it).
  void SetOrigin(int origin) { origin_ = origin; }
  // Takes a region no wider than the allocation in histograms that are all zero again (see
  // RunBandRows).
  bool Reuse(int width, FineStorage storage);
  // The memory a column takes (see ThreeLevelColumnHistogramBytes).
  static std::size_t BytesPerColumn(FineStorage storage);
  const std::uint16_t* Coarse(int x) { return coarse_.Data() + Col(x) * kCoarseBins; }
  const std::uint16_t* MiddleGroup(int c, int x) {
    return middle_.Data() + (static_cast<std::size_t>(c) * width_ + Col(x)) * kMiddlePerCoarse;
  }
  std::uint16_t MiddleCount(int m, int x) {
    return MiddleGroup(m / kMiddlePerCoarse, x)[m % kMiddlePerCoarse];
  }
  const std::uint16_t* FineGroup(int m, int x) {
    return fine_.Data() + (static_cast<std::size_t>(m) * width_ + Col(x)) * kFinePerMiddle;
  }
  const std::uint8_t* FineGroupNarrow(int m, int x) {
    return Fine8() + (static_cast<std::size_t>(m) * width_ + Col(x)) * kFinePerMiddle;
  }
  // kBytesWithCarry: 1 + the bin of fine group m of column x whose count is its byte + 256, or
  // 0; and the number of columns with such a bin in group m.
  unsigned CarriedBin(int m, int x) {
    return Carried8()[CarriedIndex(static_cast<unsigned>(m), x)];
  }
  bool AnyCarried(int m) const { return carryingColumns_[m] != 0; }

  template <FineStorage kStore>
  void Add(int x, unsigned key, int weight) {
    std::uint16_t& c = CoarseBin(x, key);
    std::uint16_t& m = MiddleBin(x, key);
    c = static_cast<std::uint16_t>(c + weight);
    m = static_cast<std::uint16_t>(m + weight);
    if constexpr (kStore == FineStorage::kWords) {
      std::uint16_t& f = FineBin(x, key);
      f = static_cast<std::uint16_t>(f + weight);
    } else {
      std::uint8_t& f = FineBinNarrow(x, key);
      if constexpr (kStore == FineStorage::kBytesWithCarry) {
        // Filling and emptying add whole rows, some with the weight of the edge: use the count.
        std::uint8_t& carried = Carried8()[CarriedIndex(key >> 5, x)];
        const unsigned bin = (key & 31) + 1;
        const bool wasOver = carried == bin;
        const int count = f + (wasOver ? 256 : 0) + weight;
        const bool over = count >= 256;
        if (over != wasOver) {
          carried = static_cast<std::uint8_t>(over ? bin : 0);
          carryingColumns_[key >> 5] += over ? 1 : -1;
        }
      }
      f = static_cast<std::uint8_t>(f + weight);
    }
  }
  // Replace for the columns begin .. end-1 of one row move: column x loses key leaving[x] and
  // gains key entering[x]. This runs for every sample of the image: the bins' offsets are taken
  // eight columns at a time in vector lanes, and the counts they name are touched one by one
  // through local pointers (the bytes stored may alias any member). kLeave or kEnter false:
  // only the other row moves (filling the columns, or emptying them), and its pointer alone is
  // read.
  template <FineStorage kStore, class Lanes, bool kLeave = true, bool kEnter = true>
  void ReplaceRow(const std::uint16_t* leaving, const std::uint16_t* entering, int begin, int end) {
    static_assert(kLeave || kEnter);
    std::uint16_t* const coarse = coarse_.Data();
    std::uint16_t* const middle = middle_.Data();
    auto* const fine = [&] {
      if constexpr (kStore == FineStorage::kWords) {
        return fine_.Data();
      } else {
        return Fine8();
      }
    }();
    const int origin = origin_;
    // Leaving first: the column never holds more than 2r + 1 samples, so never two counts
    // above 255 in one group.
    const auto leaveFine = [&](int x, auto& out) {
      if constexpr (kStore == FineStorage::kBytesWithCarry) {
        if (out == 0) Uncarry(x, Key(leaving[x]));  // a count leaving 0 was 256
      }
      --out;
    };
    const auto enterFine = [&](int x, auto& in) {
      ++in;
      if constexpr (kStore == FineStorage::kBytesWithCarry) {
        if (in == 0) Carry(x, Key(entering[x]));  // 255 + 1
      }
    };
    int x = begin;
    if (width_ <= 65535) {  // BinOffsets8 multiplies by the width in 16 bits
      // A key that stays changes nothing, nor does a coarse bin that stays, so neither needs a
      // test. The fine bins a column touches are scattered over megabytes: they are asked for
      // two blocks early. A column's fine group lies in one cache line.
      constexpr int kBlock = 8, kAhead = 2;
      struct Offsets {
        alignas(16) std::uint32_t middle[2][kBlock];
        alignas(16) std::uint32_t fine[2][kBlock];
        std::uint8_t coarse[2][kBlock];
      };
      Offsets ring[kAhead + 1];
      const int blocks = (end - begin) / kBlock;
      const auto width = static_cast<std::uint32_t>(width_);
      const auto prepare = [&](int block) {
        Offsets& o = ring[block % (kAhead + 1)];
        const int at = begin + block * kBlock;
        const auto* base = fine + static_cast<std::size_t>(at - origin) * kFinePerMiddle;
        if constexpr (kLeave) {
          Lanes::BinOffsets8(leaving + at, width, o.coarse[0], o.middle[0], o.fine[0]);
          for (int i = 0; i < kBlock; ++i) __builtin_prefetch(base + o.fine[0][i], 1);
        }
        if constexpr (kEnter) {
          Lanes::BinOffsets8(entering + at, width, o.coarse[1], o.middle[1], o.fine[1]);
          for (int i = 0; i < kBlock; ++i) __builtin_prefetch(base + o.fine[1][i], 1);
        }
      };
      for (int block = 0; block < std::min(blocks, kAhead); ++block) prepare(block);
      for (int block = 0; block < blocks; ++block) {
        if (block + kAhead < blocks) prepare(block + kAhead);
        const Offsets& o = ring[block % (kAhead + 1)];
        const int at = begin + block * kBlock;
        const auto col = static_cast<std::size_t>(at - origin);
        std::uint16_t* const c = coarse + col * kCoarseBins;
        std::uint16_t* const m = middle + col * kMiddlePerCoarse;
        auto* const f = fine + col * kFinePerMiddle;
        for (int i = 0; i < kBlock; ++i) {
          if constexpr (kLeave) {
            --c[o.coarse[0][i]];
            --m[o.middle[0][i]];
            leaveFine(at + i, f[o.fine[0][i]]);
          }
          if constexpr (kEnter) {
            ++c[o.coarse[1][i]];
            ++m[o.middle[1][i]];
            enterFine(at + i, f[o.fine[1][i]]);
          }
        }
      }
      x = begin + blocks * kBlock;
    }
    for (; x < end; ++x) {
      const auto col = static_cast<std::size_t>(x - origin);
      if constexpr (kLeave) {
        const unsigned a = Key(leaving[x]);
        --coarse[col * kCoarseBins + (a >> 9)];
        --middle[((a >> 9) * width_ + col) * kMiddlePerCoarse + ((a >> 5) & 15)];
        leaveFine(x, fine[((a >> 5) * width_ + col) * kFinePerMiddle + (a & 31)]);
      }
      if constexpr (kEnter) {
        const unsigned b = Key(entering[x]);
        ++coarse[col * kCoarseBins + (b >> 9)];
        ++middle[((b >> 9) * width_ + col) * kMiddlePerCoarse + ((b >> 5) & 15)];
        enterFine(x, fine[((b >> 5) * width_ + col) * kFinePerMiddle + (b & 31)]);
      }
    }
  }

 private:
  std::uint8_t* Fine8() { return reinterpret_cast<std::uint8_t*>(fine_.Data()); }
  std::uint8_t* Carried8() { return reinterpret_cast<std::uint8_t*>(carried_.Data()); }
  std::size_t CarriedIndex(unsigned m, int x) const { return m * width_ + Col(x); }
  // Rare (a count passing 255): out of line, so that the row moves keep their registers.
  [[gnu::noinline, gnu::cold]] void Carry(int x, unsigned key) {
    Carried8()[CarriedIndex(key >> 5, x)] = static_cast<std::uint8_t>((key & 31) + 1);
    ++carryingColumns_[key >> 5];
  }
  [[gnu::noinline, gnu::cold]] void Uncarry(int x, unsigned key) {
    Carried8()[CarriedIndex(key >> 5, x)] = 0;
    --carryingColumns_[key >> 5];
  }
  std::uint8_t& FineBinNarrow(int x, unsigned key) {
    return Fine8()[((key >> 5) * width_ + Col(x)) * kFinePerMiddle + (key & 31)];
  }
  std::uint16_t& CoarseBin(int x, unsigned key) {
    return coarse_.Data()[Col(x) * kCoarseBins + (key >> 9)];
  }
  std::uint16_t& MiddleBin(int x, unsigned key) {
    return middle_.Data()[((key >> 9) * width_ + Col(x)) * kMiddlePerCoarse + ((key >> 5) & 15)];
  }
  std::uint16_t& FineBin(int x, unsigned key) {
    return fine_.Data()[((key >> 5) * width_ + Col(x)) * kFinePerMiddle + (key & 31)];
  }

  // In 16-bit units.
  static std::size_t FineCounts(std::size_t width, FineStorage storage) {
    return storage == FineStorage::kWords ? width * kFineBins : width * kFineBins / 2;
  }
  static std::size_t CarriedCounts(std::size_t width, FineStorage storage) {
    return storage == FineStorage::kBytesWithCarry ? width * kMiddleBins / 2 : 1;
  }

  std::size_t Col(int x) const { return static_cast<std::size_t>(x - origin_); }

  std::size_t width_ = 0;
  int origin_ = 0;
  FineStorage storage_ = FineStorage::kBytes;
  CountArray coarse_, middle_, fine_, carried_;
  int carryingColumns_[kMiddleBins] = {};
};

}  // namespace ulvane::histogram_median
