#include "filters/histogram_median.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "filters/histogram_median/lanes_sse2.h"
#include "filters/running_extremes.h"
#include "platform/memory.h"
#include "platform/workers.h"

namespace ulvane {
namespace {

constexpr int kCoarseBins = 16;
constexpr int kMiddleBins = 256;
constexpr int kFineBins = 8192;
constexpr int kMiddlePerCoarse = 16;
constexpr int kFinePerMiddle = 32;
constexpr unsigned kKeyMask = 0x1FFF;
constexpr int kUnbuilt = -0x40000000;

inline unsigned Key(std::uint16_t sample) { return sample & kKeyMask; }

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
constexpr PrefixMasks kPrefixMasks = MakePrefixMasks();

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

// Zero-filled 16-bit counts, in pages fresh from the system: they come cleared, and a page is
// cleared only when first touched. Large arrays start on a huge page and ask for huge pages:
// the column histograms are read a few cache lines at a time all over tens of megabytes, and
// with 4 KB pages nearly every such read would also miss the TLB.
class CountArray {
 public:
  bool Allocate(std::size_t count) {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(std::uint16_t) -
                    platform::kHugePageBytes) {
      return false;
    }
    const std::size_t bytes = count * sizeof(std::uint16_t);
    // A huge page more than asked for, to start on the first huge page inside.
    const bool huge = bytes >= 2 * platform::kHugePageBytes;
    storage_ = platform::ZeroedPages(bytes + (huge ? platform::kHugePageBytes : 0));
    if (storage_.Empty()) return false;
    data_ = static_cast<std::uint16_t*>(storage_.Data());
    if (huge) {
      data_ = reinterpret_cast<std::uint16_t*>(
          platform::RoundUpToHugePages(reinterpret_cast<std::uintptr_t>(data_)));
      platform::AdviseHugePagesInside(data_, bytes);
    }
    capacity_ = count;
    return true;
  }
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

FineStorage FineStorageFor(int radius) {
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
  bool Allocate(int width, FineStorage storage) {
    width_ = static_cast<std::size_t>(width);
    storage_ = storage;
    return coarse_.Allocate(width_ * kCoarseBins) && middle_.Allocate(width_ * kMiddleBins) &&
           fine_.Allocate(FineCounts(width_, storage)) &&
           carried_.Allocate(CarriedCounts(width_, storage));
  }
  // Columns origin .. origin + width - 1 of the region (a strip of it, or all of it).
  void SetOrigin(int origin) { origin_ = origin; }
  // Takes a narrower region in histograms that are all zero again (see BandFilter::Run).
  bool Reuse(int width, FineStorage storage) {
    const auto w = static_cast<std::size_t>(width);
    if (storage != storage_ || w * kCoarseBins > coarse_.Capacity() ||
        w * kMiddleBins > middle_.Capacity() || FineCounts(w, storage) > fine_.Capacity() ||
        CarriedCounts(w, storage) > carried_.Capacity()) {
      return false;
    }
    width_ = w;
    return true;
  }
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

struct alignas(64) WindowHistogram {
  std::uint16_t coarse[kCoarseBins];
  std::uint16_t middle[kMiddleBins];
  std::uint16_t fine[kFineBins];
};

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
  // Where their samples count in a row step (see BandFilter::RowStepAt), `width` each.
  std::unique_ptr<std::uint16_t[]> stepIndices;

  bool Allocate(int width, FineStorage storage) {
    window = std::make_unique<WindowHistogram>();
    middleBins = std::make_unique<std::uint8_t[]>(2 * static_cast<std::size_t>(width));
    stepIndices =
        std::make_unique_for_overwrite<std::uint16_t[]>(2 * static_cast<std::size_t>(width));
    return columns.Allocate(width, storage);
  }
};

// Band states kept between calls while a HistogramWorkspace is open. Fresh memory costs a
// page fault and a cleared page every 4 KB (or 2 MB), which for tens of megabytes is a good
// part of a call; a kept state is already zero.
class BandPool {
 public:
  static BandPool& Instance() {
    static BandPool pool;
    return pool;
  }

  // A state for `width` columns; one allocated afresh has room for `reserve` columns, so that
  // later calls a little wider can take it too.
  std::unique_ptr<BandState> Take(int width, FineStorage storage, int reserve) {
    bool keep = false;
    {
      std::lock_guard lock(mutex_);
      keep = open_ > 0;
      for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if ((*it)->columns.Reuse(width, storage)) {
          std::unique_ptr<BandState> state = std::move(*it);
          kept_.erase(it);
          state->keep = keep;
          return state;
        }
      }
    }
    try {
      auto state = std::make_unique<BandState>();
      if (state->Allocate(std::max(width, reserve), storage) &&
          state->columns.Reuse(width, storage)) {
        state->keep = keep;
        return state;
      }
    } catch (const std::bad_alloc&) {
    }
    return nullptr;
  }

  void Give(std::unique_ptr<BandState> state) {
    std::lock_guard lock(mutex_);
    constexpr std::size_t kMostKept = 4;  // the bands of one call and a worker or two
    if (open_ > 0 && state->zero && kept_.size() < kMostKept) kept_.push_back(std::move(state));
  }

  void Open() {
    std::lock_guard lock(mutex_);
    ++open_;
  }
  void Close() {
    std::vector<std::unique_ptr<BandState>> released;
    {
      std::lock_guard lock(mutex_);
      if (--open_ == 0) released.swap(kept_);
    }
  }

 private:
  std::mutex mutex_;
  int open_ = 0;
  std::vector<std::unique_ptr<BandState>> kept_;
};

// The filter proper for the output rows yBegin .. yEnd-1 of one region.
//
// The coarse window level is moved at every column, with saturation. A middle group is kept
// exact and brought up to date only when a search enters it, as long as none of its counts can
// have saturated in the current row (then the sum of the columns that entered minus those that
// left, modulo 2^16, is the saturating result): while its coarse bin has not reached 65535,
// and after that as long as a bound on its largest count says so (see Watch). From there on it
// is moved with saturation at every column for the rest of the row. The min/max
// kind moves every middle group at every column. Fine groups (32 bins) follow the same rule
// under their middle bin. Below radius 128 nothing can saturate and that bookkeeping is
// compiled out; there the median's fine group is followed instead: while the median stays in
// it, each move updates the number of samples below it from the two columns, moves the group
// itself by one column and searches only its 32 bins. With saturation the median's fine group
// is followed too, as long as it has not saturated: one masked sum of the coarse and middle
// bins below it confirms its coarse and middle bins in place of the walks.
template <class Lanes, bool kMaySaturate, MedianKind kKind, FineStorage kStore>
class BandFilter {
  // Windows that cannot saturate have fewer than 256 rows: every column count fits a byte.
  static_assert(kMaySaturate || kStore == FineStorage::kBytes);
  static constexpr bool kNarrow = kStore != FineStorage::kWords;
  static constexpr bool kCarries = kStore == FineStorage::kBytesWithCarry;
  // Middle groups are brought up to date only when a search needs them, while they cannot have
  // saturated (see Slide). The extremes want two groups at every sample, for which moving
  // every touched group at every column costs less.
  static constexpr bool kLazyMiddle = !kMaySaturate || kKind == kMedianKindMedian;

  // A state of a window group (fine, or middle in its first 16 counts) at column x of a row.
  struct KeptState {
    int x = 0;
    int row = kUnbuilt;
    alignas(16) std::uint16_t counts[kFinePerMiddle] = {};
  };

  // The lane of fine bin `bin` in a fine group of the window: groups summed from 8-bit column
  // counts are in paired order (see histogram_median_lanes.h).
  static unsigned FineLane(unsigned bin) {
    if constexpr (kNarrow) {
      return histogram_lanes::kPairedLanes.lane[bin];
    } else {
      return bin;
    }
  }

 public:
  BandFilter(const RegionJob& job, BandState& state)
      : job_(job),
        state_(state),
        columns_(state.columns),
        window_(*state.window),
        leavingBins_(state.middleBins.get()),
        enteringBins_(state.middleBins.get() + (job.columnEnd - job.columnBegin)),
        rank_(static_cast<std::uint32_t>(2 * job.radius * (job.radius + 1))) {
    std::fill(std::begin(stamp_), std::end(stamp_), 0);
    std::fill(std::begin(stampRow_), std::end(stampRow_), kUnbuilt);
  }

  void Run(int yBegin, int yEnd) {
    const int r = job_.radius;
    const int first = job_.columnBegin, end = job_.columnEnd;
    state_.zero = false;
    // Rows in once, as a row move brings them in; an edge row repeated, with its weight.
    ForEachClampedRun(yBegin - r, yBegin + r, job_.height, [&](int row, int weight) {
      const std::uint16_t* line = SourceRow(row);
      if (weight == 1) {
        columns_.template ReplaceRow<kStore, Lanes, false, true>(nullptr, line, first, end);
      } else {
        for (int x = first; x < end; ++x) columns_.template Add<kStore>(x, Key(line[x]), weight);
      }
    });
    for (int y = yBegin; y < yEnd; ++y) {
      if (y > yBegin) MoveColumnsDown(y);
      RowPass(y);
    }
    if (!state_.keep) return;  // released after the call, counts and all
    // Back to zero by taking out the rows of the last window: far less work than clearing
    // every count, and the state can serve the next call as it is.
    const int last = std::max(yBegin, yEnd - 1);
    ForEachClampedRun(last - r, last + r, job_.height, [&](int row, int weight) {
      const std::uint16_t* line = SourceRow(row);
      if (weight == 1) {
        columns_.template ReplaceRow<kStore, Lanes, true, false>(line, nullptr, first, end);
      } else {
        for (int x = first; x < end; ++x) columns_.template Add<kStore>(x, Key(line[x]), -weight);
      }
    });
    state_.zero = true;
  }

 private:
  const std::uint16_t* SourceRow(int row) const {
    return job_.source + static_cast<std::size_t>(row) * static_cast<std::size_t>(job_.width);
  }
  int ClampX(int x) const { return std::clamp(x, 0, job_.width - 1); }
  int ClampY(int y) const { return std::clamp(y, 0, job_.height - 1); }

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

  // From output row y - 1 to y: every column loses its leaving row and gains its entering row.
  void MoveColumnsDown(int y) {
    const int leavingRow = ClampY(y - 1 - job_.radius);
    const int enteringRow = ClampY(y + job_.radius);
    if (leavingRow == enteringRow) return;
    columns_.template ReplaceRow<kStore, Lanes>(SourceRow(leavingRow), SourceRow(enteringRow),
                                                job_.columnBegin, job_.columnEnd);
  }

  // Sparse weighted addition of a column's coarse and middle levels to the window.
  void AddColumnCoarseMiddle(int column, int weight) {
    const auto factor = static_cast<std::uint16_t>(std::min(weight, 65535));
    const std::uint16_t* coarse = columns_.Coarse(column);
    Lanes::AddScaledSat(window_.coarse, coarse, factor, kCoarseBins);
    for (std::uint32_t present = Lanes::NonZeroMask(coarse, kCoarseBins); present != 0;
         present &= present - 1) {
      const int c = std::countr_zero(present);
      Lanes::AddScaledSat(window_.middle + c * kMiddlePerCoarse, columns_.MiddleGroup(c, column),
                          factor, kMiddlePerCoarse);
    }
  }

  // Middle group c of the window at column x, with the saturating arithmetic.
  void BuildMiddleSaturating(int c, int x) {
    std::uint16_t* group = window_.middle + c * kMiddlePerCoarse;
    std::memset(group, 0, kMiddlePerCoarse * sizeof(std::uint16_t));
    ForEachClampedRun(x - job_.radius, x + job_.radius, job_.width, [&](int column, int weight) {
      if (columns_.Coarse(column)[c] == 0) return;
      Lanes::AddScaledSat(group, columns_.MiddleGroup(c, column),
                          static_cast<std::uint16_t>(std::min(weight, 65535)), kMiddlePerCoarse);
    });
  }

  void RowPass(int y) {
    const int r = job_.radius;
    const int x0 = job_.xBegin;
    std::memset(window_.coarse, 0, sizeof(window_.coarse));
    row_ = y;
    tracked_ = -1;
    if constexpr (kLazyMiddle) {
      ForEachClampedRun(x0 - r, x0 + r, job_.width, [&](int column, int weight) {
        Lanes::AddScaledSat(window_.coarse, columns_.Coarse(column),
                            static_cast<std::uint16_t>(std::min(weight, 65535)), kCoarseBins);
      });
      std::fill(std::begin(middleRow_), std::end(middleRow_), kUnbuilt);
      if constexpr (kMaySaturate) {
        eagerCoarse_ = watchedCoarse_ = 0;
        nextHorizon_ = kNoHorizon;
        for (unsigned full = Lanes::SaturatedMask16(window_.coarse); full != 0; full &= full - 1) {
          const int c = std::countr_zero(full);
          BuildMiddleSaturating(c, x0);
          Watch(c, x0);
        }
      }
    } else {
      std::memset(window_.middle, 0, sizeof(window_.middle));
      ForEachClampedRun(x0 - r, x0 + r, job_.width,
                        [&](int column, int weight) { AddColumnCoarseMiddle(column, weight); });
      eagerCoarse_ = (1u << kCoarseBins) - 1;
    }
    if constexpr (kMaySaturate) {
      // A group that saturated holds saturated counts, not sums: nothing to move down from.
      for (int i = 0; i < eagerCount_; ++i) stampRow_[eager_[i]] = kUnbuilt;
      eagerCount_ = 0;
      std::fill(std::begin(eagerMask_), std::end(eagerMask_), std::uint16_t{0});
      for (unsigned eager = eagerCoarse_; eager != 0; eager &= eager - 1) {
        const int c = std::countr_zero(eager);
        unsigned full = Lanes::SaturatedMask16(window_.middle + c * kMiddlePerCoarse);
        while (full != 0) {
          const int m = c * kMiddlePerCoarse + std::countr_zero(full);
          full &= full - 1;
          BuildFineSaturating(m, x0);
          MarkEager(m);
        }
      }
    }
    std::uint16_t* out1 =
        job_.output1 + static_cast<std::size_t>(y) * static_cast<std::size_t>(job_.width);
    std::uint16_t* out2 =
        job_.output2 == nullptr
            ? nullptr
            : job_.output2 + static_cast<std::size_t>(y) * static_cast<std::size_t>(job_.width);
    int x = x0;
    if constexpr (kKind == kMedianKindMedian) {
      // Away from the edges no column index needs clamping, and every move changes columns.
      const int innerBegin = std::max(x0, r + 1);
      const int innerEnd = std::min(job_.xEnd - 1, job_.width - r - 1);
      if constexpr (kMaySaturate && kNarrow) {
        // Along the edges, where the leaving column stays column 0 (up to r) or the entering
        // column the last one (from width - r - 1), the median is followed too.
        if (innerBegin < innerEnd && job_.xEnd == job_.width) {
          x = FollowRow<0, 1>(x, innerBegin, out1);
        }
      }
      for (; x < innerBegin && x < job_.xEnd; ++x) {
        out1[x] = static_cast<std::uint16_t>(Median(x));
        if (x + 1 < job_.xEnd) Slide(x);
      }
      for (; x < innerEnd; ++x) {
        if constexpr (!kMaySaturate) {
          x = FollowTracked(x, innerEnd, out1);
        } else if constexpr (kNarrow) {
          x = FollowSaturating(x, innerEnd, out1);
        }
        if (x == innerEnd) break;
        out1[x] = static_cast<std::uint16_t>(Median<true>(x));
        Slide<true>(x);
      }
      if constexpr (kMaySaturate && kNarrow) {
        if (x == innerEnd && innerBegin < innerEnd && job_.xEnd == job_.width) {
          x = FollowRow<1, 0>(x, job_.xEnd - 1, out1);
        }
      }
    }
    for (; x < job_.xEnd; ++x) {
      if constexpr (kKind == kMedianKindMedian) {
        out1[x] = static_cast<std::uint16_t>(Median(x));
      } else {
        out1[x] = static_cast<std::uint16_t>(Minimum(x));
        if (out2 != nullptr) out2[x] = static_cast<std::uint16_t>(Maximum(x));
      }
      if (x + 1 < job_.xEnd) Slide(x);
    }
  }

  // Without saturation, inner columns x .. end-1: writes the medians while they stay in the
  // tracked fine group and moves the window along, as Median<true> and Slide<true> would, in a
  // loop that keeps the columns it reads in running pointers. Returns the first column it
  // could not serve (the window stands there, the tracked group at it or one column before).
  int FollowTracked(int x, int end, std::uint16_t* out) {
    const int m = tracked_;
    if (m < 0 || stamp_[m] != x - 1 || stampRow_[m] != row_) return x;
    const int c = m / kMiddlePerCoarse;
    const std::size_t span = 2 * static_cast<std::size_t>(job_.radius) + 1;
    const int first = job_.columnBegin;
    std::uint16_t* const fineWindow = window_.fine + m * kFinePerMiddle;
    std::uint16_t* const middleWindow = window_.middle + c * kMiddlePerCoarse;
    // Leaving columns: x - 1 - r of the fine group's move to x, x - r of the move to x + 1.
    const std::uint8_t* fine = trackedFine_ + (x - 1 - job_.radius - first) * kFinePerMiddle;
    const std::uint16_t* coarse = columns_.Coarse(x - job_.radius);
    const std::uint16_t* middle = trackedMiddle_ + (x - job_.radius - first) * kMiddlePerCoarse;
    int below = below_;
    int fineAt = x - 1;
    for (; x < end; ++x) {
      if (static_cast<std::uint32_t>(below) > rank_) break;
      const int k = Lanes::MoveAndSearchU8(fineWindow, fine, fine + span * kFinePerMiddle,
                                           rank_ - static_cast<std::uint32_t>(below));
      fine += kFinePerMiddle;
      fineAt = x;
      if (k == kFinePerMiddle) break;
      out[x] = static_cast<std::uint16_t>(m * kFinePerMiddle + k);
      below += Lanes::MoveCountingBelow(window_.coarse, coarse, coarse + span * kCoarseBins,
                                        coarseMask_, middleWindow, middle,
                                        middle + span * kMiddlePerCoarse, middleMask_);
      coarse += kCoarseBins;
      middle += kMiddlePerCoarse;
    }
    stamp_[m] = fineAt;
    middleStamp_[c] = x;
    below_ = below;
    return x;
  }

  // Saturating windows, columns x .. end-1: while the median stays in the fine group of the
  // last one (tracked_, one that has not saturated), its coarse and middle bins are checked
  // with masked sums instead of walked to, and the group is moved and searched in place. The
  // window slides on as in Slide; while the coarse bin has not saturated, its middle group moves
  // along with it and gives the count below the fine group in the same pass. Returns the first
  // column it could not serve, with the window standing there, the middle group too, and the
  // fine group there or one column before it.
  //
  // kLeaving and kEntering are 1 where the leaving or the entering column moves along with the
  // window, 0 at an edge, where it stays column 0 or the last column.
  template <int kLeaving = 1, int kEntering = 1>
  [[gnu::always_inline]] int FollowSaturating(int x, int end, std::uint16_t* out) {
    int m = tracked_;
    // The counts below the median are summed with saturation at 65535, which must lie above the
    // rank (radius 180 and below).
    if (m < 0 || stamp_[m] != x - 1 || stampRow_[m] != row_ ||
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
    MiddleAt<kInner>(c, x);
    // While middle group c is not moved with saturation it is exact, and moving it gives the
    // count below fine group m, with the coarse bins below c, in the same pass; otherwise the
    // count is summed after the slide.
    bool exact = ((eagerCoarse_ >> c) & 1u) == 0;
    bool exactCoarse = exact && ((watchedCoarse_ >> c) & 1u) == 0;
    // The slide's quiet test with its members kept here: they change only in other slides.
    unsigned quietCoarse = QuietCoarse();
    int quietUntil = QuietUntil();
    const std::uint32_t rank = rank_;
    // Where fine group m and middle group c stand, written back to stamp_ and middleStamp_
    // only where something else may read them: before a slide that is not quiet, before the
    // median moves to another group, and on the way out. A step for column x finds the fine
    // group at x - 1 and the middle group at x and moves each one column on; the places are
    // passed, not kept in variables the loop would have to carry.
    const auto settle = [&](int fineAt, int middleAt) {
      stamp_[m] = fineAt;
      if (exact) middleStamp_[c] = middleAt;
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
        const bool quiet =
            ((saturated & ~quietCoarse) | static_cast<unsigned>(x >= quietUntil)) == 0;
        if (!quiet) {
          settle(x, x);
          SlideSaturatingRest(x, leavingAt(x), enteringAt(x), coarse, coarse + span * kCoarseBins,
                              saturated);
          quietCoarse = QuietCoarse();
          quietUntil = QuietUntil();
        }
        coarse += kLeaving * kCoarseBins;
        if (kExactCoarse || exact) {
          if (quiet || ((eagerCoarse_ >> c) & 1u) == 0) {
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
          if (tracked_ != m) {  // its middle bin saturated
            settle(x, x + 1);
            return x + 1;
          }
          exactCoarse = exact && ((watchedCoarse_ >> c) & 1u) == 0;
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
      tracked_ = next;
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
      out[x] = static_cast<std::uint16_t>(Median<kInner>(x));
      Slide<kInner>(x);
      ++x;
    }
    return x;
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
    // Without saturation the middle groups, like the fine ones, are brought up to date only
    // when a search needs them (MiddleGroupAt). The count below the tracked fine group moves
    // with the two columns' counts below it, and its middle group is moved along, as the next
    // search away from the fine group most likely stays in it.
    if constexpr (!kMaySaturate) {
      if (tracked_ >= 0) {
        const int first = job_.columnBegin;
        const int c = tracked_ / kMiddlePerCoarse;
        below_ += Lanes::MoveCountingBelow(
            window_.coarse, lc, ec, coarseMask_, window_.middle + c * kMiddlePerCoarse,
            trackedMiddle_ + (leaving - first) * kMiddlePerCoarse,
            trackedMiddle_ + (entering - first) * kMiddlePerCoarse, middleMask_);
        middleStamp_[c] = x + 1;
        return;
      }
    }
    if constexpr (!kMaySaturate) {
      Lanes::SubAddSat(window_.coarse, lc, ec, kCoarseBins);
    } else {
      SlideSaturating(x, leaving, entering, lc, ec);
    }
  }

  // Slide from column x to x + 1 with saturation: the columns that leave and enter, and their
  // coarse bins. Inlined: it runs at every column, and a call would cost a good part of it.
  // Returns true when only the coarse level moved: nothing became eager, watched or untracked.
  [[gnu::always_inline]] bool SlideSaturating(int x, int leaving, int entering,
                                              const std::uint16_t* lc, const std::uint16_t* ec) {
    const unsigned saturated = Lanes::SubAddSat16(window_.coarse, lc, ec);
    if constexpr (kLazyMiddle) {
      // Mostly there is nothing more to do: one test for all of what follows.
      if (((saturated & ~QuietCoarse()) | static_cast<unsigned>(x >= QuietUntil())) == 0) {
        return true;
      }
    }
    SlideSaturatingRest(x, leaving, entering, lc, ec, saturated);
    return false;
  }

  // For the quiet test of a slide (see SlideSaturatingRest): the coarse bins whose reaching
  // 65535 needs nothing more, and the column from which slides need more in any case.
  unsigned QuietCoarse() const { return eagerCoarse_ | watchedCoarse_; }
  int QuietUntil() const {
    return eagerCoarse_ != 0 || eagerCount_ != 0 ? std::numeric_limits<int>::min() : nextHorizon_;
  }

  // The rest of SlideSaturating after the coarse level moved, `saturated` being its bins at
  // 65535.
  void SlideSaturatingRest(int x, int leaving, int entering, const std::uint16_t* lc,
                           const std::uint16_t* ec, unsigned saturated) {
    // Fine groups already moved with saturation: one step each.
    for (int i = 0; i < eagerCount_; ++i) StepFineSaturating(eager_[i], leaving, entering);

    // While its coarse bin has never reached 65535 in this row, no count of a middle group can
    // have saturated either: the group is then exact, and brought up to date only when a search
    // enters it. A coarse bin that reaches 65535 now has its group brought to x and watched.
    if constexpr (kLazyMiddle) {
      for (unsigned newly = saturated & ~(eagerCoarse_ | watchedCoarse_); newly != 0;
           newly &= newly - 1) {
        const int c = std::countr_zero(newly);
        MiddleGroupAt(c, x);
        Watch(c, x);
      }
      if (x >= nextHorizon_) RenewHorizons(x);
    } else {
      (void)saturated;
    }
    if (eagerCoarse_ == 0) return;
    // A column without samples in a coarse bin has an all-zero middle group there, and a
    // saturating step with zeros subtracts or adds nothing.
    for (unsigned touched = Lanes::NonZeroEither16(lc, ec) & eagerCoarse_; touched != 0;
         touched &= touched - 1) {
      const int c = std::countr_zero(touched);
      const int offset = c * kMiddlePerCoarse;
      unsigned full = Lanes::SubAddSat16(window_.middle + offset, columns_.MiddleGroup(c, leaving),
                                         columns_.MiddleGroup(c, entering)) &
                      ~static_cast<unsigned>(eagerMask_[c]);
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

  // Coarse bin c has reached 65535 in this row, and middle group c of the window stands at
  // column x with its saturating counts. While none of them has reached 65535 they are exact;
  // a column adds at most 2r + 1 to a count, so they stay exact for (65534 - largest) / (2r + 1)
  // more columns. Until then the group is kept like those of unsaturated coarse bins, brought
  // up to date only when a search needs it, and looked at again at that horizon. From the
  // first column where a count might reach 65535 it is moved with saturation at every column.
  void Watch(int c, int x) {
    const std::uint16_t* group = window_.middle + c * kMiddlePerCoarse;
    const int largest = *std::max_element(group, group + kMiddlePerCoarse);
    const int columns = (65534 - largest) / (2 * job_.radius + 1);
    const unsigned bit = 1u << c;
    if (columns <= 0) {
      watchedCoarse_ &= ~bit;
      eagerCoarse_ |= bit;
      return;
    }
    watchedCoarse_ |= bit;
    horizon_[c] = x + columns;
    nextHorizon_ = std::min(nextHorizon_, horizon_[c]);
    middleStamp_[c] = x;
    middleRow_[c] = row_;
  }

  // At column x, before the slide to x + 1: watched groups whose horizon has come are brought
  // to x and looked at again.
  void RenewHorizons(int x) {
    nextHorizon_ = kNoHorizon;
    for (unsigned watched = watchedCoarse_; watched != 0; watched &= watched - 1) {
      const int c = std::countr_zero(watched);
      if (horizon_[c] <= x) {
        MiddleGroupAt(c, x);
        Watch(c, x);
      } else {
        nextHorizon_ = std::min(nextHorizon_, horizon_[c]);
      }
    }
  }

  void MarkEager(int m) {
    if (m == tracked_) tracked_ = -1;
    eager_[eagerCount_++] = m;
    eagerMask_[m / kMiddlePerCoarse] = static_cast<std::uint16_t>(eagerMask_[m / kMiddlePerCoarse] |
                                                                  (1u << (m % kMiddlePerCoarse)));
  }
  bool IsEager(int m) const {
    if constexpr (kMaySaturate) {
      return (eagerMask_[m / kMiddlePerCoarse] >> (m % kMiddlePerCoarse)) & 1u;
    } else {
      return false;
    }
  }

  void StepFineSaturating(int m, int leaving, int entering) {
    const bool out = columns_.MiddleCount(m, leaving) != 0,
               in = columns_.MiddleCount(m, entering) != 0;
    if (!out && !in) return;
    std::uint16_t* group = window_.fine + m * kFinePerMiddle;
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

  void BuildFineSaturating(int m, int x) {
    std::uint16_t* group = window_.fine + m * kFinePerMiddle;
    std::memset(group, 0, kFinePerMiddle * sizeof(std::uint16_t));
    ForEachClampedRun(x - job_.radius, x + job_.radius, job_.width, [&](int column, int weight) {
      if (columns_.MiddleCount(m, column) != 0) {
        alignas(16) std::uint16_t counts[kFinePerMiddle];
        Lanes::AddScaledSat(group, ColumnFineCounts(m, column, counts),
                            static_cast<std::uint16_t>(std::min(weight, 65535)), kFinePerMiddle);
      }
    });
  }

  // Fine group m of column x as 16-bit counts, for the saturating arithmetic: the stored words,
  // or the bytes widened into `scratch` with their carry.
  const std::uint16_t* ColumnFineCounts(int m, int x, std::uint16_t* scratch) {
    if constexpr (kNarrow) {
      std::memset(scratch, 0, kFinePerMiddle * sizeof(std::uint16_t));
      Lanes::AddWrapU8(scratch, columns_.FineGroupNarrow(m, x), kFinePerMiddle);
      if constexpr (kCarries) {
        if (const unsigned bin = columns_.CarriedBin(m, x); bin != 0) {
          scratch[FineLane(bin - 1)] += 256;
        }
      }
      return scratch;
    } else {
      return columns_.FineGroup(m, x);
    }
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

  // Brings a fine group that has not saturated in this row to output column x of row_, from the
  // cheapest of: where it was last brought up to date, one of the few states kept where it came
  // into use in recent rows (a group is used in several stretches of a row, and the next row
  // wants each again near where it started), or afresh from the 2r + 1 columns. A state of an
  // earlier row is moved down first (reading only the leaving and entering source rows), then
  // across.
  void CatchUpFine(int m, int x) {
    const int fromX = stamp_[m], fromY = stampRow_[m];
    if (fromY == row_) {
      if (fromX == x) return;
      // The common case, a group followed along its row: a few steps, nothing to weigh.
      if (std::abs(x - fromX) <= kShortMove) {
        MoveFineAcross(m, fromX, x);
        stamp_[m] = x;
        return;
      }
    }
    const int r = job_.radius;
    std::uint16_t* group = window_.fine + m * kFinePerMiddle;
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
      const KeptState& kept = kept_[m][k];
      const long c = cost(kept.x, kept.row);
      if (c < bestCost) {
        best = k;
        bestCost = c;
      }
    }
    int startX = fromX, startY = fromY;
    if (best >= 0 && bestCost <= rebuild) {
      const KeptState& kept = kept_[m][best];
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
          if constexpr (kNarrow) {
            __builtin_prefetch(columns_.FineGroupNarrow(m, ClampX(column)));
          } else {
            __builtin_prefetch(columns_.FineGroup(m, ClampX(column)));
          }
        }
      }
      for (int y = startY + 1; y < row_; ++y) MoveFineDown(m, startX, y);
      if (startY < row_) {
        // The last row down from the shared row step when it stands near.
        if (rowSteps_ && rowStepRow_ == row_ && std::abs(startX - rowStepAt_) <= r / 4) {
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
    if (keptStates_ > 0) Keep(m, x, row_, group);
    stamp_[m] = x;
    stampRow_[m] = row_;
  }

  // The common case of CatchUpFine: a state kept one row up, a column or two from x, away from
  // the edges and the carries. It is moved down a row and across without weighing the others,
  // which could save a few column reads at most.
  bool CatchUpFromRowAbove(int m, int x, std::uint16_t* group) {
    if constexpr (!kNarrow) return false;
    const int r = job_.radius;
    if (keptStates_ == 0 || x - r - 2 < 0 || x + r + 3 > job_.width - 1 ||
        (kCarries && columns_.AnyCarried(m))) {
      return false;
    }
    for (int k = 0; k < keptStates_; ++k) {
      const KeptState& kept = kept_[m][k];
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
      Keep(m, x, row_, group);
      stamp_[m] = x;
      stampRow_[m] = row_;
      return true;
    }
    return false;
  }

  // Fine group m of the window at column x of the current row, from its 2r + 1 columns.
  void RebuildFine(int m, int x) {
    const int r = job_.radius;
    std::uint16_t* group = window_.fine + m * kFinePerMiddle;
    std::memset(group, 0, kFinePerMiddle * sizeof(std::uint16_t));
    const int first = x - r, last = x + r;
    const int lo = std::max(first, 0), hi = std::min(last, job_.width - 1);
    // Columns repeated at the edges: weighted.
    auto weighted = [&](int column, int weight) {
      if constexpr (kNarrow) {
        Lanes::AddScaledWrapU8(group, columns_.FineGroupNarrow(m, column),
                               static_cast<std::uint16_t>(weight), kFinePerMiddle);
      } else {
        Lanes::AddScaledWrap(group, columns_.FineGroup(m, column),
                             static_cast<std::uint16_t>(weight), kFinePerMiddle);
      }
    };
    int from = lo, to = hi;
    if (lo == hi) {
      weighted(lo, 2 * r + 1);
      AddCarries(m, x, group);
      return;
    }
    if (first < 0) weighted(from++, lo - first + 1);
    if (last > hi) weighted(to--, last - hi + 1);
    if constexpr (kNarrow) {
      // A column holds at most 2r + 1 samples, so byte lanes can add 255 / (2r + 1) columns
      // before they are widened; every column is added, which costs less than testing it.
      // The group of consecutive columns lies in consecutive memory.
      if (from <= to) {
        Lanes::AddColumnsU8(group, columns_.FineGroupNarrow(m, from), to - from + 1,
                            std::max(1, 255 / (2 * r + 1)));
      }
    } else {
      for (int column = from; column <= to; ++column) {
        if (columns_.MiddleCount(m, column) != 0)
          Lanes::AddWrap(group, columns_.FineGroup(m, column), kFinePerMiddle);
      }
    }
    AddCarries(m, x, group);
  }

  // Saves a state of group m (exact: taken before the group saturated in its row) in place of
  // the kept state of the oldest row, or else the next in turn.
  void Keep(int m, int x, int y, const std::uint16_t* counts) {
    Keep(kept_[m], nextKept_[m], x, y, counts, kFinePerMiddle);
  }
  void Keep(KeptState* slots, unsigned& next, int x, int y, const std::uint16_t* counts,
            int count) {
    int slot = 0;
    for (int k = 1; k < kKeptStates; ++k) {
      if (slots[k].row < slots[slot].row) slot = k;
    }
    if (slots[slot].row >= y) slot = static_cast<int>(next++ % kKeptStates);
    slots[slot].x = x;
    slots[slot].row = y;
    std::memcpy(slots[slot].counts, counts,
                static_cast<std::size_t>(count) * sizeof(std::uint16_t));
  }

  // Window of fine group m from column `from` to column `to` of the current row, one column at
  // a time (modulo 2^16: exact, as the group has not saturated).
  void MoveFineAcross(int m, int from, int to) {
    const int r = job_.radius;
    std::uint16_t* group = window_.fine + m * kFinePerMiddle;
    const int step = to > from ? 1 : -1;
    const bool carries = kCarries && columns_.AnyCarried(m);
    if (const Runs runs = RunsBetween(from, to); runs.columns > 0) {
      // Away from the edges the columns that enter, and those that leave, are consecutive.
      if constexpr (kNarrow) {
        Lanes::MoveRunU8(group, columns_.FineGroupNarrow(m, runs.leaving),
                         columns_.FineGroupNarrow(m, runs.entering), runs.columns,
                         kCarries ? 1 : std::max(1, 255 / (2 * r + 1)));
        if (carries) {
          for (int j = 0; j < runs.columns; ++j) {
            if (const unsigned bin = columns_.CarriedBin(m, runs.leaving + j); bin != 0) {
              std::uint16_t& lane = group[FineLane(bin - 1)];
              lane = static_cast<std::uint16_t>(lane - 256);
            }
            if (const unsigned bin = columns_.CarriedBin(m, runs.entering + j); bin != 0) {
              std::uint16_t& lane = group[FineLane(bin - 1)];
              lane = static_cast<std::uint16_t>(lane + 256);
            }
          }
        }
      } else {
        Lanes::MoveRun(group, columns_.FineGroup(m, runs.leaving),
                       columns_.FineGroup(m, runs.entering), runs.columns, kFinePerMiddle);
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
      if constexpr (kNarrow) {
        Lanes::SubAddWrapU8(group, columns_.FineGroupNarrow(m, leaving),
                            columns_.FineGroupNarrow(m, entering), kFinePerMiddle);
        if (carries) {
          if (const unsigned bin = columns_.CarriedBin(m, leaving); bin != 0) {
            std::uint16_t& lane = group[FineLane(bin - 1)];
            lane = static_cast<std::uint16_t>(lane - 256);
          }
          if (const unsigned bin = columns_.CarriedBin(m, entering); bin != 0) {
            std::uint16_t& lane = group[FineLane(bin - 1)];
            lane = static_cast<std::uint16_t>(lane + 256);
          }
        }
      } else {
        Lanes::SubAddWrap(group, columns_.FineGroup(m, leaving), columns_.FineGroup(m, entering),
                          kFinePerMiddle);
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
    std::uint16_t* group = window_.fine + m * kFinePerMiddle;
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
  // Every group moved down into this row near the same columns shares one sliding count of the
  // samples entering and leaving under the window (rowStep_), which costs four counts a column
  // it slides over; a group moved on its own tests both source rows under the whole window.
  void AddRowStep(int m, int x, std::uint16_t* group) {
    if (RowStepAt(x)) Lanes::AddWrap(group, rowStep_ + m * kFinePerMiddle, kFinePerMiddle);
  }

  // Middle group c likewise: each middle bin changes by the total of its fine group's change.
  void AddRowStepMiddle(int c, int x, std::uint16_t* group) {
    if (RowStepAt(x))
      Lanes::AddGroupTotals(group, rowStep_ + c * kMiddlePerCoarse * kFinePerMiddle);
  }

  // Slides rowStep_ to column x of row_; false when the window keeps its source rows.
  bool RowStepAt(int x) {
    // Mostly a few columns on from the last catch-up, away from the edges: no clamping.
    const int r = job_.radius, from = rowStepAt_;
    if (rowStepRow_ == row_ && std::min(from, x) - r >= 0 && std::max(from, x) + r < job_.width &&
        std::abs(x - from) <= 2 * r + 1) {
      SlideRowStep(from, x, [](int column) { return column; });
      rowStepAt_ = x;
      return true;
    }
    return RowStepAtAnew(x);
  }

  // The row step's columns from `from` to x: `at` maps a window column to the column it reads.
  template <class At>
  void SlideRowStep(int from, int x, At at) {
    const int r = job_.radius;
    const StepCounter count = StepCounterHere();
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

  // Counts the samples of one column of the two source rows into rowStep_, `weight` times.
  struct StepCounter {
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
  StepCounter StepCounterHere() {
    const std::size_t columns = static_cast<std::size_t>(job_.columnEnd - job_.columnBegin);
    return {rowStep_, stepIndex_, stepIndex_ + columns, job_.columnBegin};
  }

  // Zeroes rowStep_ before it is built afresh. Only the samples of the columns under its window
  // can have left counts that are not zero: clearing those few hundred counts costs far less
  // than clearing all of them.
  void ClearRowStep() {
    if (rowStepRow_ == kUnbuilt) {
      std::memset(rowStep_, 0, sizeof(rowStep_));
      return;
    }
    const int r = job_.radius, at = rowStepAt_;
    const StepCounter count = StepCounterHere();
    const int lo = ClampX(at - r), hi = ClampX(at + r);
    for (int column = lo; column <= hi; ++column) count.Clear(column);
  }

  // RowStepAt at the first use in a row, far from the last, or near the edges.
  [[gnu::noinline]] bool RowStepAtAnew(int x) {
    const int r = job_.radius;
    const int leavingRow = ClampY(row_ - 1 - r);
    const int enteringRow = ClampY(row_ + r);
    if (leavingRow == enteringRow) return false;
    const StepCounter count = StepCounterHere();
    const bool fresh = rowStepRow_ != row_;
    const int from = rowStepAt_;
    const bool anew = fresh || std::abs(x - from) > 2 * r + 1;
    if (anew) ClearRowStep();
    if (fresh) {
      const int origin = job_.columnBegin;
      const std::size_t columns = static_cast<std::size_t>(job_.columnEnd - origin);
      const std::uint16_t* leaving = SourceRow(leavingRow) + origin;
      const std::uint16_t* entering = SourceRow(enteringRow) + origin;
      std::uint16_t* const outs = stepIndex_;
      std::uint16_t* const ins = stepIndex_ + columns;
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
      SlideRowStep(from, x, [&](int column) { return ClampX(column); });
    }
    rowStepAt_ = x;
    rowStepRow_ = row_;
    return true;
  }

  // Middle group c of the window at column x of the current row, for a group that is exact
  // (none of its counts can have saturated; see Slide): moved along from where it was last used
  // in this row, or down and across from a state kept one row up, or summed afresh from the
  // 2r + 1 columns when that is nearer.
  const std::uint16_t* MiddleGroupAt(int c, int x) {
    std::uint16_t* group = window_.middle + c * kMiddlePerCoarse;
    const int r = job_.radius;
    const int from = middleStamp_[c];
    if (middleRow_[c] == row_ && 2 * std::abs(x - from) <= 2 * r + 1) {
      MoveMiddleAcross(c, from, x);
      middleStamp_[c] = x;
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
      int from = lo, to = hi;
      if (lo == hi) {
        weighted(lo, 2 * r + 1);
      } else {
        if (first < 0) weighted(from++, lo - first + 1);
        if (last > hi) weighted(to--, last - hi + 1);
        if (from <= to)
          Lanes::AddRun(group, columns_.MiddleGroup(c, from), to - from + 1, kMiddlePerCoarse);
      }
    }
    // As with fine groups, where a middle group comes into use is where the next row wants it.
    if (rowSteps_) {
      Keep(keptMiddle_[c], nextKeptMiddle_[c], x, row_, group, kMiddlePerCoarse);
    }
    middleStamp_[c] = x;
    middleRow_[c] = row_;
    return group;
  }

  // Middle group c from a state kept one row up, within r / 2 columns of x: moved down by the
  // shared row step, then across. A rebuild reads 2r + 1 columns; this, at most r.
  bool MiddleFromRowAbove(int c, int x, std::uint16_t* group) {
    if (!rowSteps_) return false;
    const KeptState* best = nullptr;
    int bestDistance = job_.radius / 2 + 1;
    for (const KeptState& kept : keptMiddle_[c]) {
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
    std::uint16_t* group = window_.middle + c * kMiddlePerCoarse;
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

  // Middle group c of the window at column x, whichever way it is kept. kInner: the columns
  // need no clamping.
  template <bool kInner = false>
  const std::uint16_t* MiddleAt(int c, int x) {
    if constexpr (kMaySaturate) {
      if ((eagerCoarse_ >> c) & 1u) return window_.middle + c * kMiddlePerCoarse;
    }
    // Mostly the group of the last answer, one column on, or already here.
    if (middleRow_[c] == row_ && middleStamp_[c] == x) return window_.middle + c * kMiddlePerCoarse;
    if (middleStamp_[c] == x - 1 && middleRow_[c] == row_) {
      std::uint16_t* group = window_.middle + c * kMiddlePerCoarse;
      const int leaving = kInner ? x - 1 - job_.radius : ClampX(x - 1 - job_.radius);
      const int entering = kInner ? x + job_.radius : ClampX(x + job_.radius);
      if (kInner || leaving != entering) {
        Lanes::SubAddWrap(group, columns_.MiddleGroup(c, leaving),
                          columns_.MiddleGroup(c, entering), kMiddlePerCoarse);
      }
      middleStamp_[c] = x;
      return group;
    }
    return MiddleGroupAt(c, x);
  }

  const std::uint16_t* FineGroup(int m, int x) {
    if (!IsEager(m)) CatchUpFine(m, x);
    return window_.fine + m * kFinePerMiddle;
  }

  // LeadingSumsAtMost on fine group m of the window at column x, for a group that has not
  // saturated: when it stands at x - 1 of this row and no column carries in it, it is moved by
  // one column in the registers it is searched in. `columns` is its fine group of the first
  // column of the histograms. kInner: the columns need no clamping.
  template <bool kInner = false>
  int SearchFineGroup(int m, int x, const std::uint8_t* columns, std::uint32_t limit) {
    if (stamp_[m] != x - 1 || stampRow_[m] != row_ || (kCarries && columns_.AnyCarried(m))) {
      return Lanes::LeadingSumsAtMostPaired(FineGroup(m, x), limit);
    }
    stamp_[m] = x;
    std::uint16_t* group = window_.fine + m * kFinePerMiddle;
    const int leaving = kInner ? x - 1 - job_.radius : ClampX(x - 1 - job_.radius);
    const int entering = kInner ? x + job_.radius : ClampX(x + job_.radius);
    if (!kInner && leaving == entering) return Lanes::LeadingSumsAtMostPaired(group, limit);
    const int first = job_.columnBegin;
    return Lanes::MoveAndSearchU8(group, columns + (leaving - first) * kFinePerMiddle,
                                  columns + (entering - first) * kFinePerMiddle, limit);
  }

  template <bool kInner = false>
  unsigned Median(int x) {
    if constexpr (!kMaySaturate) {
      // No count can pass 65535, nor any running sum (the window holds at most 65025 samples).
      // The median of smooth data mostly stays in the fine group of the last answer, and the
      // number of samples below that group moves with the window (Slide): then the group's own
      // running sums give the answer.
      if (tracked_ >= 0 && static_cast<std::uint32_t>(below_) <= rank_) {
        const int k = SearchFineGroup<kInner>(tracked_, x, trackedFine_,
                                              rank_ - static_cast<std::uint32_t>(below_));
        if (k < kFinePerMiddle) return static_cast<unsigned>(tracked_ * kFinePerMiddle + k);
      }
      // Elsewhere: the coarse and middle levels start from the bin of the last answer and walk
      // to the bin whose running sum first exceeds the rank.
      std::uint32_t rest = rank_;
      lastCoarse_ = WalkToRank(window_.coarse, kCoarseBins, lastCoarse_, rest);
      const int c = lastCoarse_;
      lastMiddle_ = WalkToRank(MiddleAt(c, x), kMiddlePerCoarse, lastMiddle_, rest);
      const int m = c * kMiddlePerCoarse + lastMiddle_;
      tracked_ = m;
      below_ = static_cast<int>(rank_ - rest);
      coarseMask_ = kPrefixMasks.lanes[c];
      middleMask_ = kPrefixMasks.lanes[lastMiddle_];
      trackedMiddle_ = columns_.MiddleGroup(c, job_.columnBegin);
      trackedFine_ = columns_.FineGroupNarrow(m, job_.columnBegin);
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
    tracked_ = -1;
    if (!IsEager(m)) {
      tracked_ = m;  // see FollowSaturating
      // A group that has not saturated adds up to less than 65536: the running sums of its 32
      // bins find the same bin without branches (the last one when none lifts the sum).
      int k = 0;
      if constexpr (kNarrow) {
        k = SearchFineGroup<kInner>(m, x, columns_.FineGroupNarrow(m, job_.columnBegin),
                                    rank_ - sum);
      } else {
        k = Lanes::LeadingSumsAtMost(FineGroup(m, x), kFinePerMiddle, rank_ - sum);
      }
      return static_cast<unsigned>(m * kFinePerMiddle + std::min(k, kFinePerMiddle - 1));
    }
    const std::uint16_t* fine = window_.fine + m * kFinePerMiddle;
    alignas(16) std::uint16_t inOrder[kFinePerMiddle];
    if constexpr (kNarrow) {
      Lanes::Unpair(fine, inOrder);
      fine = inOrder;
    }
    lastFine_ = WalkSaturated(fine, kFinePerMiddle, lastFine_, sum);
    return static_cast<unsigned>(m * kFinePerMiddle + lastFine_);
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

  // Bit i set when bin i of a fine group of the window is non-zero.
  static std::uint32_t FineNonZeroMask(const std::uint16_t* group) {
    if constexpr (kNarrow) {
      return Lanes::NonZeroMaskPaired(group);
    } else {
      return Lanes::NonZeroMask(group, kFinePerMiddle);
    }
  }

  unsigned Minimum(int x) {
    std::uint32_t mask = Lanes::NonZeroMask(window_.coarse, kCoarseBins);
    const int c = mask != 0 ? std::countr_zero(mask) : kCoarseBins - 1;
    mask = Lanes::NonZeroMask(MiddleAt(c, x), kMiddlePerCoarse);
    const int m =
        c * kMiddlePerCoarse + (mask != 0 ? std::countr_zero(mask) : kMiddlePerCoarse - 1);
    mask = FineNonZeroMask(FineGroup(m, x));
    return static_cast<unsigned>(m * kFinePerMiddle +
                                 (mask != 0 ? std::countr_zero(mask) : kFinePerMiddle - 1));
  }

  unsigned Maximum(int x) {
    std::uint32_t mask = Lanes::NonZeroMask(window_.coarse, kCoarseBins);
    const int c = mask != 0 ? 31 - std::countl_zero(mask) : 0;
    mask = Lanes::NonZeroMask(MiddleAt(c, x), kMiddlePerCoarse);
    const int m = c * kMiddlePerCoarse + (mask != 0 ? 31 - std::countl_zero(mask) : 0);
    mask = FineNonZeroMask(FineGroup(m, x));
    return static_cast<unsigned>(m * kFinePerMiddle +
                                 (mask != 0 ? 31 - std::countl_zero(mask) : 0));
  }

  const RegionJob& job_;
  BandState& state_;
  ColumnHistograms& columns_;
  WindowHistogram& window_;
  // Middle bins of the current row's leaving and entering source rows, from column columnBegin,
  // once binsRow_ is the current row.
  std::uint8_t* const leavingBins_;
  std::uint8_t* const enteringBins_;
  int binsRow_ = kUnbuilt;
  // The fine window's change from row rowStepRow_ - 1 to rowStepRow_ at column rowStepAt_,
  // modulo 2^16, in the fine groups' lane order (see AddRowStep).
  alignas(16) std::uint16_t rowStep_[kFineBins];
  // Where the samples of the leaving and of the entering source row are counted in rowStep_,
  // from column columnBegin. Row steps serve the catch-ups from kept states.
  std::uint16_t* const stepIndex_ = state_.stepIndices.get();
  const bool rowSteps_ = kNarrow && job_.radius >= kKeepFromRadius;
  int rowStepAt_ = 0;
  int rowStepRow_ = kUnbuilt;
  const std::uint32_t rank_;
  static constexpr int kMaxRowsDown = 3;
  int row_ = 0;
  // Where each exact middle group was last brought up to date.
  int middleStamp_[kCoarseBins] = {};
  int middleRow_[kCoarseBins] = {};
  // Coarse bins whose middle groups are moved with saturation at every column in this row.
  unsigned eagerCoarse_ = 0;
  // Coarse bins that have reached 65535 in this row while their middle groups stay exact (see
  // Watch), the last column up to which each stays so, and the first of those columns.
  static constexpr int kNoHorizon = std::numeric_limits<int>::max();
  unsigned watchedCoarse_ = 0;
  int horizon_[kCoarseBins] = {};
  int nextHorizon_ = kNoHorizon;
  // Bins of the last median within their groups, where the next search starts.
  int lastCoarse_ = kCoarseBins / 2, lastMiddle_ = 0, lastFine_ = 0;
  // The fine group of the last median (-1 at the start of a row, and with saturation when it
  // has saturated). Without saturation also the number of window samples with keys below it
  // and the masks that select the coarse and middle bins below it.
  int tracked_ = -1;
  int below_ = 0;
  const std::uint16_t* coarseMask_ = kPrefixMasks.lanes[0];
  const std::uint16_t* middleMask_ = kPrefixMasks.lanes[0];
  // Its middle group and its fine group in the column histograms, at the first column.
  const std::uint16_t* trackedMiddle_ = nullptr;
  const std::uint8_t* trackedFine_ = nullptr;
  // Where each fine group of the window was last brought up to date (column, row).
  int stamp_[kMiddleBins];
  int stampRow_[kMiddleBins];
  // Earlier states of each fine group, for CatchUpFine. A median that rises and falls along a
  // row enters a group in several stretches; with room for fewer than four, smooth data lost
  // one of them in most rows and rebuilt that group from its 2r + 1 columns in the next.
  static constexpr int kKeptStates = 4;
  static constexpr int kShortMove = 8;
  static constexpr int kKeepFromRadius = 40;
  KeptState kept_[kMiddleBins][kKeptStates];
  // Below about radius 40 a group is rebuilt (in byte lanes) for less than the bookkeeping of
  // kept states costs; from there on they pay, up to 40 % at radius 100 and 150 (timed on
  // smooth data at radii 20, 30, 40, 50, 100 and 150).
  const int keptStates_ = job_.radius >= kKeepFromRadius ? kKeptStates : 0;
  unsigned nextKept_[kMiddleBins] = {};
  // The same for middle groups (their first 16 counts), kept where the row step serves them.
  KeptState keptMiddle_[kCoarseBins][kKeptStates];
  unsigned nextKeptMiddle_[kCoarseBins] = {};
  std::uint16_t eagerMask_[kCoarseBins] = {};
  int eager_[kMiddleBins] = {};
  int eagerCount_ = 0;
};

// A window of more than 65535 samples can push a count past 16 bits.
bool CountsMaySaturate(int radius) {
  const std::int64_t side = 2 * static_cast<std::int64_t>(radius) + 1;
  return side * side > 65535;
}

template <class Lanes>
void RunBand(const RegionJob& job, BandState& state, int yBegin, int yEnd) {
  auto run = [&]<bool kSat, MedianKind kKind, FineStorage kStore>() {
    auto filter = std::make_unique<BandFilter<Lanes, kSat, kKind, kStore>>(job, state);
    filter->Run(yBegin, yEnd);
  };
  constexpr MedianKind kMedian = kMedianKindMedian, kMinMax = kMedianKindMinMax;
  constexpr FineStorage kBytes = FineStorage::kBytes, kCarry = FineStorage::kBytesWithCarry,
                        kWords = FineStorage::kWords;
  const bool words = job.storage == kWords;
  if (job.kind == kMedian) {
    if (!CountsMaySaturate(job.radius)) {
      run.template operator()<false, kMedian, kBytes>();
    } else if (words) {
      run.template operator()<true, kMedian, kWords>();
    } else {
      run.template operator()<true, kMedian, kCarry>();
    }
  } else if (words) {
    // Below the saturation radius the extremes come from RunningMinMax.
    run.template operator()<true, kMinMax, kWords>();
  } else {
    run.template operator()<true, kMinMax, kCarry>();
  }
}

void RunBandWith(VectorPath path, const RegionJob& job, BandState& state, int yBegin, int yEnd) {
#if ULVANE_HAVE_SSE2_LANES
  if (path != VectorPath::kScalar) {
    RunBand<histogram_lanes::Sse2Lanes>(job, state, yBegin, yEnd);
    return;
  }
#endif
  (void)path;
  RunBand<histogram_lanes::ScalarLanes>(job, state, yBegin, yEnd);
}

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

std::size_t ThreeLevelColumnHistogramBytes(int width, int radius) {
  if (width <= 0) return 0;
  const FineStorage storage = FineStorageFor(radius);
  const std::size_t fineBytes = storage == FineStorage::kWords ? kFineBins * sizeof(std::uint16_t)
                                : storage == FineStorage::kBytesWithCarry ? kFineBins + kMiddleBins
                                                                          : kFineBins;
  return static_cast<std::size_t>(width) *
         ((kCoarseBins + kMiddleBins) * sizeof(std::uint16_t) + fineBytes);
}

bool FilterThreeLevel(MedianKind kind, ThreeLevelEdge edge, int radius, int width, int height,
                      std::uint16_t* output1, std::uint16_t* output2, const std::uint16_t* source,
                      const FilterOptions& options) {
  if (radius < 0 || radius > kMaxThreeLevelRadius || source == nullptr || output1 == nullptr ||
      CheckedSampleCount(width, height) == 0 ||
      (kind != kMedianKindMedian && kind != kMedianKindMinMax)) {
    return false;
  }
  if (kind == kMedianKindMedian) output2 = nullptr;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);

  if (radius == 0) {
    // A window of one sample: its key is the median, minimum and maximum.
    for (std::size_t i = 0; i < count; ++i) {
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
  if (kind == kMedianKindMinMax && job.storage == FineStorage::kBytes) {
    job.storage = FineStorage::kBytesWithCarry;  // the extremes have no byte-only instance
  }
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
        return static_cast<int>(static_cast<std::int64_t>(length) * k / count);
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
      for (const Part& part : partList) {
        std::unique_ptr<BandState> state =
            pool.Take(part.job.columnEnd - part.job.columnBegin, part.job.storage, reserve);
        if (!state) break;
        state->columns.SetOrigin(part.job.columnBegin);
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

  // Every part has histograms of its own, still zero: a part whose thread could not be started
  // runs on the caller all the same.
  const VectorPath path = options.Path();
  platform::RunParts(
      static_cast<int>(partList.size()), static_cast<int>(partList.size()), [&](int i) {
        const Part& part = partList[static_cast<std::size_t>(i)];
        RunBandWith(path, part.job, *states[static_cast<std::size_t>(i)], part.yBegin, part.yEnd);
      });
  for (auto& state : states) pool.Give(std::move(state));
  return true;
}

HistogramWorkspace::HistogramWorkspace() { BandPool::Instance().Open(); }
HistogramWorkspace::~HistogramWorkspace() { BandPool::Instance().Close(); }

}  // namespace ulvane
