// Exact window groups, brought to a column only when a search needs them. A middle or fine
// group of the window whose counts cannot have saturated in the current row is the sum of its
// columns' groups, modulo 2^16; it is kept where it was last brought up to date (its stamp)
// and moved from there, from a state kept in a recent row, or rebuilt from its 2r + 1 columns,
// whichever reads fewer columns. Groups that may have saturated (eager ones) are the slide's
// business (histogram_median/slide.h).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "filters/histogram_median/band_state.h"
#include "filters/histogram_median/bins.h"
#include "filters/histogram_median/lanes.h"
#include "filters/histogram_median/row_step.h"

namespace ulvane::histogram_median {

// Where a window group was last brought up to date: column and row.
struct Stamp {
  int x = 0;
  int row = kUnbuilt;
};

// Earlier states of one window group, for catching it up. Where a group comes into use is where
// the next row most likely wants it first. A median that rises and falls along a row enters a
// group in several stretches; with room for fewer than four, smooth data lost one of them in
// most rows and rebuilt that group from its 2r + 1 columns in the next.
struct KeptStates {
  static constexpr int kCount = 4;
  struct State {
    int x = 0;
    int row = kUnbuilt;
    alignas(16) std::uint16_t counts[kFinePerMiddle] = {};
  };

  // Saves the group's `count` counts at column x of row y (exact: taken before the group
  // saturated in its row) in place of the state of the oldest row, or else the next in turn.
  void Keep(int x, int y, const std::uint16_t* counts, int count) {
    int slot = 0;
    for (int k = 1; k < kCount; ++k) {
      if (states[k].row < states[slot].row) slot = k;
    }
    if (states[slot].row >= y) slot = static_cast<int>(next++ % kCount);
    states[slot].x = x;
    states[slot].row = y;
    std::memcpy(states[slot].counts, counts,
                static_cast<std::size_t>(count) * sizeof(std::uint16_t));
  }

  State states[kCount];
  unsigned next = 0;
};

// kMaySaturate: windows of radius 128 to 255, whose columns keep their fine counts in bytes with
// carries; otherwise below 128, in plain bytes.
template <class Lanes, bool kMaySaturate>
class WindowGroups : protected BandContext {
 protected:
  static constexpr bool kCarries = kMaySaturate;
  static constexpr FineStorage kStore =
      kCarries ? FineStorage::kBytesWithCarry : FineStorage::kBytes;

  WindowGroups(const RegionJob& job, BandState& state)
      : BandContext(job, state),
        leavingBins_(state.middleBins.get()),
        enteringBins_(state.middleBins.get() + (job.columnEnd - job.columnBegin)),
        rowStep_(job, state.stepIndices.get()) {}

  // The lane of fine bin `bin` in a fine group of the window: groups summed from 8-bit column
  // counts are in paired order (see histogram_median/lanes.h).
  static unsigned FineLane(unsigned bin) { return histogram_lanes::kPairedLanes.lane[bin]; }

  // Brings a fine group that has not saturated in this row to output column x of row_, from the
  // cheapest of: where it was last brought up to date, one of the few states kept where it came
  // into use in recent rows (a group is used in several stretches of a row, and the next row
  // wants each again near where it started), or afresh from the 2r + 1 columns. A state of an
  // earlier row is moved down first (reading only the leaving and entering source rows), then
  // across.
  void CatchUpFine(int m, int x) {
    const int fromX = fineAt_[m].x, fromY = fineAt_[m].row;
    if (fromY == row_) {
      if (fromX == x) return;
      // The common case, a group followed along its row: a few steps, nothing to weigh.
      if (std::abs(x - fromX) <= kShortMove) {
        MoveFineAcross(m, fromX, x);
        fineAt_[m].x = x;
        return;
      }
    }
    const int r = job_.radius;
    std::uint16_t* group = FineWindow(m);
    if (CatchUpFromRowAbove(m, x, group)) return;

    // Costs in column reads: a rebuild reads 2r + 1 columns, a step across two, a row down
    // about a sixteenth of two source rows under the window.
    const long rebuild = 2L * r + 1;
    const auto cost = [&](int sourceX, int sourceY) {
      const int distance = std::abs(x - sourceX);
      if (sourceY == kUnbuilt || row_ - sourceY > kMaxRowsDown || distance > r) return rebuild + 1;
      return (row_ - sourceY) * ((2L * r + 1) / 8 + 4) + 2L * distance;
    };
    const long liveCost = cost(fromX, fromY);
    int best = -1;  // -1: the live state
    long bestCost = liveCost;
    for (int k = 0; k < keptStates_; ++k) {
      const KeptStates::State& kept = keptFine_[m].states[k];
      const long c = cost(kept.x, kept.row);
      if (c < bestCost) {
        best = k;
        bestCost = c;
      }
    }
    int startX = fromX, startY = fromY;
    if (best >= 0 && bestCost <= rebuild) {
      const KeptStates::State& kept = keptFine_[m].states[best];
      std::memcpy(group, kept.counts, sizeof(kept.counts));
      startX = kept.x;
      startY = kept.row;
    }
    if (bestCost <= rebuild) {
      if (startY < row_ && startX != x) {
        // The columns the move across reads, and the next column's search, lie in memory
        // nothing has touched lately: ask for them while the source rows are searched.
        const int lo = std::min(startX, x), hi = std::max(startX, x);
        for (const int column : {lo - r, hi - r, lo + r + 1, hi + r + 1}) {
          __builtin_prefetch(columns_.FineGroupNarrow(m, ClampX(column)));
        }
      }
      for (int y = startY + 1; y < row_; ++y) MoveFineDown(m, startX, y);
      if (startY < row_) {
        // The last row down from the shared row step when it stands near.
        if (rowSteps_ && rowStep_.Near(startX, row_, r / 4)) {
          AddRowStep(m, startX, group);
        } else {
          MoveFineDown(m, startX, row_);
        }
      }
      MoveFineAcross(m, startX, x);
    } else {
      RebuildFine(m, x);
    }
    // Where a group comes into use is where the next row most likely wants it first.
    if (keptStates_ > 0) keptFine_[m].Keep(x, row_, group, kFinePerMiddle);
    fineAt_[m] = {x, row_};
  }

  // Middle group c of the window at column x of the current row, for a group that is exact
  // (none of its counts can have saturated; see the slide): moved along from where it was last
  // used in this row, or down and across from a state kept one row up, or summed afresh from
  // the 2r + 1 columns when that is nearer.
  const std::uint16_t* MiddleGroupAt(int c, int x) {
    std::uint16_t* group = MiddleWindow(c);
    const int r = job_.radius;
    const int from = middleAt_[c].x;
    if (middleAt_[c].row == row_ && 2 * std::abs(x - from) <= 2 * r + 1) {
      MoveMiddleAcross(c, from, x);
      middleAt_[c].x = x;
      return group;
    }
    if (!MiddleFromRowAbove(c, x, group)) {
      std::memset(group, 0, kMiddlePerCoarse * sizeof(std::uint16_t));
      // The columns repeated at the edges with their weights, the others as one run.
      const int first = x - r, last = x + r;
      const int lo = std::max(first, 0), hi = std::min(last, job_.width - 1);
      const auto weighted = [&](int column, int weight) {
        Lanes::AddScaledWrap(group, columns_.MiddleGroup(c, column),
                             static_cast<std::uint16_t>(weight), kMiddlePerCoarse);
      };
      int runFirst = lo, runLast = hi;
      if (lo == hi) {
        weighted(lo, 2 * r + 1);
      } else {
        if (first < 0) weighted(runFirst++, lo - first + 1);
        if (last > hi) weighted(runLast--, last - hi + 1);
        if (runFirst <= runLast) {
          Lanes::AddRun(group, columns_.MiddleGroup(c, runFirst), runLast - runFirst + 1,
                        kMiddlePerCoarse);
        }
      }
    }
    // As with fine groups, where a middle group comes into use is where the next row wants it.
    if (rowSteps_) keptMiddle_[c].Keep(x, row_, group, kMiddlePerCoarse);
    middleAt_[c] = {x, row_};
    return group;
  }

  // Middle group c of the window at column x, for a group that is exact: mostly the group of
  // the last answer, one column on, or already here. kInner: the columns need no clamping.
  template <bool kInner = false>
  const std::uint16_t* ExactMiddleAt(int c, int x) {
    if (middleAt_[c].row == row_ && middleAt_[c].x == x) return MiddleWindow(c);
    if (middleAt_[c].x == x - 1 && middleAt_[c].row == row_) {
      std::uint16_t* group = MiddleWindow(c);
      const int leaving = kInner ? x - 1 - job_.radius : ClampX(x - 1 - job_.radius);
      const int entering = kInner ? x + job_.radius : ClampX(x + job_.radius);
      if (kInner || leaving != entering) {
        Lanes::SubAddWrap(group, columns_.MiddleGroup(c, leaving),
                          columns_.MiddleGroup(c, entering), kMiddlePerCoarse);
      }
      middleAt_[c].x = x;
      return group;
    }
    return MiddleGroupAt(c, x);
  }

  // Adds 256 x weight for every column of the window at x whose byte count of group m carries
  // (modulo 2^16, as the lazy sums). Only when some column of the region carries in group m.
  void AddCarries(int m, int x, std::uint16_t* group) {
    if constexpr (kCarries) {
      if (!columns_.AnyCarried(m)) return;
      ForEachClampedRun(x - job_.radius, x + job_.radius, job_.width, [&](int column, int weight) {
        if (const unsigned bin = columns_.CarriedBin(m, column); bin != 0) {
          std::uint16_t& lane = group[FineLane(bin - 1)];
          lane = static_cast<std::uint16_t>(lane + 256 * weight);
        }
      });
    } else {
      (void)m, (void)x, (void)group;
    }
  }

  // Where each fine group (by middle bin) and each middle group (by coarse bin) of the window
  // was last brought up to date.
  Stamp fineAt_[kMiddleBins];
  Stamp middleAt_[kCoarseBins];

 private:
  // The common case of CatchUpFine: a state kept one row up, a column or two from x, away from
  // the edges and the carries. It is moved down a row and across without weighing the others,
  // which could save a few column reads at most. Inlined, with the row step's common slide.
  [[gnu::always_inline]] bool CatchUpFromRowAbove(int m, int x, std::uint16_t* group) {
    const int r = job_.radius;
    if (keptStates_ == 0 || x - r - 2 < 0 || x + r + 3 > job_.width - 1 ||
        (kCarries && columns_.AnyCarried(m))) {
      return false;
    }
    for (int k = 0; k < keptStates_; ++k) {
      const KeptStates::State& kept = keptFine_[m].states[k];
      if (kept.row != row_ - 1 || std::abs(x - kept.x) > 2) continue;
      const int from = kept.x;
      std::memcpy(group, kept.counts, sizeof(kept.counts));
      // The columns the steps read, and the next column's search, are asked for while the
      // source rows are searched.
      const int lo = std::min(from, x), hi = std::max(from, x);
      __builtin_prefetch(columns_.FineGroupNarrow(m, lo - r));
      __builtin_prefetch(columns_.FineGroupNarrow(m, hi + r + 1));
      AddRowStep(m, from, group);
      // Right: column s - r leaves, s + r + 1 enters; left: s + r leaves, s - r - 1 enters.
      for (int s = from; s < x; ++s) {
        Lanes::SubAddWrapU8(group, columns_.FineGroupNarrow(m, s - r),
                            columns_.FineGroupNarrow(m, s + r + 1), kFinePerMiddle);
      }
      for (int s = from; s > x; --s) {
        Lanes::SubAddWrapU8(group, columns_.FineGroupNarrow(m, s + r),
                            columns_.FineGroupNarrow(m, s - r - 1), kFinePerMiddle);
      }
      keptFine_[m].Keep(x, row_, group, kFinePerMiddle);
      fineAt_[m] = {x, row_};
      return true;
    }
    return false;
  }

  // Fine group m of the window at column x of the current row, from its 2r + 1 columns.
  void RebuildFine(int m, int x) {
    const int r = job_.radius;
    std::uint16_t* group = FineWindow(m);
    std::memset(group, 0, kFinePerMiddle * sizeof(std::uint16_t));
    const int first = x - r, last = x + r;
    const int lo = std::max(first, 0), hi = std::min(last, job_.width - 1);
    // Columns repeated at the edges: weighted.
    auto weighted = [&](int column, int weight) {
      Lanes::AddScaledWrapU8(group, columns_.FineGroupNarrow(m, column),
                             static_cast<std::uint16_t>(weight), kFinePerMiddle);
    };
    int from = lo, to = hi;
    if (lo == hi) {
      weighted(lo, 2 * r + 1);
      AddCarries(m, x, group);
      return;
    }
    if (first < 0) weighted(from++, lo - first + 1);
    if (last > hi) weighted(to--, last - hi + 1);
    // A column holds at most 2r + 1 samples, so byte lanes can add 255 / (2r + 1) columns
    // before they are widened; every column is added, which costs less than testing it. The
    // group of consecutive columns lies in consecutive memory.
    if (from <= to) {
      Lanes::AddColumnsU8(group, columns_.FineGroupNarrow(m, from), to - from + 1,
                          std::max(1, 255 / (2 * r + 1)));
    }
    AddCarries(m, x, group);
  }

  // Adds 256 (or takes it away) for a column whose byte count of group m carries.
  void MoveCarry(int m, int column, std::uint16_t* group, int sign) {
    if (const unsigned bin = columns_.CarriedBin(m, column); bin != 0) {
      std::uint16_t& lane = group[FineLane(bin - 1)];
      lane = static_cast<std::uint16_t>(lane + sign * 256);
    }
  }

  // Window of fine group m from column `from` to column `to` of the current row, one column at
  // a time (modulo 2^16: exact, as the group has not saturated).
  void MoveFineAcross(int m, int from, int to) {
    const int r = job_.radius;
    std::uint16_t* group = FineWindow(m);
    const int step = to > from ? 1 : -1;
    const bool carries = kCarries && columns_.AnyCarried(m);
    if (const Runs runs = RunsBetween(from, to); runs.columns > 0) {
      // Away from the edges the columns that enter, and those that leave, are consecutive.
      Lanes::MoveRunU8(group, columns_.FineGroupNarrow(m, runs.leaving),
                       columns_.FineGroupNarrow(m, runs.entering), runs.columns,
                       kCarries ? 1 : std::max(1, 255 / (2 * r + 1)));
      if (carries) {
        for (int j = 0; j < runs.columns; ++j) {
          MoveCarry(m, runs.leaving + j, group, -1);
          MoveCarry(m, runs.entering + j, group, 1);
        }
      }
      return;
    }
    for (int s = from; s != to; s += step) {
      // Right: column s - r leaves, s + r + 1 enters; left: s + r leaves, s - r - 1 enters.
      const int leaving = ClampX(step > 0 ? s - r : s + r);
      const int entering = ClampX(step > 0 ? s + r + 1 : s - r - 1);
      if (leaving == entering) continue;
      // Both columns, whether they hold samples of the group or not: cheaper than a test that
      // is often mispredicted.
      Lanes::SubAddWrapU8(group, columns_.FineGroupNarrow(m, leaving),
                          columns_.FineGroupNarrow(m, entering), kFinePerMiddle);
      if (carries) {
        MoveCarry(m, leaving, group, -1);
        MoveCarry(m, entering, group, 1);
      }
    }
  }

  // Window of fine group m at column x from row y - 1 to row y: the samples of the leaving and
  // entering source rows under the window, with their multiplicities at the edges. Sixteen
  // samples at a time are tested for the group; only those in it are counted.
  void MoveFineDown(int m, int x, int y) {
    const int leavingRow = ClampY(y - 1 - job_.radius);
    const int enteringRow = ClampY(y + job_.radius);
    if (leavingRow == enteringRow) return;
    const std::uint16_t* leaving = SourceRow(leavingRow);
    const std::uint16_t* entering = SourceRow(enteringRow);
    std::uint16_t* group = FineWindow(m);
    const auto middle = static_cast<unsigned>(m);
    auto count = [&](int column, int weight) {
      const unsigned a = Key(leaving[column]), b = Key(entering[column]);
      if ((a >> 5) == middle) {
        std::uint16_t& lane = group[FineLane(a & 31)];
        lane = static_cast<std::uint16_t>(lane - weight);
      }
      if ((b >> 5) == middle) {
        std::uint16_t& lane = group[FineLane(b & 31)];
        lane = static_cast<std::uint16_t>(lane + weight);
      }
    };
    // Window columns x-r .. x+r: the part outside the region repeats the edge columns.
    const int first = x - job_.radius, last = x + job_.radius;
    const int lo = std::max(first, 0), hi = std::min(last, job_.width - 1);
    if (first < 0) count(0, -first);
    if (last > job_.width - 1) count(job_.width - 1, last - (job_.width - 1));
    // The samples of the group among sixteen columns: bit i of `masks` for column + i of the
    // leaving row, bit 16 + i for the entering row.
    const auto apply = [&](int column, std::uint32_t masks) {
      for (std::uint32_t out = masks & 0xFFFFu; out != 0; out &= out - 1) {
        std::uint16_t& bin = group[FineLane(leaving[column + std::countr_zero(out)] & 31)];
        bin = static_cast<std::uint16_t>(bin - 1);
      }
      for (std::uint32_t in = masks >> 16; in != 0; in &= in - 1) {
        std::uint16_t& bin = group[FineLane(entering[column + std::countr_zero(in)] & 31)];
        bin = static_cast<std::uint16_t>(bin + 1);
      }
    };
    if (hi - lo + 1 < 16) {
      for (int column = lo; column <= hi; ++column) count(column, 1);
      return;
    }
    // Sixteen columns at a time; the last sixteen end at hi and skip the columns already seen.
    const auto scan = [&](auto masksAt) {
      int column = lo;
      for (; column + 16 <= hi + 1; column += 16) {
        if (const std::uint32_t masks = masksAt(column); masks != 0) apply(column, masks);
      }
      if (column <= hi) {
        const int start = hi - 15;
        const std::uint32_t fresh = (0xFFFFu << (column - start)) & 0xFFFFu;
        if (const std::uint32_t masks = masksAt(start) & (fresh | fresh << 16); masks != 0) {
          apply(start, masks);
        }
      }
    };
    if (y == row_) {
      // The current row's move, which many groups make: its middle bins are taken out of the
      // two rows once, and then sixteen columns are tested in one byte compare per row.
      const int origin = job_.columnBegin;
      if (binsRow_ != row_) {
        Lanes::MiddleBins(leaving + origin, leavingBins_, job_.columnEnd - origin);
        Lanes::MiddleBins(entering + origin, enteringBins_, job_.columnEnd - origin);
        binsRow_ = row_;
      }
      scan([&](int column) {
        return Lanes::EqualByteMasks16(leavingBins_ + (column - origin),
                                       enteringBins_ + (column - origin), middle);
      });
    } else {
      scan([&](int column) {
        return Lanes::MiddleBinMasks16(leaving + column, entering + column, middle);
      });
    }
  }

  // Adds to `group`, fine group m of the window at column x of row_ - 1, its change to row_.
  // Inlined with the row step's common slide into the catch-ups.
  [[gnu::always_inline]] void AddRowStep(int m, int x, std::uint16_t* group) {
    if (rowStep_.At(x, row_)) Lanes::AddWrap(group, rowStep_.Fine(m), kFinePerMiddle);
  }

  // Middle group c likewise: each middle bin changes by the total of its fine group's change.
  void AddRowStepMiddle(int c, int x, std::uint16_t* group) {
    if (rowStep_.At(x, row_)) Lanes::AddGroupTotals(group, rowStep_.Fine(c * kMiddlePerCoarse));
  }

  // Middle group c from a state kept one row up, within r / 2 columns of x: moved down by the
  // shared row step, then across. A rebuild reads 2r + 1 columns; this, at most r.
  bool MiddleFromRowAbove(int c, int x, std::uint16_t* group) {
    if (!rowSteps_) return false;
    const KeptStates::State* best = nullptr;
    int bestDistance = job_.radius / 2 + 1;
    for (const KeptStates::State& kept : keptMiddle_[c].states) {
      if (kept.row == row_ - 1 && std::abs(x - kept.x) < bestDistance) {
        best = &kept;
        bestDistance = std::abs(x - kept.x);
      }
    }
    if (best == nullptr) return false;
    std::memcpy(group, best->counts, kMiddlePerCoarse * sizeof(std::uint16_t));
    AddRowStepMiddle(c, best->x, group);
    MoveMiddleAcross(c, best->x, x);
    return true;
  }

  // Window of middle group c from column `from` to column `to` of the current row.
  void MoveMiddleAcross(int c, int from, int to) {
    std::uint16_t* group = MiddleWindow(c);
    const int r = job_.radius;
    if (const Runs runs = RunsBetween(from, to); runs.columns > 0) {
      Lanes::MoveRun(group, columns_.MiddleGroup(c, runs.leaving),
                     columns_.MiddleGroup(c, runs.entering), runs.columns, kMiddlePerCoarse);
      return;
    }
    const int step = to > from ? 1 : -1;
    for (int s = from; s != to; s += step) {
      const int leaving = ClampX(step > 0 ? s - r : s + r);
      const int entering = ClampX(step > 0 ? s + r + 1 : s - r - 1);
      if (leaving == entering) continue;
      Lanes::SubAddWrap(group, columns_.MiddleGroup(c, leaving), columns_.MiddleGroup(c, entering),
                        kMiddlePerCoarse);
    }
  }

  static constexpr int kShortMove = 8;
  static constexpr int kMaxRowsDown = 3;
  // Below about radius 40 a group is rebuilt (in byte lanes) for less than the bookkeeping of
  // kept states costs; from there on they pay, up to 40 % at radius 100 and 150 (timed on
  // smooth data at radii 20, 30, 40, 50, 100 and 150).
  static constexpr int kKeepFromRadius = 40;

  // Middle bins of the current row's leaving and entering source rows, from column
  // columnBegin, once binsRow_ is the current row (see MoveFineDown).
  std::uint8_t* const leavingBins_;
  std::uint8_t* const enteringBins_;
  int binsRow_ = kUnbuilt;
  // Row steps serve the catch-ups from kept states.
  RowStep rowStep_;
  const bool rowSteps_ = job_.radius >= kKeepFromRadius;
  const int keptStates_ = job_.radius >= kKeepFromRadius ? KeptStates::kCount : 0;
  KeptStates keptFine_[kMiddleBins];
  // Middle groups keep their first 16 counts, where the row step serves them.
  KeptStates keptMiddle_[kCoarseBins];
};

}  // namespace ulvane::histogram_median
