// The large-window median, minimum and maximum of FilterThreeLevel: this file checks the call,
// cuts the region into parts and runs them on the shared workers; the parts of the filter live
// in histogram_median/:
//   bins.h               the three levels of bins and their groups
//   lanes.h, lanes_sse2.h, lanes_avx2.h  the count arithmetic, scalar, SSE2 and AVX2, with
//                        identical results
//   columns.h            the column histograms
//   band_state.h         what a band owns, the pool that keeps it between calls, the rows' driver
//   row_step.h           the row step
//   groups.h             exact window groups caught up to a column, and their kept states
//   slide.h              the slide, the saturation bookkeeping, the rank searches
//   walks.h              the followed and saturating walks
//   band_filter.h        a band's median, row by row (radius 1 to 255)
//   plain.h              the plain saturating path (min/max from radius 128, medians from 256)
//
// Glossary of the words the parts use:
//   key            a sample AND 0x1FFF: the filters order 13-bit keys, not samples.
//   coarse, middle, fine level   the bins of key >> 9 (16 bins), key >> 5 (256) and key (8192).
//   group          the bins of one level under one bin of the level above: middle group c (16
//                  bins under coarse bin c), fine group m (32 bins under middle bin m).
//   column histogram   the counts of one column over the 2r + 1 source rows of the output row.
//   window         the counts of the 2r + 1 columns around the output column, edges repeated.
//   rank           2r(r + 1): the median is the key with that many window samples below it.
//   band           a part of the output rows, with histograms of every column it reads.
//   strip          a part of the output columns, with histograms of its columns and the r on
//                  either side; only windows that cannot saturate are cut into strips.
//   saturating count   a window count kept between 0 and 65535 by clamping: from radius 128 a
//                  window holds more than 65535 samples, and the results follow that arithmetic.
//   exact group    a window group none of whose counts can have saturated in the row: the sum of
//                  its columns' groups modulo 2^16, brought up to date only when a search needs it.
//   stamp          the column and row an exact group was last brought up to date at.
//   catch-up       bringing an exact group to a column: from its stamp, a kept state or afresh.
//   kept state     a copy of an exact group where it came into use in a recent row, from which
//                  the next row catches it up (radius 40 and up).
//   row step       the change of the whole fine window from one row to the next at one column,
//                  shared by the groups moved down near it.
//   slide          the move of the window from one output column to the next.
//   quiet slide    a slide that moves the coarse level only: no group became eager or watched
//                  and no horizon came.
//   eager          a group moved with saturation at every column for the rest of its row.
//   watched        a coarse bin at 65535 whose middle group is still exact, up to its horizon.
//   horizon        the column up to which a watched coarse bin's middle group stays exact.
//   tracked group  the fine group of the last median, where the next one most likely lies.
//   followed       medians taken in the tracked group column after column, without a search
//                  from the coarse level (the walks).
//   saturating walk    the walk with saturation: the coarse and middle bins of the tracked group
//                  confirmed by one masked sum of the bins below it.
//   carry          a column's fine count above 255 (radius 128 to 255): its byte keeps the count
//                  modulo 256 and its group notes the bin that carries 256 more.
//   paired order   the lane order of window fine groups summed from bytes: in each run of 16
//                  bins, the even ones, then the odd ones.
//   plain path     every bin moved with saturation at every column, for inputs the enhancement
//                  never has.
#include "filters/histogram_median.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "filters/histogram_median/band_filter.h"
#include "filters/histogram_median/band_state.h"
#include "filters/histogram_median/bins.h"
#include "filters/histogram_median/columns.h"
#include "filters/histogram_median/lanes_avx2.h"
#include "filters/histogram_median/plain.h"
#include "filters/running_extremes.h"
#include "platform/workers.h"

namespace ulvane {
namespace {

using histogram_median::BandFilter;
using histogram_median::BandPool;
using histogram_median::BandState;
using histogram_median::CountsMaySaturate;
using histogram_median::FineStorage;
using histogram_median::FineStorageFor;
using histogram_median::Key;
using histogram_median::RegionJob;

template <class Lanes>
void RunBand(const RegionJob& job, BandState& state, int yBegin, int yEnd) {
  // The band filter serves the median while its columns keep their fine counts in bytes (radius
  // 255 and below); the plain path the rest (see plain.h).
  if (job.kind != kMedianKindMedian || job.storage == FineStorage::kWords) {
    histogram_median::RunPlainBand<Lanes>(job, state, yBegin, yEnd);
  } else if (CountsMaySaturate(job.radius)) {
    std::make_unique<BandFilter<Lanes, true>>(job, state)->Run(yBegin, yEnd);
  } else {
    std::make_unique<BandFilter<Lanes, false>>(job, state)->Run(yBegin, yEnd);
  }
}

void RunBandWith(VectorPath path, const RegionJob& job, BandState& state, int yBegin, int yEnd) {
#if ULVANE_HAVE_AVX2_LANES
  if (path >= VectorPath::kAvx2) {
    RunBand<histogram_lanes::Avx2Lanes>(job, state, yBegin, yEnd);
    return;
  }
#endif
#if ULVANE_HAVE_SSE2_LANES
  if (path != VectorPath::kScalar) {
    RunBand<histogram_lanes::Sse2Lanes>(job, state, yBegin, yEnd);
    return;
  }
#endif
  (void)path;
  RunBand<histogram_lanes::ScalarLanes>(job, state, yBegin, yEnd);
}

// Bands of rows a strip is cut into when several threads share the strips.
constexpr int kMostBandsPerStrip = 4;

// Parts for `length` rows (bands) or columns (strips).
int AutomaticPartCount(int length, int radius) {
  // A band fills its own column histograms over 2r + 1 rows first and holds 8736 to 16928
  // bytes a column; a strip keeps r more columns on each side. A few parts of at least that
  // size pay off, many do not.
  const int minimumLength = std::max(64, 2 * radius + 1);
  const int byLength = std::max(1, length / minimumLength);
  return platform::WorkersFor(0, byLength);
}

}  // namespace

bool FilterThreeLevel(MedianKind kind, ThreeLevelEdge edge, int radius, int width, int height,
                      std::uint16_t* output1, std::uint16_t* output2, const std::uint16_t* source,
                      const FilterOptions& options) {
  if (radius < 0 || radius > kMaxThreeLevelRadius || source == nullptr || output1 == nullptr ||
      CheckedSampleCount(width, height) == 0 ||
      (kind != kMedianKindMedian && kind != kMedianKindMinMax)) {
    return false;
  }
  if (kind == kMedianKindMedian) output2 = nullptr;
  if (radius == 0) {
    // A window of one sample: its key is the median, minimum and maximum.
    const std::size_t samples = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (std::size_t i = 0; i < samples; ++i) {
      output1[i] = static_cast<std::uint16_t>(Key(source[i]));
      if (output2 != nullptr) output2[i] = static_cast<std::uint16_t>(Key(source[i]));
    }
    return true;
  }
  if (kind == kMedianKindMinMax && !CountsMaySaturate(radius)) {
    // Unsaturated counts give the true window extremes, which two running passes find for a
    // fraction of the cost.
    return RunningMinMax(edge, radius, width, height, output1, output2, source);
  }

  RegionJob job{kind, radius, width,  height,  0,       width,
                0,    width,  source, output1, output2, FineStorageFor(radius)};
  int yBegin = 0, yEnd = height;
  if (edge == ThreeLevelEdge::kWithoutBorder) {
    if (width < 2 * radius + 1 || height < 2 * radius + 1) return true;  // no window fits
    job.xBegin = radius;
    job.xEnd = width - radius;
    yBegin = radius;
    yEnd = height - radius;
  }

  // Parts run in parallel threads, each with its own histograms. Where nothing saturates the
  // outputs are exact, so the columns can be split: each strip keeps histograms for its own
  // columns and the r on either side, which together take about the memory of one band.
  // Saturating windows depend on where their row starts, so there the rows are split, and
  // each band keeps histograms for every column.
  const bool strips = edge == ThreeLevelEdge::kBorder && !CountsMaySaturate(radius);
  const int length = strips ? width : height;
  int parts = 1;
  if (edge == ThreeLevelEdge::kBorder) {
    parts = options.threads > 0 ? options.threads : AutomaticPartCount(length, radius);
    parts = std::clamp(parts, 1, std::min(length, 64));
  }
  struct Part {
    RegionJob job;
    int yBegin, yEnd;
  };
  const auto plan = [&](int count) {
    std::vector<Part> list;
    for (int i = 0; i < count; ++i) {
      const auto cut = [&](int k) {
        return static_cast<int>(platform::PartBoundary(length, count, k));
      };
      Part part{job, yBegin, yEnd};
      if (strips) {
        part.job.xBegin = cut(i);
        part.job.xEnd = cut(i + 1);
        part.job.columnBegin = std::max(0, part.job.xBegin - radius);
        part.job.columnEnd =
            static_cast<int>(std::min<std::int64_t>(width, std::int64_t{part.job.xEnd} + radius));
      } else if (count > 1) {
        part.yBegin = cut(i);
        part.yEnd = cut(i + 1);
      }
      list.push_back(part);
    }
    return list;
  };

  // Fewer parts when memory runs short; none at all is a failure.
  BandPool& pool = BandPool::Instance();
  // Strips are allocated wide enough for any radius below 128, so that the medians of one
  // enhancement, at several radii, reuse the same histograms.
  const auto reserveFor = [&](int count) {
    if (!strips) return width;
    return static_cast<int>(std::min<std::int64_t>(width, (width + count - 1) / count + 2 * 127));
  };
  std::vector<Part> partList;
  std::vector<std::unique_ptr<BandState>> states;
  while (true) {
    try {
      partList = plan(parts);
      const int reserve = reserveFor(parts);
      // Any state serves any strip (see below): each is taken wide enough for the widest.
      int widest = 0;
      for (const Part& part : partList)
        widest = std::max(widest, part.job.columnEnd - part.job.columnBegin);
      for (std::size_t i = 0; i < partList.size(); ++i) {
        std::unique_ptr<BandState> state = pool.Take(widest, job.storage, reserve);
        if (!state) break;
        states.push_back(std::move(state));
      }
    } catch (const std::bad_alloc&) {
    }
    if (!states.empty() && states.size() == partList.size()) break;
    const int taken = static_cast<int>(states.size());
    for (auto& state : states) pool.Give(std::move(state));
    states.clear();
    if (taken == 0) return false;
    parts = taken;
  }

  // With more than one strip, each strip's rows are cut into a few bands, which the threads
  // take, each with its own histograms, emptied after every band for the next:
  // strips of real images cost unequally (one side holds more edges than the other), and a
  // thread whose strip is done takes over the rest of the other's. A band fills its histograms
  // with 2r + 1 rows and empties them again; at least 4 (2r + 1) rows a band keep that to a
  // small part of its row moves.
  const int rows = yEnd - yBegin;
  const int bands =
      strips && parts > 1 ? std::clamp(rows / (4 * (2 * radius + 1)), 1, kMostBandsPerStrip) : 1;
  const VectorPath path = options.Path();
  // Each thread runs the bands of its own strip in turn, then helps with the others' that are
  // not yet taken: mostly its histograms serve one strip, whose keys fill fewer of their pages.
  // A thread that could not be started has its share run by the caller.
  const auto taken = std::make_unique<std::atomic<int>[]>(static_cast<std::size_t>(parts));
  platform::RunParts(parts, parts, [&](int thread) {
    BandState& state = *states[static_cast<std::size_t>(thread)];
    if (parts > 1) state.keep = true;  // emptied for the next band it may take
    for (int k = 0; k < parts; ++k) {
      const int strip = (thread + k) % parts;
      const Part& part = partList[static_cast<std::size_t>(strip)];
      const auto cut = [&](int band) {
        return part.yBegin +
               static_cast<int>(platform::PartBoundary(part.yEnd - part.yBegin, bands, band));
      };
      for (int band = taken[strip].fetch_add(1); band < bands; band = taken[strip].fetch_add(1)) {
        // Zero in any layout: the histograms take the strip's width and origin.
        state.columns.Reuse(part.job.columnEnd - part.job.columnBegin, part.job.storage);
        state.columns.SetOrigin(part.job.columnBegin);
        RunBandWith(path, part.job, state, cut(band), cut(band + 1));
      }
    }
  });
  for (auto& state : states) pool.Give(std::move(state));
  return true;
}

}  // namespace ulvane
