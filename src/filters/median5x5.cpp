/*
 * Computes 5 x 5 medians of 16-bit images in two steps per output row: the five source rows are
 * sorted column by column, then each median is taken from five neighbouring sorted columns, so one
 * column's sort serves up to five windows. Both entry points go through a driver that splits the
 * output rows into bands and runs the same kernel on each, with one vector path for all bands.
 * Source and destination must be separate memory, since a band also reads source rows below its
 * own output rows.
 */
#include "filters/median5x5.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "filters/filter_options.h"
#include "filters/median_network.h"
#include "filters/tiling.h"
#include "platform/image_buffer.h"
#include "platform/large_buffer.h"
#include "platform/workers.h"

namespace ulvane {
namespace detail {
namespace {

// Where V is a compiler vector type, the comparison yields a mask and ?: selects lane by lane, so
// one definition serves scalars and vectors.
template <class V>
struct VectorOps {
  static ULVANE_INLINE V Min(V a, V b) { return a < b ? a : b; }
  static ULVANE_INLINE V Max(V a, V b) { return a < b ? b : a; }
};

// Sorts N columns from column c of the 5 rows into the 5 rank lines.
template <int N>
ULVANE_INLINE void SortColumns(const std::uint16_t* const* rows, int c,
                               std::uint16_t* const* lines) {
  using V = typename simd::Lanes<N>::U16;
  using Ops = VectorOps<V>;
  // All five rows are loaded before the sort, which then works on N independent columns at once.
  V a = simd::Load<V>(rows[0] + c), b = simd::Load<V>(rows[1] + c), d = simd::Load<V>(rows[2] + c),
    e = simd::Load<V>(rows[3] + c), f = simd::Load<V>(rows[4] + c);
  Sort5<Ops>(a, b, d, e, f);
  simd::Store(lines[0] + c, a);
  simd::Store(lines[1] + c, b);
  simd::Store(lines[2] + c, d);
  simd::Store(lines[3] + c, e);
  simd::Store(lines[4] + c, f);
}

// Computes N medians at once: lane k of c[j][i] holds rank i of column x + k + j, so lane k sees
// the window starting at column x + k. With N = 8 and x = 0 this reads columns 0 to 11.
template <int N>
ULVANE_INLINE void MedianAt(const std::uint16_t* const* lines, int x, std::uint16_t* out) {
  using V = typename simd::Lanes<N>::U16;
  V c[5][5];
  for (int j = 0; j < 5; ++j)
    for (int i = 0; i < 5; ++i) c[j][i] = simd::Load<V>(lines[i] + x + j);
  simd::Store(out + x, MedianOfSortedColumns<VectorOps<V>>(c));
}

// Strides count samples, not bytes. The source must hold outHeight + 4 rows of outWidth + 4
// samples, and output (x, y) is the median of the window whose top left sample is source (x, y).
template <int N>
ULVANE_INLINE void Windows(const std::uint16_t* source, std::ptrdiff_t sourceStride,
                           std::uint16_t* destination, std::ptrdiff_t destinationStride,
                           int outWidth, int outHeight, std::uint16_t* const* lines) {
  const int columns = outWidth + 4;
  for (int y = 0; y < outHeight; ++y) {
    const std::uint16_t* rows[5];
    for (int k = 0; k < 5; ++k)
      rows[k] = source + (static_cast<std::ptrdiff_t>(y) + k) * sourceStride;
    // The whole row of columns is sorted before any median is taken, because a window needs the
    // four columns to its right. The lines are overwritten for the next output row.
    int c = 0;
    for (; c + N <= columns; c += N) SortColumns<N>(rows, c, lines);
    for (; c < columns; ++c) SortColumns<1>(rows, c, lines);
    std::uint16_t* out = destination + static_cast<std::ptrdiff_t>(y) * destinationStride;
    int x = 0;
    // Single steps finish what the vector steps leave: outWidth 20 with N = 16 gives one vector
    // step and four single medians.
    for (; x + N <= outWidth; x += N) MedianAt<N>(lines, x, out);
    for (; x < outWidth; ++x) MedianAt<1>(lines, x, out);
  }
}

#define ULVANE_MEDIAN_ARGS                                                              \
  const std::uint16_t *source, std::ptrdiff_t sourceStride, std::uint16_t *destination, \
      std::ptrdiff_t destinationStride, int outWidth, int outHeight, std::uint16_t *const *lines
#define ULVANE_MEDIAN_PASS \
  source, sourceStride, destination, destinationStride, outWidth, outHeight, lines

// The wrappers differ in lane count and, for the wider two, in target instruction set; staying out
// of line keeps each set's code in its own function.
__attribute__((noinline)) void WindowsScalar(ULVANE_MEDIAN_ARGS) { Windows<1>(ULVANE_MEDIAN_PASS); }
__attribute__((noinline)) void WindowsSse2(ULVANE_MEDIAN_ARGS) { Windows<8>(ULVANE_MEDIAN_PASS); }
__attribute__((noinline)) ULVANE_TARGET_AVX2 void WindowsAvx2(ULVANE_MEDIAN_ARGS) {
  Windows<16>(ULVANE_MEDIAN_PASS);
}
__attribute__((noinline)) ULVANE_TARGET_AVX512 void WindowsAvx512(ULVANE_MEDIAN_ARGS) {
  Windows<32>(ULVANE_MEDIAN_PASS);
}

}  // namespace

// Runs one band on one thread with its own rank lines. The path is taken as given, so the
// processor must support it. An empty output is a success; false means the lines could not be
// allocated.
bool Median5x5Windows(const std::uint16_t* source, std::ptrdiff_t sourceStride,
                      std::uint16_t* destination, std::ptrdiff_t destinationStride, int outWidth,
                      int outHeight, VectorPath path) {
  if (outWidth <= 0 || outHeight <= 0) return true;
  // Five rank lines of outWidth + 4 samples, with room for the widest vector load past the end.
  const std::size_t lineLength = static_cast<std::size_t>(outWidth) + 4 + 32;
  std::vector<std::uint16_t> storage;
  try {
    storage.assign(5 * lineLength, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::uint16_t* lines[5];
  for (int i = 0; i < 5; ++i) lines[i] = storage.data() + i * lineLength;
  switch (path) {
    case VectorPath::kScalar:
      WindowsScalar(source, sourceStride, destination, destinationStride, outWidth, outHeight,
                    lines);
      break;
    case VectorPath::kSse2:
      WindowsSse2(source, sourceStride, destination, destinationStride, outWidth, outHeight, lines);
      break;
    case VectorPath::kAvx2:
      WindowsAvx2(source, sourceStride, destination, destinationStride, outWidth, outHeight, lines);
      break;
    case VectorPath::kAvx512:
      WindowsAvx512(source, sourceStride, destination, destinationStride, outWidth, outHeight,
                    lines);
      break;
  }
  return true;
}

}  // namespace detail

namespace {

// Below this many output samples a band split over threads costs more than it gains.
constexpr std::size_t kMinSamplesPerBand = std::size_t{1} << 17;

// The 5 x 5 windows in bands of output rows over the workers: every output row reads only the
// source, so the bands give the rows a single pass gives.
bool Median5x5WindowsInBands(const std::uint16_t* source, std::ptrdiff_t sourceStride,
                             std::uint16_t* destination, std::ptrdiff_t destinationStride,
                             int outWidth, int outHeight, const FilterOptions& options) {
  // Negative sizes are clamped first, as the cast would turn them into huge counts. A 1024 x 1024
  // output has 8 times the minimum, so 8 goes to WorkersFor.
  const std::size_t samples = static_cast<std::size_t>(std::max(outWidth, 0)) *
                              static_cast<std::size_t>(std::max(outHeight, 0));
  const int bands = platform::WorkersFor(
      options.threads,
      static_cast<std::int64_t>(std::max<std::size_t>(1, samples / kMinSamplesPerBand)));
  const VectorPath path = options.Path();
  // One char per band rather than vector<bool>, whose packed bits would make neighbouring bands
  // write the same memory.
  std::vector<char> results(static_cast<std::size_t>(bands), 1);
  platform::RunParts(bands, bands, [&](int b) {
    const auto first = static_cast<std::ptrdiff_t>(platform::PartBoundary(outHeight, bands, b));
    const auto last = static_cast<std::ptrdiff_t>(platform::PartBoundary(outHeight, bands, b + 1));
    // Source and destination advance by the same number of rows, and the kernel itself reads the
    // four extra rows below the band.
    results[static_cast<std::size_t>(b)] =
        detail::Median5x5Windows(source + first * sourceStride, sourceStride,
                                 destination + first * destinationStride, destinationStride,
                                 outWidth, static_cast<int>(last - first), path)
            ? 1
            : 0;
  });
  return std::all_of(results.begin(), results.end(), [](char ok) { return ok != 0; });
}

}  // namespace

// Filters in place at full size: the two-sample border gives even the corner samples a complete
// window.
FilterStatus Median5x5(std::uint16_t* pixels, int width, int height, const FilterOptions& options) {
  if (pixels == nullptr || width <= 0 || height <= 0) {
    return FilterStatus::Failed(FilterError::kInvalidArguments, width, height);
  }
  const int extendedWidth = width + 4, extendedHeight = height + 4;
  const std::size_t count = CheckedSampleCount(extendedWidth, extendedHeight);
  const LargeArray<std::uint16_t> extended = MakeLargeArray<std::uint16_t>(count);
  if (!extended) return FilterStatus::Failed(FilterError::kNoMemory, extendedWidth, extendedHeight);
  // Offsets and strides are in bytes here. For width 6 the extended width is 10 and the offset 44
  // bytes, which is sample 22: row 2, column 2.
  CopySubRegion(extended.get(), (static_cast<std::ptrdiff_t>(extendedWidth) * 2 + 2) * 2,
                static_cast<std::ptrdiff_t>(extendedWidth) * 2, pixels,
                static_cast<std::ptrdiff_t>(width) * 2, height);
  ExpandBorder(extended.get(), extendedWidth, pixels, width, height, 2, kBorderMirror);
  // The median reads the extended image and writes the result straight into the image; on
  // failure the image keeps its values.
  if (!Median5x5WindowsInBands(extended.get(), extendedWidth, pixels, width, width, height,
                               options)) {
    return FilterStatus::Failed(FilterError::kNoLineMemory);
  }
  return {};
}

// Filters only samples with a complete window; the outer two rows and columns keep their source
// values.
FilterStatus MedianInner5x5(const std::uint16_t* source, std::uint16_t* destination, int width,
                            int height, const FilterOptions& options) {
  if (source == nullptr || destination == nullptr || width <= 0 || height <= 0) {
    return FilterStatus::Failed(FilterError::kInvalidArguments, width, height);
  }
  std::memcpy(destination, source,
              static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 2);
  // No complete window fits, so the plain copy is the result.
  if (width < 5 || height < 5) return {};
  // The first window is centred on row 2, column 2. A 7 x 6 image gets 3 x 2 medians, starting at
  // sample 16.
  if (!Median5x5WindowsInBands(source, width,
                               destination + 2 * static_cast<std::ptrdiff_t>(width) + 2, width,
                               width - 4, height - 4, options)) {
    return FilterStatus::Failed(FilterError::kNoLineMemory);
  }
  return {};
}

}  // namespace ulvane
