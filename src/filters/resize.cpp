/*
 * Scales 16-bit images by bilinear interpolation and keeps the result in a container with an 8-bit
 * rendering and a bitmap header. ResampleImage and ResampleInto both check the request with
 * ResampledSize and then call Resample, which builds an Axis of neighbours and weights for each
 * direction and splits the output rows into bands. Each band runs ResampleRows, which interpolates
 * source rows along x and blends two of them along y with the loop chosen by the vector path. A
 * CImage needs its blocks and geometry from AllocateBlocks before samples go in, and
 * RenderDisplayBits must follow a change of samples or window.
 */
#include "filters/resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "filters/filter_options.h"
#include "filters/vector_types.h"
#include "platform/image_buffer.h"
#include "platform/workers.h"

namespace ulvane {
namespace {

// Writes byte by byte, so neither the host's byte order nor the alignment of p matters: 256 is
// stored as 00 01 00 00.
void PutLittle32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void PutLittle16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Vertical blend of two x-interpolated rows into samples, N at a time.
template <int N>
ULVANE_INLINE void BlendRow(const float* top, const float* bottom, float wTop, float wBottom,
                            std::uint16_t* out, int count) {
  // x carries over from the vector loop to the tail: with N = 4 and count = 10 the first loop
  // writes 0 to 7 and the second 8 and 9, so nothing past count is touched.
  int x = 0;
  for (; x + N <= count; x += N) {
    const auto v = simd::Broadcast<N>(wTop) * simd::LoadF32<N>(top + x) +
                   simd::Broadcast<N>(wBottom) * simd::LoadF32<N>(bottom + x);
    simd::Store(out + x, simd::RoundToU16<N>(v));
  }
  for (; x < count; ++x) {
    const auto v = simd::Broadcast<1>(wTop) * simd::LoadF32<1>(top + x) +
                   simd::Broadcast<1>(wBottom) * simd::LoadF32<1>(bottom + x);
    simd::Store(out + x, simd::RoundToU16<1>(v));
  }
}

__attribute__((noinline)) void BlendScalar(const float* t, const float* b, float wt, float wb,
                                           std::uint16_t* o, int n) {
  BlendRow<1>(t, b, wt, wb, o, n);
}
__attribute__((noinline)) void BlendSse2(const float* t, const float* b, float wt, float wb,
                                         std::uint16_t* o, int n) {
  BlendRow<4>(t, b, wt, wb, o, n);
}
__attribute__((noinline)) ULVANE_TARGET_AVX2 void BlendAvx2(const float* t, const float* b,
                                                            float wt, float wb, std::uint16_t* o,
                                                            int n) {
  BlendRow<8>(t, b, wt, wb, o, n);
}
__attribute__((noinline)) ULVANE_TARGET_AVX512 void BlendAvx512(const float* t, const float* b,
                                                                float wt, float wb,
                                                                std::uint16_t* o, int n) {
  BlendRow<16>(t, b, wt, wb, o, n);
}

// For each output index, the two source indices and their weights, which sum to 1 up to rounding.
// All bands read the same two axes, so they must not change once the bands start.
struct Axis {
  std::vector<int> first, second;  // neighbours, limited to the last sample
  std::vector<float> weightFirst, weightSecond;
};

// Maps each output index back to source position d / ratio. With ratio 2 and 3 source samples, d =
// 3 falls at 1.5 and gets neighbours 1 and 2 at 0.5 each; d = 5 falls at 2.5, where both
// neighbours are 2 and the weights return that edge sample unchanged. sourceSize must be at least
// 1, or the clamp bounds would cross.
Axis MakeAxis(int sourceSize, int destinationSize, double ratio) {
  Axis axis;
  axis.first.resize(destinationSize);
  axis.second.resize(destinationSize);
  axis.weightFirst.resize(destinationSize);
  axis.weightSecond.resize(destinationSize);
  for (int d = 0; d < destinationSize; ++d) {
    const double position = static_cast<double>(d) / ratio;
    const double base = std::floor(position);
    // Should the division round up to sourceSize, the clamp keeps the index readable; both
    // neighbours are then the last sample, so the fraction has no effect.
    const int i = static_cast<int>(std::clamp(base, 0.0, static_cast<double>(sourceSize - 1)));
    const float fraction = static_cast<float>(position - base);
    axis.first[d] = i;
    axis.second[d] = std::min(i + 1, sourceSize - 1);
    axis.weightFirst[d] = 1.0f - fraction;
    axis.weightSecond[d] = fraction;
  }
  return axis;
}

void InterpolateRow(const std::uint16_t* row, const Axis& x, float* out, int count) {
  for (int d = 0; d < count; ++d) {
    // 16-bit samples convert to float exactly, so a fraction of 0 passes the sample through
    // unchanged.
    out[d] = x.weightFirst[d] * static_cast<float>(row[x.first[d]]) +
             x.weightSecond[d] * static_cast<float>(row[x.second[d]]);
  }
}

// Output rows [rowBegin, rowEnd): each is computed from the source alone, so bands of rows can
// run on different workers with the same result.
bool ResampleRows(const std::uint16_t* source, int width, const Axis& x, const Axis& y,
                  std::uint16_t* destination, int destinationWidth, int rowBegin, int rowEnd,
                  VectorPath path) {
  // Scratch belongs to this call, so bands share no writable cache. It is obtained before the
  // first output row, so false means this band wrote nothing.
  std::vector<float> rows[2];
  try {
    rows[0].resize(destinationWidth);
    rows[1].resize(destinationWidth);
  } catch (const std::bad_alloc&) {
    return false;
  }
  auto blend = [&](const float* top, const float* bottom, float wt, float wb, std::uint16_t* out) {
    switch (path) {
      case VectorPath::kScalar:
        BlendScalar(top, bottom, wt, wb, out, destinationWidth);
        break;
      case VectorPath::kSse2:
        BlendSse2(top, bottom, wt, wb, out, destinationWidth);
        break;
      case VectorPath::kAvx2:
        BlendAvx2(top, bottom, wt, wb, out, destinationWidth);
        break;
      case VectorPath::kAvx512:
        BlendAvx512(top, bottom, wt, wb, out, destinationWidth);
        break;
    }
  };
  // Each output row blends two source rows interpolated along x; an enlargement reuses them for
  // several output rows.
  int cached[2] = {-1, -1};  // source row held by rows[0] and rows[1]
  // Returns the interpolated row, from the cache if held. avoid names the row whose pointer the
  // caller still uses, so that its slot is not overwritten. With ratio 2, output rows 0 and 1 use
  // source rows 0 and 1 in slots 0 and 1; output row 2 finds row 1 in slot 1 and loads row 2 into
  // slot 0.
  auto rowFor = [&](int sourceRow, int avoid) -> const float* {
    for (int k = 0; k < 2; ++k)
      if (cached[k] == sourceRow) return rows[k].data();
    const int k = (avoid >= 0 && cached[0] == avoid) ? 1 : 0;
    InterpolateRow(source + static_cast<std::ptrdiff_t>(sourceRow) * width, x, rows[k].data(),
                   destinationWidth);
    cached[k] = sourceRow;
    return rows[k].data();
  };
  for (int d = rowBegin; d < rowEnd; ++d) {
    // top has to be fetched first: a miss here overwrites slot 0, which is harmless only while no
    // pointer from this pass is in use. At the last source row top and bottom are the same buffer.
    const float* top = rowFor(y.first[d], -1);
    const float* bottom = rowFor(y.second[d], y.first[d]);
    blend(top, bottom, y.weightFirst[d], y.weightSecond[d],
          destination + static_cast<std::ptrdiff_t>(d) * destinationWidth);
  }
  return true;
}

// Below this many output samples a band of rows per worker costs more than it saves.
constexpr std::int64_t kResampleSamplesPerWorker = 1 << 18;

bool Resample(const std::uint16_t* source, int width, int height, double ratio,
              std::uint16_t* destination, int destinationWidth, int destinationHeight,
              const FilterOptions& options) {
  Axis x, y;
  try {
    x = MakeAxis(width, destinationWidth, ratio);
    y = MakeAxis(height, destinationHeight, ratio);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const std::int64_t samples = static_cast<std::int64_t>(destinationWidth) * destinationHeight;
  // The limit is one band per output row and one per 2^18 samples: a 2048 x 2048 output allows 16,
  // a small one 1.
  const int bands = platform::WorkersFor(
      options.threads,
      std::min<std::int64_t>(destinationHeight,
                             std::max<std::int64_t>(1, samples / kResampleSamplesPerWorker)));
  // char rather than bool, because vector<bool> packs flags into shared bytes and bands writing
  // neighbouring flags would race.
  std::vector<char> ok(static_cast<std::size_t>(bands), 1);
  // The bands use x, y and ok by reference, so this relies on RunParts returning only after the
  // last band ends.
  platform::RunParts(bands, bands, [&](int band) {
    const auto begin = static_cast<int>(platform::PartBoundary(destinationHeight, bands, band));
    const auto end = static_cast<int>(platform::PartBoundary(destinationHeight, bands, band + 1));
    ok[static_cast<std::size_t>(band)] =
        ResampleRows(source, width, x, y, destination, destinationWidth, begin, end, options.Path())
            ? 1
            : 0;
  });
  // One band without memory fails the whole call, even though other bands may already have written
  // their rows.
  return std::all_of(ok.begin(), ok.end(), [](char v) { return v != 0; });
}

// The size ResampleImage gives, or false when it would give an empty container.
bool ResampledSize(const std::uint16_t* pixels, int width, int height, double ratio,
                   int* destinationWidth, int* destinationHeight) {
  // Fractions are dropped: 3 samples at ratio 1.5 give 4. The sizes stay in double until checked,
  // since converting an out-of-range value to int is undefined.
  const double w = std::trunc(width * ratio);
  const double h = std::trunc(height * ratio);
  const bool valid = pixels != nullptr && width > 0 && height > 0 && ratio > 0.0 &&
                     std::isfinite(ratio) && w >= 1.0 && h >= 1.0 &&
                     w <= std::numeric_limits<std::int32_t>::max() &&
                     h <= std::numeric_limits<std::int32_t>::max() &&
                     // Beyond 2^28 samples (512 MiB) only from a ratio far outside any setting's
                     // use: refused like a failed allocation instead of claiming gigabytes.
                     w * h <= static_cast<double>(std::uint64_t{1} << 28);
  if (!valid) return false;
  *destinationWidth = static_cast<int>(w);
  *destinationHeight = static_cast<int>(h);
  return true;
}

}  // namespace

CImage::CImage(std::wstring name) : Name(std::move(name)) {}

CImage::~CImage() = default;

bool CImage::Allocate(int width, int height) { return AllocateBlocks(width, height, true); }

// Leaves the window, Invert, PixelType, LutKind and Name as they are. The old blocks are released
// first, so pointers into them are dead even when the call fails.
bool CImage::AllocateBlocks(int width, int height, bool zeroFill) {
  Pixels.reset();
  DisplayBits.reset();
  BitmapInfo.reset();
  Reserved1 = -1;
  Reserved2 = -1;
  Reserved3 = 0.085;
  Reserved4 = 0.085;
  Reserved5 = 1.0;
  // Zeroed before the checks so that each early return leaves an empty container; the real sizes
  // are set only once all three blocks exist.
  Width = Height = RowBytes = DisplayStride = DisplayHeight = DisplayPadding = 0;
  HighBit = 13;
  BitsStored = 14;
  BitsAllocated = 16;
  // Rows of the rendering are padded to 4 bytes; keep every byte count within 32 bits.
  if (width <= 0 || height <= 0 || width > (std::numeric_limits<std::int32_t>::max() - 31) / 16)
    return false;
  // Rounds the 8-bit row up to whole 32-bit words: width 5 gives (40 + 31) / 32 * 4 = 8 bytes, 3
  // of them padding. The width limit above also keeps width * 16 within int for RowBytes.
  const std::int64_t stride = (static_cast<std::int64_t>(width) * 8 + 31) / 32 * 4;
  if (CheckedSampleCount(stride, height, 2) == 0 ||
      static_cast<std::int64_t>(stride) * height > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  const std::size_t samples = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const std::size_t displayBytes =
      static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
  Pixels = MakeLargeArray<std::uint16_t>(samples);
  DisplayBits = MakeLargeArray<std::uint8_t>(displayBytes);
  BitmapInfo = MakeLargeArray<std::uint8_t>(kBitmapInfoBytes);
  if (!Pixels || !DisplayBits || !BitmapInfo) {
    Pixels.reset();
    DisplayBits.reset();
    BitmapInfo.reset();
    return false;
  }
  if (zeroFill) {
    std::memset(Pixels.get(), 0, samples * 2);
    std::memset(DisplayBits.get(), 0, displayBytes);
  } else if (stride > width) {
    // RenderDisplayBits writes just the first width bytes of a row, so the padding would stay
    // uninitialised without this.
    for (int y = 0; y < height; ++y)
      std::memset(DisplayBits.get() + y * stride + width, 0, stride - width);
  }
  std::memset(BitmapInfo.get(), 0, kBitmapInfoBytes);
  Width = width;
  Height = height;
  RowBytes = width * 16 / 8;
  DisplayStride = static_cast<std::int32_t>(stride);
  DisplayHeight = height;
  DisplayPadding = DisplayStride - width;

  // Device-independent bitmap header; rows are stored top first, hence the negative height.
  std::uint8_t* header = BitmapInfo.get();
  // The header fields at 24, 28 and 36 are not written and keep the zeros from the memset above.
  PutLittle32(header + 0, 40);
  PutLittle32(header + 4, static_cast<std::uint32_t>(Width));
  PutLittle32(header + 8, static_cast<std::uint32_t>(-Height));
  PutLittle16(header + 12, 1);
  PutLittle16(header + 14, 8);
  PutLittle32(header + 16, 0);
  PutLittle32(header + 20,
              static_cast<std::uint32_t>(DisplayStride) * static_cast<std::uint32_t>(Height));
  PutLittle32(header + 32, 256);
  // Entry i holds i in its three colour bytes, so a display byte is its own grey level. The last
  // entry ends at 40 + 1024, exactly the size of the block.
  for (int i = 0; i < 256; ++i) {
    std::uint8_t* entry = header + 40 + 4 * i;
    entry[0] = entry[1] = entry[2] = static_cast<std::uint8_t>(i);
    entry[3] = 0;
  }
  return true;
}

// pixels must hold width x height packed samples and must not point into this container, whose
// blocks Allocate releases. Null gives an all-zero image, which is still rendered.
bool CImage::SetImage(const std::uint16_t* pixels, int width, int height) {
  if (!Allocate(width, height)) return false;
  Invert = 1;
  WindowLevel = 400;
  WindowWidth = 800;
  PixelType = 2;
  if (pixels != nullptr)
    std::memcpy(Pixels.get(), pixels, static_cast<std::size_t>(RowBytes) * Height);
  RenderDisplayBits();
  return true;
}

// Computes the window once per possible 14-bit value, then maps samples by lookup. Level 400 and
// width 800 give low 0, high 800 and step 0.31875: sample 400 becomes 127.5 + 0.5 = 128, and 127
// after inversion.
void CImage::RenderDisplayBits() {
  if (!Pixels || !DisplayBits) return;
  constexpr int kEntries = 1 << 14;
  std::uint8_t table[kEntries] = {};
  const int low = WindowLevel - WindowWidth / 2;
  const int high = WindowLevel + WindowWidth / 2;
  // A WindowWidth of 0 or 1 makes the divisor 0, but low then equals high and the ramp loop never
  // uses step.
  const double step = 255.0 / (2.0 * (WindowWidth / 2));
  // Entries below low keep their initial 0. The max covers a window that ends below 0, where the
  // whole table becomes 255.
  for (int s = std::max(high, 0); s < kEntries; ++s) table[s] = 255;
  for (int k = 0; low + k < high; ++k) {
    const int s = low + k;
    // k keeps counting through the skipped negative values, so a window that starts below 0 keeps
    // its slope.
    if (s < 0) continue;
    if (s >= kEntries) break;
    const double v = k * step + 0.5;
    table[s] = v < 0.0 ? 0 : (v > 255.0 ? 255 : static_cast<std::uint8_t>(v));
  }
  if (Invert != 0) {
    for (auto& e : table) e = static_cast<std::uint8_t>(255 - e);
  }
  for (int y = 0; y < Height; ++y) {
    const std::uint16_t* in = Pixels.get() + static_cast<std::ptrdiff_t>(y) * Width;
    std::uint8_t* out = DisplayBits.get() + static_cast<std::ptrdiff_t>(y) * DisplayStride;
    // The mask keeps the index inside the table; just the low 14 bits of a sample choose its grey.
    for (int x = 0; x < Width; ++x) out[x] = table[in[x] & (kEntries - 1)];
  }
}

std::unique_ptr<CImage> ResampleImage(const std::uint16_t* pixels, int width, int height,
                                      double ratio, const FilterOptions& options) {
  auto image = std::make_unique<CImage>(L"Panoramic");
  int destinationWidth = 0, destinationHeight = 0;
  bool ok = ResampledSize(pixels, width, height, ratio, &destinationWidth, &destinationHeight) &&
            image->AllocateBlocks(destinationWidth, destinationHeight, false);
  if (ok) {
    // Resample straight into the container and render it: the same as SetImage of a buffer.
    image->Invert = 1;
    image->WindowLevel = 400;
    image->WindowWidth = 800;
    image->PixelType = 2;
    // The blocks are still uninitialised here, so rendering may read Pixels only after this has
    // succeeded.
    ok = Resample(pixels, width, height, ratio, image->Pixels.get(), image->Width, image->Height,
                  options);
    if (ok) image->RenderDisplayBits();
  }
  // Frees partly written blocks, so callers recognise failure by Width = Height = 0 and not by a
  // null pointer.
  if (!ok) image->Allocate(0, 0);
  return image;
}

bool ResampleInto(const std::uint16_t* pixels, int width, int height, double ratio,
                  std::uint16_t* destination, int destinationWidth, int destinationHeight,
                  const FilterOptions& options) {
  int w = 0, h = 0;
  if (destination == nullptr || !ResampledSize(pixels, width, height, ratio, &w, &h) ||
      w != destinationWidth || h != destinationHeight) {
    return false;
  }
  // pixels and destination must not overlap, because source rows are still being read while output
  // rows are written.
  return Resample(pixels, width, height, ratio, destination, w, h, options);
}

}  // namespace ulvane
