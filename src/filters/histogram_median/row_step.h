// The row step: the change of the whole fine window from row y - 1 to row y at one column, as
// a sliding count of the samples that enter and leave under the window. Every window group
// moved down into row y near that column adds its own 32 counts of it (or, for a middle group,
// their totals), which costs four counts a column the step slides over; a group moved down on
// its own would test both source rows under the whole window.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "filters/histogram_median/band_state.h"
#include "filters/histogram_median/bins.h"
#include "filters/histogram_median/lanes.h"

namespace ulvane::histogram_median {

class RowStep {
 public:
  // `indices`: two rows of the band's columns (BandState::stepIndices).
  RowStep(const RegionJob& job, std::uint16_t* indices) : job_(job), indices_(indices) {}

  // Slides the step to column x of `row`; false when the window keeps its source rows there
  // (near the top and bottom edges), where moving down changes nothing. Inlined where groups
  // are caught up: mostly it slides a few columns.
  [[gnu::always_inline]] bool At(int x, int row) {
    // Mostly a few columns on from the last catch-up, away from the edges: no clamping.
    const int r = job_.radius, from = at_;
    if (row_ == row && std::min(from, x) - r >= 0 && std::max(from, x) + r < job_.width &&
        std::abs(x - from) <= 2 * r + 1) {
      Slide(from, x, [](int column) { return column; });
      at_ = x;
      return true;
    }
    return AtAnew(x, row);
  }

  // Whether the step stands in `row` within `distance` columns of x.
  bool Near(int x, int row, int distance) const {
    return row_ == row && std::abs(x - at_) <= distance;
  }

  // The step of fine group m: 32 counts in the window groups' paired lane order, modulo 2^16.
  // The 16 groups under coarse bin c follow one another from Fine(16 c).
  const std::uint16_t* Fine(int m) const { return counts_ + m * kFinePerMiddle; }

 private:
  // Counts the samples of one column of the two source rows into counts_, `weight` times.
  struct Counter {
    std::uint16_t* step;
    const std::uint16_t* outs;
    const std::uint16_t* ins;
    int origin;
    void operator()(int column, int weight) const {
      const std::size_t i = static_cast<std::size_t>(column - origin);
      step[ins[i]] = static_cast<std::uint16_t>(step[ins[i]] + weight);
      step[outs[i]] = static_cast<std::uint16_t>(step[outs[i]] - weight);
    }
    void Clear(int column) const {
      const std::size_t i = static_cast<std::size_t>(column - origin);
      step[ins[i]] = 0;
      step[outs[i]] = 0;
    }
  };
  Counter CounterHere() {
    const std::size_t columns = static_cast<std::size_t>(job_.columnEnd - job_.columnBegin);
    return {counts_, indices_, indices_ + columns, job_.columnBegin};
  }

  // The step's columns from `from` to x: `at` maps a window column to the column it reads.
  template <class At>
  [[gnu::always_inline]] void Slide(int from, int x, At at) {
    const int r = job_.radius;
    const Counter count = CounterHere();
    // Right: column s + r + 1 enters, s - r leaves; left: s - r - 1 enters, s + r leaves.
    for (int s = from; s < x; ++s) {
      count(at(s + r + 1), 1);
      count(at(s - r), -1);
    }
    for (int s = from; s > x; --s) {
      count(at(s - r - 1), 1);
      count(at(s + r), -1);
    }
  }

  // Zeroes counts_ before the step is built afresh. Only the samples of the columns under its
  // window can have left counts that are not zero: clearing those few hundred counts costs far
  // less than clearing all of them.
  void Clear() {
    if (row_ == kUnbuilt) {
      std::memset(counts_, 0, sizeof(counts_));
      return;
    }
    const int r = job_.radius;
    const Counter count = CounterHere();
    const int lo = job_.ClampX(at_ - r), hi = job_.ClampX(at_ + r);
    for (int column = lo; column <= hi; ++column) count.Clear(column);
  }

  // At at the first use in a row, far from the last, or near the edges.
  [[gnu::noinline]] bool AtAnew(int x, int row) {
    const int r = job_.radius;
    const int leavingRow = job_.ClampY(row - 1 - r);
    const int enteringRow = job_.ClampY(row + r);
    if (leavingRow == enteringRow) return false;
    const Counter count = CounterHere();
    const bool fresh = row_ != row;
    const int from = at_;
    const bool anew = fresh || std::abs(x - from) > 2 * r + 1;
    if (anew) Clear();
    if (fresh) {
      // Where the samples of the two rows count, in the paired order of the groups.
      const int origin = job_.columnBegin;
      const std::size_t columns = static_cast<std::size_t>(job_.columnEnd - origin);
      const std::uint16_t* leaving = job_.SourceRow(leavingRow) + origin;
      const std::uint16_t* entering = job_.SourceRow(enteringRow) + origin;
      std::uint16_t* const outs = indices_;
      std::uint16_t* const ins = indices_ + columns;
      for (std::size_t i = 0; i < columns; ++i) {
        outs[i] = static_cast<std::uint16_t>(
            histogram_lanes::PairedLane(static_cast<int>(Key(leaving[i]))));
        ins[i] = static_cast<std::uint16_t>(
            histogram_lanes::PairedLane(static_cast<int>(Key(entering[i]))));
      }
    }
    if (anew) {
      if (x - r >= 0 && x + r < job_.width) {
        for (int column = x - r; column <= x + r; ++column) count(column, 1);
      } else {
        ForEachClampedRun(x - r, x + r, job_.width, count);
      }
    } else {
      Slide(from, x, [&](int column) { return job_.ClampX(column); });
    }
    at_ = x;
    row_ = row;
    return true;
  }

  const RegionJob& job_;
  // The fine window's change from row row_ - 1 to row_ at column at_, modulo 2^16, in the fine
  // groups' lane order.
  alignas(16) std::uint16_t counts_[kFineBins];
  // Where the samples of the leaving and of the entering source row count in counts_, from
  // column columnBegin.
  std::uint16_t* const indices_;
  int at_ = 0;
  int row_ = kUnbuilt;
};

}  // namespace ulvane::histogram_median
