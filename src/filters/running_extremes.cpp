#include "filters/running_extremes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "platform/image_buffer.h"

namespace ulvane {
namespace {

constexpr std::uint16_t kKeyMask = 0x1FFF;
constexpr int kStrip = 64;  // columns per strip of the column pass: 128 bytes a row

struct Smaller {
  static std::uint16_t Pick(std::uint16_t a, std::uint16_t b) { return std::min(a, b); }
};
struct Larger {
  static std::uint16_t Pick(std::uint16_t a, std::uint16_t b) { return std::max(a, b); }
};

// One direction of the filter. Positions are numbered along a line of `length` samples,
// extended by `pad` replicated samples at each end (pad = r with edge replication, 0 without).
// Block scan of window length w over the n = length + 2 pad positions: the suffix extreme of
// every position within its block of w is stored going backwards; going forwards the prefix
// extreme within the block is carried, and the window that starts at s is
// Pick(suffix[s], prefix[s + w - 1]).
struct LineGeometry {
  int length;
  int radius;
  int pad;
  int Extended() const { return length + 2 * pad; }
  int Window() const { return 2 * radius + 1; }
  int SourceIndex(int i) const { return std::clamp(i - pad, 0, length - 1); }
  // Output position of the window that starts at extended position s.
  int OutputIndex(int s) const { return s + radius - pad; }
};

std::uint16_t* RowOf(std::uint16_t* image, int row, int stride) {
  return image + static_cast<std::size_t>(row) * static_cast<std::size_t>(stride);
}
const std::uint16_t* RowOf(const std::uint16_t* image, int row, int stride) {
  return image + static_cast<std::size_t>(row) * static_cast<std::size_t>(stride);
}

// Columns 0 .. width-1 of `source` (keys taken on reading) into the rows the geometry outputs,
// a strip of columns at a time so that the stored suffixes stay in cache; every step works on
// a whole strip row and vectorises across the columns. Both extremes in one sweep when
// `maximum` is set.
template <bool kWithMax>
void ColumnPass(const LineGeometry& g, int width, const std::uint16_t* source,
                std::uint16_t* minimum, std::uint16_t* maximum,
                ImageBuffer<std::uint16_t>& suffixMin, ImageBuffer<std::uint16_t>& suffixMax) {
  const int n = g.Extended();
  const int w = g.Window();
  alignas(64) std::uint16_t keys[kStrip];
  alignas(64) std::uint16_t prefixMin[kStrip];
  alignas(64) std::uint16_t prefixMax[kStrip];
  for (int x0 = 0; x0 < width; x0 += kStrip) {
    const int s = std::min(kStrip, width - x0);
    for (int blockStart = 0; blockStart < n; blockStart += w) {
      const int last = std::min(blockStart + w, n) - 1;
      for (int i = last; i >= blockStart; --i) {
        const std::uint16_t* in = RowOf(source, g.SourceIndex(i), width) + x0;
        for (int k = 0; k < s; ++k) keys[k] = static_cast<std::uint16_t>(in[k] & kKeyMask);
        std::uint16_t* hMin = suffixMin.Row(i);
        std::uint16_t* hMax = suffixMax.Row(i);
        if (i == last) {
          std::copy_n(keys, s, hMin);
          if constexpr (kWithMax) std::copy_n(keys, s, hMax);
        } else {
          const std::uint16_t* nextMin = suffixMin.Row(i + 1);
          for (int k = 0; k < s; ++k) hMin[k] = std::min(nextMin[k], keys[k]);
          if constexpr (kWithMax) {
            const std::uint16_t* nextMax = suffixMax.Row(i + 1);
            for (int k = 0; k < s; ++k) hMax[k] = std::max(nextMax[k], keys[k]);
          }
        }
      }
    }
    for (int blockStart = 0; blockStart < n; blockStart += w) {
      const int end = std::min(blockStart + w, n);
      for (int i = blockStart; i < end; ++i) {
        const std::uint16_t* in = RowOf(source, g.SourceIndex(i), width) + x0;
        for (int k = 0; k < s; ++k) keys[k] = static_cast<std::uint16_t>(in[k] & kKeyMask);
        if (i == blockStart) {
          std::copy_n(keys, s, prefixMin);
          if constexpr (kWithMax) std::copy_n(keys, s, prefixMax);
        } else {
          for (int k = 0; k < s; ++k) prefixMin[k] = std::min(prefixMin[k], keys[k]);
          if constexpr (kWithMax) {
            for (int k = 0; k < s; ++k) prefixMax[k] = std::max(prefixMax[k], keys[k]);
          }
        }
        const int start = i - (w - 1);
        if (start < 0) continue;
        const int y = g.OutputIndex(start);
        std::uint16_t* outMin = RowOf(minimum, y, width) + x0;
        const std::uint16_t* hMin = suffixMin.Row(start);
        for (int k = 0; k < s; ++k) outMin[k] = std::min(hMin[k], prefixMin[k]);
        if constexpr (kWithMax) {
          std::uint16_t* outMax = RowOf(maximum, y, width) + x0;
          const std::uint16_t* hMax = suffixMax.Row(start);
          for (int k = 0; k < s; ++k) outMax[k] = std::max(hMax[k], prefixMax[k]);
        }
      }
    }
  }
}

// Rows yBegin .. yEnd-1 of `image` in place: each row is copied (extended) before its outputs
// are written over it.
template <class Extreme>
void RowPass(const LineGeometry& g, int yBegin, int yEnd, std::uint16_t* image, int stride,
             std::uint16_t* line, std::uint16_t* suffix) {
  const int n = g.Extended();
  const int w = g.Window();
  const int left = std::min(g.pad, n);                 // positions before the line
  const int right = std::max(left, g.pad + g.length);  // first position after it
  for (int y = yBegin; y < yEnd; ++y) {
    std::uint16_t* row = RowOf(image, y, stride);
    std::fill(line, line + left, row[0]);
    std::copy(row, row + g.length, line + left);
    std::fill(line + right, line + n, row[g.length - 1]);
    for (int blockStart = 0; blockStart < n; blockStart += w) {
      const int last = std::min(blockStart + w, n) - 1;
      suffix[last] = line[last];
      for (int i = last - 1; i >= blockStart; --i)
        suffix[i] = Extreme::Pick(suffix[i + 1], line[i]);
    }
    for (int blockStart = 0; blockStart < n; blockStart += w) {
      const int end = std::min(blockStart + w, n);
      std::uint16_t prefix = line[blockStart];
      for (int i = blockStart; i < end; ++i) {
        prefix = Extreme::Pick(prefix, line[i]);
        const int s = i - (w - 1);
        if (s >= 0) row[g.OutputIndex(s)] = Extreme::Pick(suffix[s], prefix);
      }
    }
  }
}

// Columns 0 .. r-1 and W-r .. W-1 of rows r .. H-r-1: what the passes write there without the
// border, although those samples must keep their values.
class EdgeColumns {
 public:
  EdgeColumns(int radius, int width, int height)
      : radius_(radius), width_(width), height_(height) {}
  bool Save(const std::uint16_t* image) {
    if (image == nullptr) return true;
    ImageBuffer<std::uint16_t> saved(2 * radius_, height_ - 2 * radius_);
    if (saved.Empty()) return false;
    for (int y = radius_; y < height_ - radius_; ++y) {
      const std::uint16_t* row = RowOf(image, y, width_);
      std::uint16_t* out = saved.Row(y - radius_);
      std::copy(row, row + radius_, out);
      std::copy(row + width_ - radius_, row + width_, out + radius_);
    }
    saved_[count_++] = std::move(saved);
    return true;
  }
  void Restore(std::uint16_t* image, int index) {
    if (image == nullptr) return;
    const ImageBuffer<std::uint16_t>& saved = saved_[index];
    for (int y = radius_; y < height_ - radius_; ++y) {
      std::uint16_t* row = RowOf(image, y, width_);
      const std::uint16_t* in = saved.Row(y - radius_);
      std::copy(in, in + radius_, row);
      std::copy(in + radius_, in + 2 * radius_, row + width_ - radius_);
    }
  }

 private:
  int radius_, width_, height_;
  ImageBuffer<std::uint16_t> saved_[2];
  int count_ = 0;
};

}  // namespace

bool RunningMinMax(ThreeLevelEdge edge, int radius, int width, int height, std::uint16_t* minimum,
                   std::uint16_t* maximum, const std::uint16_t* source) {
  if (radius < 0 || radius > kMaxThreeLevelRadius || source == nullptr || minimum == nullptr ||
      CheckedSampleCount(width, height) == 0) {
    return false;
  }
  const bool border = edge == ThreeLevelEdge::kBorder;
  const int window = 2 * radius + 1;
  if (!border && (width < window || height < window)) return true;  // no window fits
  constexpr int kLargest = std::numeric_limits<int>::max();
  if (border && (width > kLargest - 2 * radius || height > kLargest - 2 * radius)) return false;

  const LineGeometry across{width, radius, border ? radius : 0};
  const LineGeometry down{height, radius, border ? radius : 0};
  ImageBuffer<std::uint16_t> suffixMin(kStrip, down.Extended());
  ImageBuffer<std::uint16_t> suffixMax(kStrip, maximum != nullptr ? down.Extended() : 1);
  ImageBuffer<std::uint16_t> line(across.Extended(), 2);
  EdgeColumns edges(radius, width, height);
  if (suffixMin.Empty() || suffixMax.Empty() || line.Empty()) return false;
  if (!border && radius > 0 && (!edges.Save(minimum) || !edges.Save(maximum))) return false;

  // Columns first, straight from the source into the outputs; then each output row in place.
  if (maximum != nullptr) {
    ColumnPass<true>(down, width, source, minimum, maximum, suffixMin, suffixMax);
  } else {
    ColumnPass<false>(down, width, source, minimum, nullptr, suffixMin, suffixMax);
  }
  const int yBegin = border ? 0 : radius;
  const int yEnd = border ? height : height - radius;
  RowPass<Smaller>(across, yBegin, yEnd, minimum, width, line.Row(0), line.Row(1));
  if (maximum != nullptr)
    RowPass<Larger>(across, yBegin, yEnd, maximum, width, line.Row(0), line.Row(1));

  if (!border && radius > 0) {
    edges.Restore(minimum, 0);
    edges.Restore(maximum, 1);
  }
  return true;
}

}  // namespace ulvane
