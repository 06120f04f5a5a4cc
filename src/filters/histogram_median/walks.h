// The followed and saturating walks: stretches of a row where the median stays in the fine
// group of the last one (the tracked group). There, instead of the slide and a search from the
// coarse level, each step moves that group by one column and searches only its 32 bins, and
// the count of window samples below the group is kept up to date from the two columns (without
// saturation) or confirmed with one masked sum of the coarse and middle bins below it (with
// saturation). Each walk returns at the first column it cannot serve, where the slide and the
// searches (slide.h) take over for a column.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "filters/histogram_median/band_state.h"
#include "filters/histogram_median/bins.h"
#include "filters/histogram_median/slide.h"

namespace ulvane::histogram_median {

template <class Lanes, bool kMaySaturate>
class BandWalks : protected BandSlide<Lanes, kMaySaturate> {
  using Base = BandSlide<Lanes, kMaySaturate>;

 protected:
  using Base::CatchUpFine;
  using Base::columns_;
  using Base::fineAt_;
  using Base::job_;
  using Base::kCarries;
  using Base::lastMiddle_;
  using Base::middleAt_;
  using Base::rank_;
  using Base::row_;
  using Base::saturation_;
  using Base::SlideSaturatingRest;
  using Base::tracked_;
  using Base::window_;

  BandWalks(const RegionJob& job, BandState& state) : Base(job, state) {}

  // Without saturation, inner columns x .. end-1: writes the medians while they stay in the
  // tracked fine group and moves the window along, as Median<true> and Slide<true> would, in a
  // loop that keeps the columns it reads in running pointers. Returns the first column it
  // could not serve (the window stands there, the tracked group at it or one column before).
  int FollowTracked(int x, int end, std::uint16_t* out) {
    const int m = tracked_.group;
    if (m < 0 || fineAt_[m].x != x - 1 || fineAt_[m].row != row_) return x;
    const int c = m / kMiddlePerCoarse;
    const int first = job_.columnBegin;
    // Leaving columns: x - 1 - r of the fine group's move to x, x - r of the move to x + 1.
    histogram_lanes::FollowedGroup group{
        window_.fine + m * kFinePerMiddle,
        window_.coarse,
        window_.middle + c * kMiddlePerCoarse,
        tracked_.columnFine + (x - 1 - job_.radius - first) * kFinePerMiddle,
        columns_.Coarse(x - job_.radius),
        tracked_.columnMiddle + (x - job_.radius - first) * kMiddlePerCoarse,
        2 * static_cast<std::ptrdiff_t>(job_.radius) + 1,
        tracked_.coarseMask,
        tracked_.middleMask,
        rank_,
        tracked_.below,
        static_cast<unsigned>(m * kFinePerMiddle),
        x - 1};
    x = Lanes::FollowGroup(group, x, end, out);
    fineAt_[m].x = group.fineAt;
    middleAt_[c].x = x;
    tracked_.below = group.below;
    return x;
  }

  // Saturating windows, columns x .. end-1: while the median stays in the fine group of the
  // last one (the tracked group, one that has not saturated), its coarse and middle bins are
  // checked with masked sums instead of walked to, and the group is moved and searched in place.
  // The window slides on as in Slide; while the coarse bin has not saturated, its middle group
  // moves along with it and gives the count below the fine group in the same pass. Returns the
  // first column it could not serve, with the window standing there, the middle group too, and the
  // fine group there or one column before it.
  //
  // kLeaving and kEntering are 1 where the leaving or the entering column moves along with the
  // window, 0 at an edge, where it stays column 0 or the last column.
  template <int kLeaving = 1, int kEntering = 1>
  [[gnu::always_inline]] int FollowSaturating(int x, int end, std::uint16_t* out) {
    int m = tracked_.group;
    // The counts below the median are summed with saturation at 65535, which must lie above the
    // rank (radius 180 and below).
    if (m < 0 || fineAt_[m].x != x - 1 || fineAt_[m].row != row_ ||
        (kCarries && columns_.AnyCarried(m)) || rank_ >= 65535) {
      return x;
    }
    const int r = job_.radius;
    const int c = m / kMiddlePerCoarse;
    int b = m % kMiddlePerCoarse;
    std::uint16_t* fineWindow = window_.fine + m * kFinePerMiddle;
    std::uint16_t* const middleWindow = window_.middle + c * kMiddlePerCoarse;
    const std::uint16_t* const coarseMask = kPrefixMasks.lanes[c];
    const std::uint16_t* middleMask = kPrefixMasks.lanes[b];
    // Leaving columns: x - 1 - r of the fine group's move to x, x - r of the window's to x + 1;
    // entering columns x + r and x + r + 1; each held at the edge it passes.
    const int last = job_.width - 1;
    const auto leavingAt = [&](int column) { return kLeaving == 1 ? column - r : 0; };
    const auto enteringAt = [&](int column) { return kEntering == 1 ? column + r + 1 : last; };
    constexpr bool kInner = kLeaving == 1 && kEntering == 1;
    const std::ptrdiff_t innerSpan = 2 * r + 1;
    const std::uint8_t* fine = columns_.FineGroupNarrow(m, leavingAt(x - 1));
    const std::uint16_t* coarse = columns_.Coarse(leavingAt(x));
    const std::uint16_t* middle = columns_.MiddleGroup(c, leavingAt(x));
    this->template MiddleAt<kInner>(c, x);
    // While middle group c is not moved with saturation it is exact, and moving it gives the
    // count below fine group m, with the coarse bins below c, in the same pass; otherwise the
    // count is summed after the slide.
    bool exact = ((saturation_.eagerCoarse >> c) & 1u) == 0;
    bool exactCoarse = exact && ((saturation_.watchedCoarse >> c) & 1u) == 0;
    // The slide's quiet test with its members kept here: they change only in other slides.
    QuietSlide quietSlide = saturation_.Quiet();
    const std::uint32_t rank = rank_;
    // Where fine group m and middle group c stand, written back to fineAt_ and middleAt_
    // only where something else may read them: before a slide that is not quiet, before the
    // median moves to another group, and on the way out. A step for column x finds the fine
    // group at x - 1 and the middle group at x and moves each one column on; the places are
    // passed, not kept in variables the loop would have to carry.
    const auto settle = [&](int fineAt, int middleAt) {
      fineAt_[m].x = fineAt;
      if (exact) middleAt_[c].x = middleAt;
    };
    std::uint32_t nextBelow =
        Lanes::SumMaskedSat(window_.coarse, coarseMask, middleWindow, middleMask);
    // The steps, with exactCoarse fixed for the compiler: it holds, and exact with it, through
    // most of a row, and a loop that need not keep them leaves registers to the rest. Returns
    // the column to return, or kSwitch when exactCoarse has changed (x is the next column).
    constexpr int kSwitch = -1, kEnded = -2;
    const auto steps = [&]<bool kExactCoarse>() __attribute__((always_inline))->int {
      for (; x < end; ++x) {
        // The walks would stop at c and at m when the bins before each do not lift the sum
        // above the rank and their own bin does (or is the last). While coarse bin c has not
        // reached 65535 in this row, it and middle bin m hold the exact sums of their bins
        // below, and the search finding the rank in fine group m says as much. `below` is exact
        // up to 65534; at 65535 it lies above the rank whatever its true value.
        const std::uint32_t below = nextBelow;
        if (below > rank && (!kExactCoarse || b == 0 || below == 65535)) {
          settle(x - 1, x);
          return x;
        }
        if (!kExactCoarse && below <= rank) {
          // A coarse bin that saturated mostly stays above the rank: then only the middle bin
          // needs a look.
          if ((c < kCoarseBins - 1 && window_.coarse[c] <= rank &&
               Lanes::SumMaskedWide(window_.coarse, coarseMask) + window_.coarse[c] <= rank) ||
              (b < kMiddlePerCoarse - 1 && below + middleWindow[b] <= rank)) {
            settle(x - 1, x);
            return x;
          }
        }
        // The entering columns' data lies this many columns after the leaving columns'.
        const std::ptrdiff_t fineSpan = kInner ? innerSpan : enteringAt(x - 1) - leavingAt(x - 1);
        const std::ptrdiff_t span = kInner ? innerSpan : enteringAt(x) - leavingAt(x);
        // With coarse bin c exact, a median that leaves fine group m for a neighbour under the
        // same coarse bin is followed there (see FollowInto): the count below the neighbour is
        // below, less or plus the middle bin between them.
        int k = kFinePerMiddle;
        int next = m;
        if (below > rank) {
          next = m - 1;
        } else {
          // below <= rank < 65535: the limit needs no clamp.
          const std::uint32_t limit = rank - below;
          if (limit >= 65535) __builtin_unreachable();
          k = Lanes::MoveAndSearchU8(fineWindow, fine, fine + fineSpan * kFinePerMiddle, limit);
          if (kExactCoarse && k == kFinePerMiddle) {
            if (b == kMiddlePerCoarse - 1) {
              settle(x, x);
              return x;
            }
            next = m + 1;
          }
        }
        if (next != m) {
          settle(below > rank ? x - 1 : x, x);  // moved and searched unless it fell below
          const int found =
              FollowInto(next, x, next < m ? below - middleWindow[b - 1] : below + middleWindow[b]);
          if (found == kFinePerMiddle) return x;
          // caught up to x there
          m = next;
          b = m % kMiddlePerCoarse;
          k = found;
          fineWindow = window_.fine + m * kFinePerMiddle;
          middleMask = kPrefixMasks.lanes[b];
          fine = columns_.FineGroupNarrow(m, leavingAt(x - 1));
        }
        fine += kLeaving * kFinePerMiddle;
        out[x] = static_cast<std::uint16_t>(m * kFinePerMiddle + std::min(k, kFinePerMiddle - 1));
        const unsigned saturated =
            Lanes::SubAddSat16(window_.coarse, coarse, coarse + span * kCoarseBins);
        const bool quiet = quietSlide.Holds(saturated, x);
        if (!quiet) {
          settle(x, x);
          SlideSaturatingRest(x, leavingAt(x), enteringAt(x), coarse, coarse + span * kCoarseBins,
                              saturated);
          quietSlide = saturation_.Quiet();
        }
        coarse += kLeaving * kCoarseBins;
        if (kExactCoarse || exact) {
          if (quiet || ((saturation_.eagerCoarse >> c) & 1u) == 0) {
            nextBelow =
                Lanes::MoveSummingMaskedSat(middleWindow, middle, middle + span * kMiddlePerCoarse,
                                            middleMask, window_.coarse, coarseMask);
            middle += kLeaving * kMiddlePerCoarse;
          } else {
            exact = false;  // saturated at this step: the slide moved it
          }
        }
        // Only a step that is not quiet can have made exact false where exactCoarse held.
        if ((!kExactCoarse || !quiet) && !exact) {
          nextBelow = Lanes::SumMaskedSat(window_.coarse, coarseMask, middleWindow, middleMask);
        }
        if (!quiet) {
          if (tracked_.group != m) {  // its middle bin saturated
            settle(x, x + 1);
            return x + 1;
          }
          exactCoarse = exact && ((saturation_.watchedCoarse >> c) & 1u) == 0;
          if (exactCoarse != kExactCoarse) {
            ++x;
            return kSwitch;
          }
        }
      }
      return kEnded;
    };
    for (;;) {
      const int result =
          exactCoarse ? steps.template operator()<true>() : steps.template operator()<false>();
      if (result == kEnded) break;
      if (result != kSwitch) return result;
    }
    settle(x - 1, x);
    return x;
  }

  // For FollowSaturating: fine group `next`, under a coarse bin that is exact, with `below`
  // window samples below it, at column x. When its middle bin holds the median (the bins below
  // it do not lift the sum above the rank and it does), the group is caught up to x and becomes
  // the tracked one, and the median's bin in it is returned; otherwise 32. Out of line: the
  // loop that calls it keeps more in registers without it.
  [[gnu::noinline]] int FollowInto(int next, int x, std::uint32_t below) {
    const std::uint16_t* middle = window_.middle + next / kMiddlePerCoarse * kMiddlePerCoarse;
    if ((kCarries && columns_.AnyCarried(next)) || below > rank_ ||
        below + middle[next % kMiddlePerCoarse] <= rank_) {
      return kFinePerMiddle;
    }
    CatchUpFine(next, x);
    const int k =
        Lanes::LeadingSumsAtMostPaired(window_.fine + next * kFinePerMiddle, rank_ - below);
    if (k < kFinePerMiddle) {
      tracked_.group = next;
      lastMiddle_ = next % kMiddlePerCoarse;
    }
    return k;
  }

  // Saturating windows, columns x .. end-1 (end before the last column of the row), whose
  // leaving and entering columns move as FollowSaturating<kLeaving, kEntering> says: the
  // medians of the columns the median is followed through, and of the others one at a time.
  template <int kLeaving, int kEntering>
  [[gnu::always_inline]] int FollowRow(int x, int end, std::uint16_t* out) {
    constexpr bool kInner = kLeaving == 1 && kEntering == 1;
    while (x < end) {
      x = FollowSaturating<kLeaving, kEntering>(x, end, out);
      if (x == end) break;
      out[x] = static_cast<std::uint16_t>(this->template Median<kInner>(x));
      this->template Slide<kInner>(x);
      ++x;
    }
    return x;
  }
};

}  // namespace ulvane::histogram_median
