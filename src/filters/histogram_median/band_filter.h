// The median of one band, row by row: where along a row the walks follow the median and where
// the slide and the searches take it a column at a time. Radii 1 to 127 (kMaySaturate false)
// and 128 to 255 (true); the others go to the plain path (plain.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "filters/histogram_median/band_state.h"
#include "filters/histogram_median/walks.h"

namespace ulvane::histogram_median {

template <class Lanes, bool kMaySaturate>
class BandFilter : protected BandWalks<Lanes, kMaySaturate> {
  using Base = BandWalks<Lanes, kMaySaturate>;
  using Base::job_;

 public:
  BandFilter(const RegionJob& job, BandState& state) : Base(job, state), state_(state) {}

  // The output rows yBegin .. yEnd-1.
  void Run(int yBegin, int yEnd) {
    RunBandRows<Lanes, Base::kStore>(job_, state_, yBegin, yEnd, [this](int y) { RowPass(y); });
  }

 private:
  void RowPass(int y) {
    this->StartRow(y);
    const int r = job_.radius;
    const int x0 = job_.xBegin;
    std::uint16_t* out =
        job_.output1 + static_cast<std::size_t>(y) * static_cast<std::size_t>(job_.width);
    int x = x0;
    // Away from the edges no column index needs clamping, and every move changes columns.
    const int innerBegin = std::max(x0, r + 1);
    const int innerEnd = std::min(job_.xEnd - 1, job_.width - r - 1);
    if constexpr (kMaySaturate) {
      // Along the edges, where the leaving column stays column 0 (up to r) or the entering
      // column the last one (from width - r - 1), the median is followed too.
      if (innerBegin < innerEnd && job_.xEnd == job_.width) {
        x = this->template FollowRow<0, 1>(x, innerBegin, out);
      }
    }
    for (; x < innerBegin && x < job_.xEnd; ++x) {
      out[x] = static_cast<std::uint16_t>(this->Median(x));
      if (x + 1 < job_.xEnd) this->Slide(x);
    }
    for (; x < innerEnd; ++x) {
      if constexpr (!kMaySaturate) {
        x = this->FollowTracked(x, innerEnd, out);
      } else {
        x = this->FollowSaturating(x, innerEnd, out);
      }
      if (x == innerEnd) break;
      out[x] = static_cast<std::uint16_t>(this->template Median<true>(x));
      this->template Slide<true>(x);
    }
    if constexpr (kMaySaturate) {
      if (x == innerEnd && innerBegin < innerEnd && job_.xEnd == job_.width) {
        x = this->template FollowRow<1, 0>(x, job_.xEnd - 1, out);
      }
    }
    for (; x < job_.xEnd; ++x) {
      out[x] = static_cast<std::uint16_t>(this->Median(x));
      if (x + 1 < job_.xEnd) this->Slide(x);
    }
  }

  BandState& state_;
};

}  // namespace ulvane::histogram_median
