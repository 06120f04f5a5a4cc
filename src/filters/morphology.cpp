#include "filters/morphology.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "filters/filter_options.h"
#include "filters/vector_types.h"
#include "platform/large_buffer.h"

namespace ulvane {
namespace {

// The disc as horizontal runs: row dy (-r..r) of the mask covers columns -half[dy]..half[dy].
struct DiscRuns {
  int radius = 0;
  std::vector<int> half;        // per dy + r
  std::vector<int> levels;      // distinct half-widths, ascending
  std::vector<int> levelIndex;  // per dy + r: index into levels
};

DiscRuns MakeDisc(int size) {
  DiscRuns disc;
  disc.radius = (size % 2 == 1 ? size : size + 1) / 2;
  disc.half = DiscHalfWidths(size);
  disc.levels = disc.half;
  std::sort(disc.levels.begin(), disc.levels.end());
  disc.levels.erase(std::unique(disc.levels.begin(), disc.levels.end()), disc.levels.end());
  for (const int h : disc.half) {
    disc.levelIndex.push_back(static_cast<int>(
        std::lower_bound(disc.levels.begin(), disc.levels.end(), h) - disc.levels.begin()));
  }
  return disc;
}

template <int N, bool kMax>
ULVANE_INLINE typename simd::Lanes<N>::U16 Pick(typename simd::Lanes<N>::U16 a,
                                                typename simd::Lanes<N>::U16 b) {
  if constexpr (kMax) {
    return a < b ? b : a;
  } else {
    return a < b ? a : b;
  }
}

// next[x] = op(prev[x - 1], prev[x], prev[x + 1]) when `withCentre`, else op(prev[x - 1],
// prev[x + 1]), for x in [begin, end).
template <int N, bool kMax>
ULVANE_INLINE void WidenRun(const std::uint16_t* prev, std::uint16_t* next, int begin, int end,
                            bool withCentre) {
  using V = typename simd::Lanes<N>::U16;
  using S = typename simd::Lanes<1>::U16;
  int x = begin;
  if (withCentre) {
    for (; x + N <= end; x += N)
      simd::Store(next + x,
                  Pick<N, kMax>(Pick<N, kMax>(simd::Load<V>(prev + x - 1), simd::Load<V>(prev + x)),
                                simd::Load<V>(prev + x + 1)));
    for (; x < end; ++x)
      simd::Store(next + x,
                  Pick<1, kMax>(Pick<1, kMax>(simd::Load<S>(prev + x - 1), simd::Load<S>(prev + x)),
                                simd::Load<S>(prev + x + 1)));
  } else {
    for (; x + N <= end; x += N)
      simd::Store(next + x,
                  Pick<N, kMax>(simd::Load<V>(prev + x - 1), simd::Load<V>(prev + x + 1)));
    for (; x < end; ++x)
      simd::Store(next + x,
                  Pick<1, kMax>(simd::Load<S>(prev + x - 1), simd::Load<S>(prev + x + 1)));
  }
}

template <int N, bool kMax>
ULVANE_INLINE void Combine(const std::uint16_t* const* rows, int count, std::uint16_t* out,
                           int width) {
  using V = typename simd::Lanes<N>::U16;
  using S = typename simd::Lanes<1>::U16;
  int x = 0;
  for (; x + 2 * N <= width; x += 2 * N) {
    V a = simd::Load<V>(rows[0] + x), b = simd::Load<V>(rows[0] + x + N);
    for (int i = 1; i < count; ++i) {
      a = Pick<N, kMax>(a, simd::Load<V>(rows[i] + x));
      b = Pick<N, kMax>(b, simd::Load<V>(rows[i] + x + N));
    }
    simd::Store(out + x, a);
    simd::Store(out + x + N, b);
  }
  for (; x < width; ++x) {
    S a = simd::Load<S>(rows[0] + x);
    for (int i = 1; i < count; ++i) a = Pick<1, kMax>(a, simd::Load<S>(rows[i] + x));
    simd::Store(out + x, a);
  }
}

struct PassBuffers {
  std::vector<std::uint16_t> ring;    // (2r + 1) slots x levels x width
  std::vector<std::uint16_t> run[2];  // padded row, width + 2r, ping-pong
  std::vector<const std::uint16_t*> rows;
};

// One flat pass (maximum or minimum over the disc) from `in` to `out`, edges replicated.
// Each image row is widened step by step (a run of half-width k + 1 is the extreme of the
// runs of half-width k around x - 1 and x + 1), every half-width the disc uses is kept in a
// ring of 2r + 1 rows, and each output row takes the extreme of the 2r + 1 runs it covers.
template <int N, bool kMax>
ULVANE_INLINE void DiscPass(const std::uint16_t* in, std::uint16_t* out, int width, int height,
                            const DiscRuns& disc, PassBuffers& buffers) {
  const int r = disc.radius, k = 2 * r + 1;
  const int levels = static_cast<int>(disc.levels.size());
  const int padded = width + 2 * r;
  auto slot = [&](int virtualRow) { return ((virtualRow + r) % k + k) % k; };
  auto level = [&](int virtualRow, int index) {
    return buffers.ring.data() +
           (static_cast<std::size_t>(slot(virtualRow)) * levels + index) * width;
  };
  // Rows equal to the one prepared before them (beyond the edges, and the replicated borders
  // the trend's closing is given) take its runs instead of widening again.
  const std::uint16_t* previous = nullptr;
  int previousRow = 0;
  auto prepare = [&](int virtualRow) {
    const std::uint16_t* source =
        in + static_cast<std::ptrdiff_t>(std::clamp(virtualRow, 0, height - 1)) * width;
    if (previous != nullptr &&
        (previous == source ||
         std::memcmp(previous, source, static_cast<std::size_t>(width) * 2) == 0)) {
      std::memcpy(level(virtualRow, 0), level(previousRow, 0),
                  static_cast<std::size_t>(levels) * width * 2);
      previousRow = virtualRow;
      return;
    }
    previous = source;
    previousRow = virtualRow;
    std::uint16_t* a = buffers.run[0].data();
    std::uint16_t* b = buffers.run[1].data();
    std::fill(a, a + r, source[0]);
    std::memcpy(a + r, source, static_cast<std::size_t>(width) * 2);
    std::fill(a + r + width, a + padded, source[width - 1]);
    int li = 0;
    for (int step = 0;; ++step) {
      while (li < levels && disc.levels[li] == step) {
        std::memcpy(level(virtualRow, li), a + r, static_cast<std::size_t>(width) * 2);
        ++li;
      }
      if (li == levels) break;
      WidenRun<N, kMax>(a, b, step + 1, padded - step - 1, step == 0);
      std::swap(a, b);
    }
  };
  for (int v = -r; v < r; ++v) prepare(v);
  for (int y = 0; y < height; ++y) {
    prepare(y + r);
    for (int dy = -r; dy <= r; ++dy) buffers.rows[dy + r] = level(y + dy, disc.levelIndex[dy + r]);
    Combine<N, kMax>(buffers.rows.data(), k, out + static_cast<std::ptrdiff_t>(y) * width, width);
  }
}

#define ULVANE_PASS_ARGS                                                                    \
  const std::uint16_t *in, std::uint16_t *out, int width, int height, const DiscRuns &disc, \
      PassBuffers &buffers
#define ULVANE_PASS_USE in, out, width, height, disc, buffers

template <bool kMax>
__attribute__((noinline)) void PassScalar(ULVANE_PASS_ARGS) {
  DiscPass<1, kMax>(ULVANE_PASS_USE);
}
template <bool kMax>
__attribute__((noinline)) void PassSse2(ULVANE_PASS_ARGS) {
  DiscPass<8, kMax>(ULVANE_PASS_USE);
}
template <bool kMax>
__attribute__((noinline)) ULVANE_TARGET_AVX2 void PassAvx2(ULVANE_PASS_ARGS) {
  DiscPass<16, kMax>(ULVANE_PASS_USE);
}
template <bool kMax>
__attribute__((noinline)) ULVANE_TARGET_AVX512 void PassAvx512(ULVANE_PASS_ARGS) {
  DiscPass<32, kMax>(ULVANE_PASS_USE);
}

template <bool kMax>
void RunPass(VectorPath path, ULVANE_PASS_ARGS) {
  switch (path) {
    case VectorPath::kScalar:
      PassScalar<kMax>(ULVANE_PASS_USE);
      break;
    case VectorPath::kSse2:
      PassSse2<kMax>(ULVANE_PASS_USE);
      break;
    case VectorPath::kAvx2:
      PassAvx2<kMax>(ULVANE_PASS_USE);
      break;
    case VectorPath::kAvx512:
      PassAvx512<kMax>(ULVANE_PASS_USE);
      break;
  }
}

// The row ring holds every half-width of the disc for 2r + 1 rows: about 0.3 K^2 x width
// samples. Beyond 2^27 samples (256 MiB) the disc is far wider than any trend needs, and the
// passes would take minutes on a disc of that size, so such a closing is refused like a failed
// allocation.
constexpr std::uint64_t kMaxRingSamples = std::uint64_t{1} << 27;

std::uint64_t RingSamples(const DiscRuns& disc, int width) {
  return (2 * static_cast<std::uint64_t>(disc.radius) + 1) * disc.levels.size() *
         static_cast<std::uint64_t>(width);
}

bool ClosingFits(const DiscRuns& disc, int width) {
  return RingSamples(disc, width) <= kMaxRingSamples;
}

}  // namespace

bool DiscClosingFits(int size, int width) {
  return size >= 1 && size <= (1 << 16) && ClosingFits(MakeDisc(size), width);
}

std::vector<int> DiscHalfWidths(int size) {
  if (size < 1) return {};
  const int k = size % 2 == 1 ? size : size + 1;
  const int r = k / 2;
  std::vector<int> half(static_cast<std::size_t>(k), 0);
  // Column dx is in row dy where sqrt(dx^2 + dy^2) <= r; the square root keeps the mask's own
  // rounding. Starting from the integer estimate and stepping while that test changes finds the
  // widest column of each row without trying all k.
  auto inside = [r](std::int64_t dx, std::int64_t dy) {
    return std::sqrt(static_cast<double>(dx * dx + dy * dy)) <= r;
  };
  for (int i = 0; i < k; ++i) {
    const std::int64_t dy = r - i;
    auto width =
        static_cast<std::int64_t>(std::sqrt(static_cast<double>(std::int64_t{r} * r - dy * dy)));
    while (width < r && inside(width + 1, dy)) ++width;
    while (width > 0 && !inside(width, dy)) --width;
    half[static_cast<std::size_t>(i)] = static_cast<int>(width);  // the centre column is always in
  }
  return half;
}

FilterStatus CloseWithDisc(std::uint16_t* image, int width, int height, int size,
                           const FilterOptions& options) {
  if (image == nullptr || width <= 0 || height <= 0 || size < 1 || size > (1 << 16)) {
    return FilterStatus::Failed(FilterError::kInvalidArguments, width, height);
  }
  const DiscRuns disc = MakeDisc(size);
  const int r = disc.radius;
  PassBuffers buffers;
  bool ok = ClosingFits(disc, width);
  ImageBuffer<std::uint16_t> dilated;
  if (ok) dilated = LargeImage<std::uint16_t>(width, height);
  ok = ok && !dilated.Empty();
  if (ok) {
    try {
      buffers.ring.resize(static_cast<std::size_t>(RingSamples(disc, width)));
      buffers.run[0].resize(static_cast<std::size_t>(width) + 2 * static_cast<std::size_t>(r) + 64);
      buffers.run[1].resize(buffers.run[0].size());
      buffers.rows.resize(2 * static_cast<std::size_t>(r) + 1);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  if (!ok) return FilterStatus::Failed(FilterError::kRefused, width, height);
  const VectorPath path = options.Path();
  RunPass<true>(path, image, dilated.Data(), width, height, disc, buffers);
  RunPass<false>(path, dilated.Data(), image, width, height, disc, buffers);
  return {};
}

void PasteImageBlock(std::uint16_t* destination, int destinationStride, int x0, int y0,
                     int blockWidth, int blockHeight, const std::uint16_t* block) {
  if (destination == nullptr || block == nullptr || blockWidth <= 0 || blockHeight <= 0) return;
  for (int i = 0; i < blockHeight; ++i) {
    std::memcpy(destination + (static_cast<std::ptrdiff_t>(y0) + i) * destinationStride + x0,
                block + static_cast<std::ptrdiff_t>(i) * blockWidth,
                static_cast<std::size_t>(blockWidth) * 2);
  }
}

ImageBuffer<std::uint16_t> CropImageBlock(const std::uint16_t* source, int sourceStride, int x0,
                                          int y0, int blockWidth, int blockHeight) {
  ImageBuffer<std::uint16_t> block(blockWidth, blockHeight);
  if (block.Empty() || source == nullptr) return block;
  for (int i = 0; i < blockHeight; ++i) {
    std::memcpy(block.Row(i), source + (static_cast<std::ptrdiff_t>(y0) + i) * sourceStride + x0,
                static_cast<std::size_t>(blockWidth) * 2);
  }
  return block;
}

bool ReplicateImageBorder(std::uint16_t* destination, int destinationWidth, int destinationHeight,
                          const std::uint16_t* /*block*/, int blockWidth, int blockHeight, int padX,
                          int padY) {
  if (destination == nullptr || blockWidth <= 0 || blockHeight <= 0 || padX < 0 || padY < 0 ||
      static_cast<long long>(padX) + blockWidth > destinationWidth ||
      static_cast<long long>(padY) + blockHeight > destinationHeight) {
    return false;
  }
  const std::ptrdiff_t stride = destinationWidth;
  for (int y = padY; y < padY + blockHeight; ++y) {
    std::uint16_t* row = destination + y * stride;
    std::fill(row, row + padX, row[padX]);
    std::fill(row + padX + blockWidth, row + destinationWidth, row[padX + blockWidth - 1]);
  }
  const std::size_t rowBytes = static_cast<std::size_t>(destinationWidth) * 2;
  for (int y = 0; y < padY; ++y)
    std::memcpy(destination + y * stride, destination + padY * stride, rowBytes);
  for (int y = padY + blockHeight; y < destinationHeight; ++y)
    std::memcpy(destination + y * stride, destination + (padY + blockHeight - 1) * stride,
                rowBytes);
  return true;
}

}  // namespace ulvane
