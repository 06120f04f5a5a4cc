#include "filters/histogram_median/plain.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "filters/histogram_median/bins.h"
#include "filters/histogram_median/lanes_avx2.h"

namespace ulvane::histogram_median {
namespace {

template <class Lanes, FineStorage kStore>
class PlainBand : BandContext {
 public:
  PlainBand(const RegionJob& job, BandState& state) : BandContext(job, state) {}

  void RowPass(int y) {
    StartRow(job_.xBegin);
    const std::size_t offset = static_cast<std::size_t>(y) * static_cast<std::size_t>(job_.width);
    std::uint16_t* out1 = job_.output1 + offset;
    std::uint16_t* out2 = job_.output2 == nullptr ? nullptr : job_.output2 + offset;
    for (int x = job_.xBegin; x < job_.xEnd; ++x) {
      if (job_.kind == kMedianKindMedian) {
        out1[x] = static_cast<std::uint16_t>(Median());
      } else {
        out1[x] = static_cast<std::uint16_t>(Extreme<true>());
        if (out2 != nullptr) out2[x] = static_cast<std::uint16_t>(Extreme<false>());
      }
      if (x + 1 < job_.xEnd) Slide(x);
    }
  }

 private:
  // The window at column x: bin by bin, min(65535, the sum of its columns' counts with their
  // multiplicities under edge replication). Columns without samples in a group add nothing.
  void StartRow(int x) {
    std::memset(&window_, 0, sizeof(window_));
    const int r = job_.radius;
    ForEachClampedRun(x - r, x + r, job_.width, [&](int column, int weight) {
      const auto factor = static_cast<std::uint16_t>(std::min(weight, 65535));
      const std::uint16_t* coarse = columns_.Coarse(column);
      Lanes::AddScaledSat(window_.coarse, coarse, factor, kCoarseBins);
      for (std::uint32_t cs = Lanes::NonZeroMask(coarse, kCoarseBins); cs != 0; cs &= cs - 1) {
        const int c = std::countr_zero(cs);
        const std::uint16_t* middle = columns_.MiddleGroup(c, column);
        Lanes::AddScaledSat(MiddleWindow(c), middle, factor, kMiddlePerCoarse);
        for (std::uint32_t ms = Lanes::NonZeroMask(middle, kMiddlePerCoarse); ms != 0;
             ms &= ms - 1) {
          const int m = c * kMiddlePerCoarse + std::countr_zero(ms);
          alignas(16) std::uint16_t counts[kFinePerMiddle];
          Lanes::AddScaledSat(FineWindow(m), ColumnFine(m, column, counts), factor, kFinePerMiddle);
        }
      }
    });
  }

  // From column x to x + 1: every bin becomes min(65535, max(0, bin - leaving) + entering),
  // also where the two columns are one at an edge; bins in which neither column has samples
  // keep their count.
  void Slide(int x) {
    const int leaving = ClampX(x - job_.radius);
    const int entering = ClampX(x + job_.radius + 1);
    const std::uint16_t* lc = columns_.Coarse(leaving);
    const std::uint16_t* ec = columns_.Coarse(entering);
    Lanes::SubAddSat(window_.coarse, lc, ec, kCoarseBins);
    for (unsigned cs = Lanes::NonZeroEither16(lc, ec); cs != 0; cs &= cs - 1) {
      const int c = std::countr_zero(cs);
      const std::uint16_t* lm = columns_.MiddleGroup(c, leaving);
      const std::uint16_t* em = columns_.MiddleGroup(c, entering);
      Lanes::SubAddSat(MiddleWindow(c), lm, em, kMiddlePerCoarse);
      for (unsigned ms = Lanes::NonZeroEither16(lm, em); ms != 0; ms &= ms - 1) {
        const int m = c * kMiddlePerCoarse + std::countr_zero(ms);
        alignas(16) std::uint16_t out[kFinePerMiddle], in[kFinePerMiddle];
        Lanes::SubAddSat(FineWindow(m), ColumnFine(m, leaving, out), ColumnFine(m, entering, in),
                         kFinePerMiddle);
      }
    }
  }

  // Coarse, middle, fine: at each level the first bin whose count lifts the running sum above
  // the rank, or its last bin when none does; the sum carries from level to level.
  unsigned Median() {
    std::uint32_t sum = 0;
    const int c = Walk(window_.coarse, kCoarseBins, sum);
    const int m = c * kMiddlePerCoarse + Walk(MiddleWindow(c), kMiddlePerCoarse, sum);
    return static_cast<unsigned>(m * kFinePerMiddle + Walk(FineWindow(m), kFinePerMiddle, sum));
  }
  int Walk(const std::uint16_t* counts, int count, std::uint32_t& sum) const {
    int b = 0;
    while (b < count - 1 && sum + counts[b] <= rank_) sum += counts[b++];
    return b;
  }

  // The minimum takes the first non-empty bin of each level, or its last bin when none is; the
  // maximum the last, or the first.
  template <bool kMinimum>
  unsigned Extreme() {
    const auto pick = [](std::uint32_t mask, int count) {
      if (mask == 0) return kMinimum ? count - 1 : 0;
      return kMinimum ? std::countr_zero(mask) : 31 - std::countl_zero(mask);
    };
    const auto level = [&](const std::uint16_t* counts, int count) {
      return pick(Lanes::NonZeroMask(counts, count), count);
    };
    const int c = level(window_.coarse, kCoarseBins);
    const int m = c * kMiddlePerCoarse + level(MiddleWindow(c), kMiddlePerCoarse);
    return static_cast<unsigned>(m * kFinePerMiddle + level(FineWindow(m), kFinePerMiddle));
  }

  // Fine group m of column x as 16-bit counts in the order of the bins: the stored words, or
  // the bytes widened into `scratch` with their carry.
  const std::uint16_t* ColumnFine(int m, int x, std::uint16_t* scratch) {
    if constexpr (kStore == FineStorage::kWords) {
      (void)scratch;
      return columns_.FineGroup(m, x);
    } else {
      const std::uint8_t* bytes = columns_.FineGroupNarrow(m, x);
      for (int i = 0; i < kFinePerMiddle; ++i) scratch[i] = bytes[i];
      if (const unsigned bin = columns_.CarriedBin(m, x); bin != 0) scratch[bin - 1] += 256;
      return scratch;
    }
  }
};

}  // namespace

template <class Lanes>
void RunPlainBand(const RegionJob& job, BandState& state, int yBegin, int yEnd) {
  const auto run = [&]<FineStorage kStore>() {
    PlainBand<Lanes, kStore> band(job, state);
    RunBandRows<Lanes, kStore>(job, state, yBegin, yEnd, [&](int y) { band.RowPass(y); });
  };
  if (job.storage == FineStorage::kWords) {
    run.template operator()<FineStorage::kWords>();
  } else {
    run.template operator()<FineStorage::kBytesWithCarry>();
  }
}

template void RunPlainBand<histogram_lanes::ScalarLanes>(const RegionJob&, BandState&, int, int);
#if ULVANE_HAVE_SSE2_LANES
template void RunPlainBand<histogram_lanes::Sse2Lanes>(const RegionJob&, BandState&, int, int);
#endif
#if ULVANE_HAVE_AVX2_LANES
// The plain path uses none of what AVX2 adds: the SSE2 arithmetic, under the AVX2 name.
template void RunPlainBand<histogram_lanes::Avx2Lanes>(const RegionJob&, BandState&, int, int);
#endif

}  // namespace ulvane::histogram_median
