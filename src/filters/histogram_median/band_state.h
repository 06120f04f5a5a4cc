// What one band of the histogram median owns while it runs (its column histograms, its window,
// its scratch rows), the pool that keeps such states between calls, and what every part of a
// band's filter reads (BandContext).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "filters/histogram_median.h"
#include "filters/histogram_median/bins.h"
#include "filters/histogram_median/columns.h"

namespace ulvane::histogram_median {

struct alignas(64) WindowHistogram {
  std::uint16_t coarse[kCoarseBins];
  std::uint16_t middle[kMiddleBins];
  std::uint16_t fine[kFineBins];
};

// One part of a call: its output columns and rows, and the columns it keeps histograms of.
struct RegionJob {
  MedianKind kind;
  int radius;
  int width, height;
  int xBegin, xEnd;            // output columns
  int columnBegin, columnEnd;  // columns with histograms: those the windows of the outputs read
  const std::uint16_t* source;
  std::uint16_t* output1;
  std::uint16_t* output2;
  FineStorage storage;  // of the column histograms

  const std::uint16_t* SourceRow(int row) const {
    return source + static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
  }
  int ClampX(int x) const { return std::clamp(x, 0, width - 1); }
  int ClampY(int y) const { return std::clamp(y, 0, height - 1); }
};

// Everything one band owns while it runs.
struct BandState {
  ColumnHistograms columns;
  // Whether every column count is zero, as a state must be to serve another call; and whether
  // a run should take its counts back out when it ends, for a pool that keeps states.
  bool zero = true;
  bool keep = false;
  std::unique_ptr<WindowHistogram> window;
  // The middle bins of the leaving and of the entering source row of a row move, `width` each.
  std::unique_ptr<std::uint8_t[]> middleBins;
  // Where their samples count in a row step (see RowStep), `width` each.
  std::unique_ptr<std::uint16_t[]> stepIndices;

  // Throws std::bad_alloc for the small parts, returns false for the histograms.
  bool Allocate(int width, FineStorage storage);
};

// Band states kept between calls while a HistogramWorkspace is open. Fresh memory costs a
// page fault and a cleared page every 4 KB (or 2 MB), which for tens of megabytes is a good
// part of a call; a kept state is already zero.
class BandPool {
 public:
  static BandPool& Instance();

  // A state for `width` columns, or null when memory runs out; one allocated afresh has room
  // for `reserve` columns, so that later calls a little wider can take it too.
  std::unique_ptr<BandState> Take(int width, FineStorage storage, int reserve);
  // Keeps a state that is zero again while a workspace is open; otherwise releases it.
  void Give(std::unique_ptr<BandState> state);

  void Open();
  void Close();

 private:
  std::mutex mutex_;
  int open_ = 0;
  std::vector<std::unique_ptr<BandState>> kept_;
};

// Runs the output rows yBegin .. yEnd-1 of a band: rowPass(y) for each, with the column
// histograms holding the 2r + 1 source rows of row y's windows (edge rows repeated). They are
// filled with the first window's rows, moved down a row before each further row, and, when the
// state is to be kept, emptied after the last one: taking those rows back out is far less work
// than clearing every count, and leaves the state ready for the next call.
template <class Lanes, FineStorage kStore, class RowPass>
void RunBandRows(const RegionJob& job, BandState& state, int yBegin, int yEnd, RowPass&& rowPass) {
  const int r = job.radius;
  const int first = job.columnBegin, end = job.columnEnd;
  ColumnHistograms& columns = state.columns;
  state.zero = false;
  // Rows in once, as a row move brings them in; an edge row repeated, with its weight.
  ForEachClampedRun(yBegin - r, yBegin + r, job.height, [&](int row, int weight) {
    const std::uint16_t* line = job.SourceRow(row);
    if (weight == 1) {
      columns.ReplaceRow<kStore, Lanes, false, true>(nullptr, line, first, end);
    } else {
      for (int x = first; x < end; ++x) columns.Add<kStore>(x, Key(line[x]), weight);
    }
  });
  for (int y = yBegin; y < yEnd; ++y) {
    if (y > yBegin) {
      // Every column loses the row that leaves the window and gains the one that enters.
      const int leavingRow = job.ClampY(y - 1 - r);
      const int enteringRow = job.ClampY(y + r);
      if (leavingRow != enteringRow) {
        columns.ReplaceRow<kStore, Lanes>(job.SourceRow(leavingRow), job.SourceRow(enteringRow),
                                          first, end);
      }
    }
    rowPass(y);
  }
  if (!state.keep) return;  // released after the call, counts and all
  const int last = std::max(yBegin, yEnd - 1);
  ForEachClampedRun(last - r, last + r, job.height, [&](int row, int weight) {
    const std::uint16_t* line = job.SourceRow(row);
    if (weight == 1) {
      columns.ReplaceRow<kStore, Lanes, true, false>(line, nullptr, first, end);
    } else {
      for (int x = first; x < end; ++x) columns.Add<kStore>(x, Key(line[x]), -weight);
    }
  });
  state.zero = true;
}

// What every part of a band's filter reads: its job, its column histograms and window, the
// rank of the median, and the output row in progress.
class BandContext {
 protected:
  BandContext(const RegionJob& job, BandState& state)
      : job_(job),
        columns_(state.columns),
        window_(*state.window),
        rank_(static_cast<std::uint32_t>(2 * job.radius * (job.radius + 1))) {}

  const std::uint16_t* SourceRow(int row) const { return job_.SourceRow(row); }
  int ClampX(int x) const { return job_.ClampX(x); }
  int ClampY(int y) const { return job_.ClampY(y); }
  // Middle group c and fine group m of the window.
  std::uint16_t* MiddleWindow(int c) { return window_.middle + c * kMiddlePerCoarse; }
  std::uint16_t* FineWindow(int m) { return window_.fine + m * kFinePerMiddle; }

  // The columns that leave and enter as the window moves from column `from` to `to` of a row:
  // two runs of consecutive columns, given by their first column; no columns when the move is
  // empty or touches an edge, where the columns repeat.
  struct Runs {
    int leaving = 0, entering = 0, columns = 0;
  };
  Runs RunsBetween(int from, int to) const {
    const int r = job_.radius;
    if (to > from) {
      // Leaving from - r .. to - r - 1, entering from + r + 1 .. to + r.
      if (from - r < 0 || to + r > job_.width - 1) return {};
      return {from - r, from + r + 1, to - from};
    }
    // Leaving to + r + 1 .. from + r, entering to - r .. from - r - 1.
    if (to - r < 0 || from + r > job_.width - 1) return {};
    return {to + r + 1, to - r, from - to};
  }

  const RegionJob& job_;
  ColumnHistograms& columns_;
  WindowHistogram& window_;
  // The window's rank of the median: 2r(r + 1) samples lie below it.
  const std::uint32_t rank_;
  int row_ = 0;
};

}  // namespace ulvane::histogram_median
