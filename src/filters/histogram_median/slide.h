// The slide (the window from one output column to the next) and the rank searches. The coarse
// level moves at every column. Below radius 128 nothing saturates: the middle and fine groups
// stay exact and are brought up to date only when a search enters them (groups.h). From 128
// on, a middle group stays exact while its coarse bin has not reached 65535 in the row, and
// after that while a bound on its largest count says so (watched, up to its horizon); from
// there on it is eager, moved with saturation at every column for the rest of the row. Fine
// groups follow the same rule under their middle bin.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "filters/histogram_median/band_state.h"
#include "filters/histogram_median/bins.h"
#include "filters/histogram_median/groups.h"

namespace ulvane::histogram_median {

// A slide is quiet when it moves only the coarse level: the row has no eager group, no coarse
// bin reached 65535 that is not watched already, and no horizon has come. `coarse` holds the
// coarse bins whose reaching 65535 needs nothing more, `until` the column from which slides need
// more in any case (every column while a group is eager).
struct QuietSlide {
  unsigned coarse;
  int until;
  bool Holds(unsigned saturated, int x) const {
    return ((saturated & ~coarse) | static_cast<unsigned>(x >= until)) == 0;
  }
};

// Which groups of the window may have saturated in the current row, and which are watched.
struct Saturation {
  static constexpr int kNoHorizon = std::numeric_limits<int>::max();

  bool MiddleEager(int c) const { return (eagerCoarse >> c) & 1u; }
  bool FineEager(int m) const {
    return (eagerFineMask[m / kMiddlePerCoarse] >> (m % kMiddlePerCoarse)) & 1u;
  }
  void MarkFineEager(int m) {
    eagerFine[eagerFineCount++] = m;
    eagerFineMask[m / kMiddlePerCoarse] = static_cast<std::uint16_t>(
        eagerFineMask[m / kMiddlePerCoarse] | (1u << (m % kMiddlePerCoarse)));
  }
  QuietSlide Quiet() const {
    return {eagerCoarse | watchedCoarse, eagerCoarse != 0 || eagerFineCount != 0
                                             ? std::numeric_limits<int>::min()
                                             : nextHorizon};
  }

  // Coarse bin c has reached 65535 in this row, and middle group c of the window stands at
  // column x with `largest` its largest count. While none of its counts has reached 65535 they
  // are exact; a column adds at most 2r + 1 to a count, so they stay exact for
  // (65534 - largest) / (2r + 1) more columns. Until then the group is watched: kept like those
  // of unsaturated coarse bins, and looked at again at that horizon. Returns false when the
  // horizon is here: the group is eager from now on.
  bool Watch(int c, int x, int largest, int radius) {
    const int columns = (65534 - largest) / (2 * radius + 1);
    const unsigned bit = 1u << c;
    if (columns <= 0) {
      watchedCoarse &= ~bit;
      eagerCoarse |= bit;
      return false;
    }
    watchedCoarse |= bit;
    horizon[c] = x + columns;
    nextHorizon = std::min(nextHorizon, horizon[c]);
    return true;
  }

  // Coarse bins whose middle groups are eager.
  unsigned eagerCoarse = 0;
  // Coarse bins that have reached 65535 in this row while their middle groups stay exact, the
  // last column up to which each stays so, and the first of those columns.
  unsigned watchedCoarse = 0;
  int horizon[kCoarseBins] = {};
  int nextHorizon = kNoHorizon;
  // The eager fine groups: a bit a group under each coarse bin, and a list.
  std::uint16_t eagerFineMask[kCoarseBins] = {};
  int eagerFine[kMiddleBins] = {};
  int eagerFineCount = 0;
};

// The fine group of the last median (-1 at the start of a row, and with saturation when it has
// saturated), where the next median most likely lies. Without saturation also the number of
// window samples with keys below it, the masks that select the coarse and middle bins below
// it, and its middle and fine group in the column histograms at the first column.
struct TrackedGroup {
  int group = -1;
  int below = 0;
  const std::uint16_t* coarseMask = kPrefixMasks.lanes[0];
  const std::uint16_t* middleMask = kPrefixMasks.lanes[0];
  const std::uint16_t* columnMiddle = nullptr;
  const std::uint8_t* columnFine = nullptr;
};

template <class Lanes, bool kMaySaturate>
class BandSlide : protected WindowGroups<Lanes, kMaySaturate> {
  using Groups = WindowGroups<Lanes, kMaySaturate>;

 protected:
  using Groups::CatchUpFine;
  using Groups::ClampX;
  using Groups::columns_;
  using Groups::fineAt_;
  using Groups::FineWindow;
  using Groups::job_;
  using Groups::kCarries;
  using Groups::middleAt_;
  using Groups::MiddleGroupAt;
  using Groups::MiddleWindow;
  using Groups::rank_;
  using Groups::row_;
  using Groups::window_;

  BandSlide(const RegionJob& job, BandState& state) : Groups(job, state) {}

  // Sets row y up at its first output column: the coarse level summed from the columns, no
  // middle or fine group built yet; with saturation the middle groups of coarse bins already
  // at 65535 are built and watched (or made eager), and the fine groups at 65535 under eager
  // ones are built and made eager.
  void StartRow(int y) {
    const int r = job_.radius;
    const int x0 = job_.xBegin;
    std::memset(window_.coarse, 0, sizeof(window_.coarse));
    row_ = y;
    tracked_.group = -1;
    ForEachClampedRun(x0 - r, x0 + r, job_.width, [&](int column, int weight) {
      Lanes::AddScaledSat(window_.coarse, columns_.Coarse(column),
                          static_cast<std::uint16_t>(std::min(weight, 65535)), kCoarseBins);
    });
    for (Stamp& stamp : middleAt_) stamp.row = kUnbuilt;
    if constexpr (kMaySaturate) {
      saturation_.eagerCoarse = saturation_.watchedCoarse = 0;
      saturation_.nextHorizon = Saturation::kNoHorizon;
      for (unsigned full = Lanes::SaturatedMask16(window_.coarse); full != 0; full &= full - 1) {
        const int c = std::countr_zero(full);
        BuildMiddleSaturating(c, x0);
        Watch(c, x0);
      }
      // A group that saturated holds saturated counts, not sums: nothing to move down from.
      for (int i = 0; i < saturation_.eagerFineCount; ++i) {
        fineAt_[saturation_.eagerFine[i]].row = kUnbuilt;
      }
      saturation_.eagerFineCount = 0;
      std::fill(std::begin(saturation_.eagerFineMask), std::end(saturation_.eagerFineMask),
                std::uint16_t{0});
      for (unsigned eager = saturation_.eagerCoarse; eager != 0; eager &= eager - 1) {
        const int c = std::countr_zero(eager);
        unsigned full = Lanes::SaturatedMask16(MiddleWindow(c));
        while (full != 0) {
          const int m = c * kMiddlePerCoarse + std::countr_zero(full);
          full &= full - 1;
          BuildFineSaturating(m, x0);
          MarkEager(m);
        }
      }
    }
  }

  // From output column x to x + 1. kInner: both columns lie inside the region.
  template <bool kInner = false>
  void Slide(int x) {
    const int leaving = kInner ? x - job_.radius : ClampX(x - job_.radius);
    const int entering = kInner ? x + job_.radius + 1 : ClampX(x + job_.radius + 1);
    // Without saturation, taking a column out and putting it back changes nothing.
    if (!kMaySaturate && !kInner && leaving == entering) return;
    const std::uint16_t* lc = columns_.Coarse(leaving);
    const std::uint16_t* ec = columns_.Coarse(entering);
    if constexpr (!kMaySaturate) {
      // Without saturation the middle groups, like the fine ones, are brought up to date only
      // when a search needs them. The count below the tracked fine group moves with the two
      // columns' counts below it, and its middle group is moved along, as the next search away
      // from the fine group most likely stays in it.
      if (tracked_.group >= 0) {
        const int first = job_.columnBegin;
        const int c = tracked_.group / kMiddlePerCoarse;
        tracked_.below += Lanes::MoveCountingBelow(
            window_.coarse, lc, ec, tracked_.coarseMask, MiddleWindow(c),
            tracked_.columnMiddle + (leaving - first) * kMiddlePerCoarse,
            tracked_.columnMiddle + (entering - first) * kMiddlePerCoarse, tracked_.middleMask);
        middleAt_[c].x = x + 1;
        return;
      }
      Lanes::SubAddSat(window_.coarse, lc, ec, kCoarseBins);
    } else {
      SlideSaturating(x, leaving, entering, lc, ec);
    }
  }

  // The rest of a slide with saturation after the coarse level moved, `saturated` being its
  // bins at 65535; the columns that leave and enter, and their coarse bins.
  void SlideSaturatingRest(int x, int leaving, int entering, const std::uint16_t* lc,
                           const std::uint16_t* ec, unsigned saturated) {
    // Fine groups already moved with saturation: one step each.
    for (int i = 0; i < saturation_.eagerFineCount; ++i) {
      StepFineSaturating(saturation_.eagerFine[i], leaving, entering);
    }
    // A coarse bin that reaches 65535 now has its group brought to x and watched.
    for (unsigned newly = saturated & ~(saturation_.eagerCoarse | saturation_.watchedCoarse);
         newly != 0; newly &= newly - 1) {
      const int c = std::countr_zero(newly);
      MiddleGroupAt(c, x);
      Watch(c, x);
    }
    if (x >= saturation_.nextHorizon) RenewHorizons(x);
    if (saturation_.eagerCoarse == 0) return;
    // A column without samples in a coarse bin has an all-zero middle group there, and a
    // saturating step with zeros subtracts or adds nothing.
    for (unsigned touched = Lanes::NonZeroEither16(lc, ec) & saturation_.eagerCoarse; touched != 0;
         touched &= touched - 1) {
      const int c = std::countr_zero(touched);
      const int offset = c * kMiddlePerCoarse;
      unsigned full = Lanes::SubAddSat16(MiddleWindow(c), columns_.MiddleGroup(c, leaving),
                                         columns_.MiddleGroup(c, entering)) &
                      ~static_cast<unsigned>(saturation_.eagerFineMask[c]);
      while (full != 0) {
        const int m = offset + std::countr_zero(full);
        full &= full - 1;
        // Still exact at x: bring it there, then take this step with saturation.
        CatchUpFine(m, x);
        StepFineSaturating(m, leaving, entering);
        MarkEager(m);
      }
    }
  }

  // Middle group c of the window at column x, whichever way it is kept. kInner: the columns
  // need no clamping.
  template <bool kInner = false>
  const std::uint16_t* MiddleAt(int c, int x) {
    if constexpr (kMaySaturate) {
      if (saturation_.MiddleEager(c)) return MiddleWindow(c);
    }
    return this->template ExactMiddleAt<kInner>(c, x);
  }

  template <bool kInner = false>
  unsigned Median(int x) {
    if constexpr (!kMaySaturate) {
      // No count can pass 65535, nor any running sum (the window holds at most 65025 samples).
      // The median of smooth data mostly stays in the fine group of the last answer, and the
      // number of samples below that group moves with the window (Slide): then the group's own
      // running sums give the answer.
      if (tracked_.group >= 0 && static_cast<std::uint32_t>(tracked_.below) <= rank_) {
        const int k = SearchFineGroup<kInner>(tracked_.group, x, tracked_.columnFine,
                                              rank_ - static_cast<std::uint32_t>(tracked_.below));
        if (k < kFinePerMiddle) return static_cast<unsigned>(tracked_.group * kFinePerMiddle + k);
      }
      // Elsewhere: the coarse and middle levels start from the bin of the last answer and walk
      // to the bin whose running sum first exceeds the rank.
      std::uint32_t rest = rank_;
      lastCoarse_ = WalkToRank(window_.coarse, kCoarseBins, lastCoarse_, rest);
      const int c = lastCoarse_;
      lastMiddle_ = WalkToRank(MiddleAt(c, x), kMiddlePerCoarse, lastMiddle_, rest);
      const int m = c * kMiddlePerCoarse + lastMiddle_;
      tracked_.group = m;
      tracked_.below = static_cast<int>(rank_ - rest);
      tracked_.coarseMask = kPrefixMasks.lanes[c];
      tracked_.middleMask = kPrefixMasks.lanes[lastMiddle_];
      tracked_.columnMiddle = columns_.MiddleGroup(c, job_.columnBegin);
      tracked_.columnFine = columns_.FineGroupNarrow(m, job_.columnBegin);
      // The fine bin moves too often for a walk to be predicted, and its search ends the chain:
      // there the running sums of all 32 bins, without branches, are faster.
      const int k = Lanes::LeadingSumsAtMostPaired(FineGroup(m, x), rest);
      return static_cast<unsigned>(m * kFinePerMiddle + std::min(k, kFinePerMiddle - 1));
    }
    // Saturated counts: the running sum is 32-bit and carries from level to level, and the
    // bins of a level need not add up to their bin of the level above. Walking from the last
    // answer finds the same bin as a scan from the first, as running sums never decrease.
    std::uint32_t sum = 0;
    lastCoarse_ = WalkSaturated(window_.coarse, kCoarseBins, lastCoarse_, sum);
    const int c = lastCoarse_;
    lastMiddle_ = WalkSaturated(MiddleAt<kInner>(c, x), kMiddlePerCoarse, lastMiddle_, sum);
    const int m = c * kMiddlePerCoarse + lastMiddle_;
    tracked_.group = -1;
    if (!IsEager(m)) {
      tracked_.group = m;  // see the saturating walk
      // A group that has not saturated adds up to less than 65536: the running sums of its 32
      // bins find the same bin without branches (the last one when none lifts the sum).
      const int k =
          SearchFineGroup<kInner>(m, x, columns_.FineGroupNarrow(m, job_.columnBegin), rank_ - sum);
      return static_cast<unsigned>(m * kFinePerMiddle + std::min(k, kFinePerMiddle - 1));
    }
    alignas(16) std::uint16_t inOrder[kFinePerMiddle];
    Lanes::Unpair(FineWindow(m), inOrder);
    lastFine_ = WalkSaturated(inOrder, kFinePerMiddle, lastFine_, sum);
    return static_cast<unsigned>(m * kFinePerMiddle + lastFine_);
  }

  // A group eager in this row (moved with saturation at every column)?
  bool IsEager(int m) const {
    if constexpr (kMaySaturate) {
      return saturation_.FineEager(m);
    } else {
      return false;
    }
  }

  void MarkEager(int m) {
    if (m == tracked_.group) tracked_.group = -1;
    saturation_.MarkFineEager(m);
  }

  Saturation saturation_;
  TrackedGroup tracked_;
  // Bins of the last median within their groups, where the next search starts.
  int lastCoarse_ = kCoarseBins / 2, lastMiddle_ = 0, lastFine_ = 0;

 private:
  // Slide from column x to x + 1 with saturation. Inlined: it runs at every column, and a call
  // would cost a good part of it.
  [[gnu::always_inline]] void SlideSaturating(int x, int leaving, int entering,
                                              const std::uint16_t* lc, const std::uint16_t* ec) {
    const unsigned saturated = Lanes::SubAddSat16(window_.coarse, lc, ec);
    // Mostly there is nothing more to do: one test for all of what follows.
    if (saturation_.Quiet().Holds(saturated, x)) return;
    SlideSaturatingRest(x, leaving, entering, lc, ec, saturated);
  }

  // Middle group c, brought to column x, is watched, or eager when its horizon is already here.
  void Watch(int c, int x) {
    const std::uint16_t* group = MiddleWindow(c);
    const int largest = *std::max_element(group, group + kMiddlePerCoarse);
    if (saturation_.Watch(c, x, largest, job_.radius)) middleAt_[c] = {x, row_};
  }

  // At column x, before the slide to x + 1: watched groups whose horizon has come are brought
  // to x and looked at again.
  void RenewHorizons(int x) {
    saturation_.nextHorizon = Saturation::kNoHorizon;
    for (unsigned watched = saturation_.watchedCoarse; watched != 0; watched &= watched - 1) {
      const int c = std::countr_zero(watched);
      if (saturation_.horizon[c] <= x) {
        MiddleGroupAt(c, x);
        Watch(c, x);
      } else {
        saturation_.nextHorizon = std::min(saturation_.nextHorizon, saturation_.horizon[c]);
      }
    }
  }

  // Fine group m of the window from x to x + 1 with saturation, from the columns that leave
  // and enter.
  void StepFineSaturating(int m, int leaving, int entering) {
    const bool out = columns_.MiddleCount(m, leaving) != 0,
               in = columns_.MiddleCount(m, entering) != 0;
    if (!out && !in) return;
    std::uint16_t* group = FineWindow(m);
    alignas(16) std::uint16_t leavingCounts[kFinePerMiddle], enteringCounts[kFinePerMiddle];
    const std::uint16_t* lf = ColumnFineCounts(m, leaving, leavingCounts);
    const std::uint16_t* ef = ColumnFineCounts(m, entering, enteringCounts);
    if (out && in) {
      Lanes::SubAddSat(group, lf, ef, kFinePerMiddle);
    } else if (out) {
      Lanes::SubSat(group, lf, kFinePerMiddle);
    } else {
      Lanes::AddSat(group, ef, kFinePerMiddle);
    }
  }

  // Middle group c and fine group m of the window at column x, with the saturating arithmetic.
  void BuildMiddleSaturating(int c, int x) {
    std::uint16_t* group = MiddleWindow(c);
    std::memset(group, 0, kMiddlePerCoarse * sizeof(std::uint16_t));
    ForEachClampedRun(x - job_.radius, x + job_.radius, job_.width, [&](int column, int weight) {
      if (columns_.Coarse(column)[c] == 0) return;
      Lanes::AddScaledSat(group, columns_.MiddleGroup(c, column),
                          static_cast<std::uint16_t>(std::min(weight, 65535)), kMiddlePerCoarse);
    });
  }
  void BuildFineSaturating(int m, int x) {
    std::uint16_t* group = FineWindow(m);
    std::memset(group, 0, kFinePerMiddle * sizeof(std::uint16_t));
    ForEachClampedRun(x - job_.radius, x + job_.radius, job_.width, [&](int column, int weight) {
      if (columns_.MiddleCount(m, column) != 0) {
        alignas(16) std::uint16_t counts[kFinePerMiddle];
        Lanes::AddScaledSat(group, ColumnFineCounts(m, column, counts),
                            static_cast<std::uint16_t>(std::min(weight, 65535)), kFinePerMiddle);
      }
    });
  }

  // Fine group m of column x as 16-bit counts in paired order, for the saturating arithmetic:
  // the bytes widened into `scratch` with their carry.
  const std::uint16_t* ColumnFineCounts(int m, int x, std::uint16_t* scratch) {
    std::memset(scratch, 0, kFinePerMiddle * sizeof(std::uint16_t));
    Lanes::AddWrapU8(scratch, columns_.FineGroupNarrow(m, x), kFinePerMiddle);
    if constexpr (kCarries) {
      if (const unsigned bin = columns_.CarriedBin(m, x); bin != 0) {
        scratch[Groups::FineLane(bin - 1)] += 256;
      }
    }
    return scratch;
  }

  const std::uint16_t* FineGroup(int m, int x) {
    if (!IsEager(m)) CatchUpFine(m, x);
    return FineWindow(m);
  }

  // LeadingSumsAtMost on fine group m of the window at column x, for a group that has not
  // saturated: when it stands at x - 1 of this row and no column carries in it, it is moved by
  // one column in the registers it is searched in. `columns` is its fine group of the first
  // column of the histograms. kInner: the columns need no clamping.
  template <bool kInner = false>
  int SearchFineGroup(int m, int x, const std::uint8_t* columns, std::uint32_t limit) {
    if (fineAt_[m].x != x - 1 || fineAt_[m].row != row_ || (kCarries && columns_.AnyCarried(m))) {
      return Lanes::LeadingSumsAtMostPaired(FineGroup(m, x), limit);
    }
    fineAt_[m].x = x;
    std::uint16_t* group = FineWindow(m);
    const int leaving = kInner ? x - 1 - job_.radius : ClampX(x - 1 - job_.radius);
    const int entering = kInner ? x + job_.radius : ClampX(x + job_.radius);
    if (!kInner && leaving == entering) return Lanes::LeadingSumsAtMostPaired(group, limit);
    const int first = job_.columnBegin;
    return Lanes::MoveAndSearchU8(group, columns + (leaving - first) * kFinePerMiddle,
                                  columns + (entering - first) * kFinePerMiddle, limit);
  }

  // The first of `count` bins whose count lifts sum + (bins before it) above the rank, or the
  // last bin when none does; sum (at most the rank) grows by the bins before the answer.
  int WalkSaturated(const std::uint16_t* counts, int count, int start, std::uint32_t& sum) const {
    int b = start;
    std::uint32_t below = sum + Lanes::SumMaskedWide(counts, kPrefixMasks.lanes[std::min(b, 16)]);
    if (count > 16)
      below += Lanes::SumMaskedWide(counts + 16, kPrefixMasks.lanes[std::max(b - 16, 0)]);
    while (b > 0 && below > rank_) below -= counts[--b];
    while (b < count - 1 && below + counts[b] <= rank_) below += counts[b++];
    sum = below;
    return b;
  }

  // The bin b of `count` bins with sum(bins before b) <= rest < sum(bins up to b), searched from
  // `start`; `rest` becomes rest - sum(bins before b). The bins must add up to more than rest.
  static int WalkToRank(const std::uint16_t* counts, int count, int start, std::uint32_t& rest) {
    int b = start;
    std::uint32_t below = Lanes::SumBelow(counts, count, b);
    while (below > rest) below -= counts[--b];
    while (below + counts[b] <= rest) below += counts[b++];
    rest -= below;
    return b;
  }
};

}  // namespace ulvane::histogram_median
