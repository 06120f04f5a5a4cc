#include "filters/tiling.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "platform/image_buffer.h"
#include "platform/workers.h"

namespace ulvane {

void CopySubRegion(void* destination, std::ptrdiff_t destinationOffsetBytes,
                   std::ptrdiff_t destinationStrideBytes, const void* source,
                   std::ptrdiff_t rowBytes, int rows) {
  if (destination == nullptr || source == nullptr || rows <= 0 || rowBytes <= 0) return;
  auto* out = static_cast<unsigned char*>(destination) + destinationOffsetBytes;
  const auto* in = static_cast<const unsigned char*>(source);
  for (int k = 0; k < rows; ++k) {
    std::memcpy(out + k * destinationStrideBytes, in + k * rowBytes,
                static_cast<std::size_t>(rowBytes));
  }
}

namespace {

// Image index for a coordinate outside 0..n-1: the nearest edge (replicate) or the reflection
// with the edge sample repeated, periodic so that any distance stays inside the image.
inline int BorderIndex(int i, int n, bool replicate) {
  if (i >= 0 && i < n) return i;
  if (replicate) return i < 0 ? 0 : n - 1;
  // The pattern repeats every 2n positions, and 64 bits keep 2n from overflowing. For n = 4, i =
  // -1 becomes 7 and maps to 0, i = 4 maps to 3, and i = -6 becomes 2 and stays 2.
  const long long period = 2LL * n;
  long long m = i % period;
  if (m < 0) m += period;
  return static_cast<int>(m < n ? m : period - 1 - m);
}

// Fills just the border: the caller must already have placed the image in the middle of
// `extended`, since the top and bottom rows are copied from there. Arguments that do not fit
// together, or a border of 0, return without writing. With border 2, a row a b c d becomes b a a b
// c d d c mirrored and a a a b c d d d replicated.
template <class T>
void ExpandBorderTyped(T* extended, int extendedWidth, const T* source, int width, int height,
                       int border, int mode) {
  if (extended == nullptr || source == nullptr || width <= 0 || height <= 0 || border <= 0) return;
  if (static_cast<long long>(extendedWidth) != static_cast<long long>(width) + 2LL * border) return;
  const bool replicate = mode == kBorderReplicate;
  const std::ptrdiff_t stride = extendedWidth;
  // Left and right borders, row by row, from the packed image.
  for (int y = 0; y < height; ++y) {
    const T* in = source + static_cast<std::ptrdiff_t>(y) * width;
    T* out = extended + (static_cast<std::ptrdiff_t>(y) + border) * stride;
    for (int j = 0; j < border; ++j) {
      out[border - 1 - j] = in[BorderIndex(-1 - j, width, replicate)];
      out[border + width + j] = in[BorderIndex(width + j, width, replicate)];
    }
  }
  // Top and bottom borders as whole extended rows, so the corners follow from the step above.
  const std::size_t rowBytes = static_cast<std::size_t>(extendedWidth) * sizeof(T);
  // The rows read here lie in the middle band and the rows written lie outside it, so the copies
  // never overlap and their order does not matter.
  for (int i = 0; i < border; ++i) {
    const int top = BorderIndex(-1 - i, height, replicate);
    const int bottom = BorderIndex(height + i, height, replicate);
    std::memcpy(extended + (static_cast<std::ptrdiff_t>(border) - 1 - i) * stride,
                extended + (static_cast<std::ptrdiff_t>(top) + border) * stride, rowBytes);
    std::memcpy(extended + (static_cast<std::ptrdiff_t>(border) + height + i) * stride,
                extended + (static_cast<std::ptrdiff_t>(bottom) + border) * stride, rowBytes);
  }
}

}  // namespace

void ExpandBorder(std::uint16_t* extended, int extendedWidth, const std::uint16_t* source,
                  int width, int height, int border, int mode) {
  ExpandBorderTyped(extended, extendedWidth, source, width, height, border, mode);
}

void ExpandBorder(std::int16_t* extended, int extendedWidth, const std::int16_t* source, int width,
                  int height, int border, int mode) {
  ExpandBorderTyped(extended, extendedWidth, source, width, height, border, mode);
}

// A request of 1 becomes 2 and one of 20 becomes 8, so a plan has between 4 and 64 tiles.
int ClampBlocksPerSide(int requested) { return std::clamp(requested, 2, 8); }

// Blocks share one size, rounded up, and the last ones are shifted back to end at the image edge.
// Width 100 with n = 3 gives blocks of 34 at 0, 34 and 66, so columns 66 and 67 belong to two
// blocks. With width 3 and n = 8 the blocks are 1 wide and several coincide at column 2. Refused
// sizes return the plan as constructed, which RunSubRegions detects by blocksPerSide being 0.
SubRegionPlan PlanSubRegions(int width, int height, int border, int blocksPerSide) {
  SubRegionPlan plan;
  if (width <= 0 || height <= 0 || border < 0) return plan;
  // The limit keeps the extended sizes, and the products k * blockWidth and k * blockHeight,
  // within int.
  if (static_cast<long long>(width) + 2LL * border > (1LL << 30) ||
      static_cast<long long>(height) + 2LL * border > (1LL << 30)) {
    return plan;
  }
  const int n = ClampBlocksPerSide(blocksPerSide);
  plan.blocksPerSide = n;
  plan.border = border;
  plan.blockWidth = (width + n - 1) / n;
  plan.blockHeight = (height + n - 1) / n;
  plan.tileWidth = plan.blockWidth + 2 * border;
  plan.tileHeight = plan.blockHeight + 2 * border;
  for (int k = 0; k < n; ++k) {
    plan.blockX[k] = std::min(k * plan.blockWidth, width - plan.blockWidth);
    plan.blockY[k] = std::min(k * plan.blockHeight, height - plan.blockHeight);
  }
  return plan;
}

namespace {

// One tile with its buffers, shared by the caller and the worker that runs it.
struct TileJob {
  SubRegionTile tile;
  ImageBuffer<std::uint16_t> input;
  ImageBuffer<std::uint16_t> output1;
  ImageBuffer<std::uint16_t> output2;
  bool releaseInput = false;
};

}  // namespace

SubRegionOutcome RunSubRegions(const SubRegionRequest& request, const SubRegionFilter& filter) {
  SubRegionOutcome outcome;
  const int width = request.width, height = request.height, b = request.border;
  const bool outputsValid =
      (request.outputCount == 0 || request.outputCount == 1 || request.outputCount == 2) &&
      request.destination1 != nullptr &&
      (request.outputCount < 2 || request.destination2 != nullptr);
  const SubRegionPlan plan = PlanSubRegions(width, height, b, request.blocksPerSide);
  if (request.source == nullptr || !filter || !outputsValid || plan.blocksPerSide == 0) {
    outcome.status = FilterStatus::Failed(FilterError::kInvalidArguments, width, height);
    return outcome;
  }
  const int n = plan.blocksPerSide;
  outcome.subRegions = plan.Count();

  // 1. Tiles and result buffers, all before the first worker starts so that a shortage of
  // memory leaves the destination untouched. Each tile is the window of the image extended by
  // its border, cut straight from the image with the border rule applied to the coordinates
  // outside it: the same samples as a copy of the extended image, without that whole image.
  const bool replicate = request.borderMode == kBorderReplicate;
  std::vector<std::shared_ptr<TileJob>> jobs;
  jobs.reserve(static_cast<std::size_t>(plan.Count()));
  const bool clip = request.clipToImage && replicate;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      // The tile's first image column and row (negative: inside the extended border) and size.
      int left = plan.blockX[j] - b, top = plan.blockY[i] - b;
      int tw = plan.tileWidth, th = plan.tileHeight;
      if (clip) {
        left = std::max(left, 0);
        top = std::max(top, 0);
        tw = std::min(plan.blockX[j] + plan.blockWidth + b, width) - left;
        th = std::min(plan.blockY[i] + plan.blockHeight + b, height) - top;
      }
      auto job = std::make_shared<TileJob>();
      job->input = ImageBuffer<std::uint16_t>(tw, th);
      if (request.outputCount >= 1) job->output1 = ImageBuffer<std::uint16_t>(tw, th);
      if (request.outputCount >= 2) job->output2 = ImageBuffer<std::uint16_t>(tw, th);
      if (job->input.Empty() || (request.outputCount >= 1 && job->output1.Empty()) ||
          (request.outputCount >= 2 && job->output2.Empty())) {
        outcome.status = FilterStatus::Failed(FilterError::kNoMemory, tw, th);
        return outcome;
      }
      // Tile column x is image column left + x; those inside the image are one run.
      const int inFirst = std::clamp(-left, 0, tw);
      const int inEnd = std::clamp(width - left, inFirst, tw);
      for (int y = 0; y < th; ++y) {
        const std::uint16_t* row =
            request.source +
            static_cast<std::ptrdiff_t>(BorderIndex(top + y, height, replicate)) * width;
        std::uint16_t* out = job->input.Row(y);
        for (int x = 0; x < inFirst; ++x) out[x] = row[BorderIndex(left + x, width, replicate)];
        std::memcpy(out + inFirst, row + left + inFirst,
                    static_cast<std::size_t>(inEnd - inFirst) * 2);
        for (int x = inEnd; x < tw; ++x) out[x] = row[BorderIndex(left + x, width, replicate)];
      }
      job->tile = SubRegionTile{i * n + j,
                                i,
                                j,
                                tw,
                                th,
                                b,
                                plan.blockX[j] - left,
                                plan.blockY[i] - top,
                                job->input.Data(),
                                job->output1.Data(),
                                job->output2.Data()};
      job->releaseInput = request.outputCount > 0;
      jobs.push_back(std::move(job));
    }
  }

  // 2. The tiles on the shared workers, which hold their own references to everything they
  // touch: a tile still running when the wait ends may outlive this call.
  auto run = std::make_shared<const std::function<void(int)>>([jobs, filter](int i) {
    TileJob& job = *jobs[static_cast<std::size_t>(i)];
    try {
      filter(job.tile);
    } catch (...) {
      // The filter reports its own failures; the tile keeps whatever it wrote.
    }
    if (job.releaseInput) {
      job.tile.input = nullptr;
      job.input.Reset();
    }
  });
  // 3. One wait for all of them.
  const platform::TimedRun timed = platform::RunPartsWithin(
      plan.Count(), 0, run, std::chrono::milliseconds(std::max(0, request.timeoutMs)));
  outcome.allFinished = timed.allFinished;
  outcome.started = true;

  // 4. Copy back the inner block of every finished tile, in index order.
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    if (!(*timed.finished)[k]) continue;  // still running: its block keeps its old values
    const std::shared_ptr<TileJob>& job = jobs[k];
    const int i = job->tile.blockRow, j = job->tile.blockColumn;
    const std::ptrdiff_t to = static_cast<std::ptrdiff_t>(plan.blockY[i]) * width + plan.blockX[j];
    const int tw = job->tile.width;
    const std::ptrdiff_t from = static_cast<std::ptrdiff_t>(job->tile.keepY) * tw + job->tile.keepX;
    const std::uint16_t* first = request.outputCount == 0 ? job->input.Data() : job->output1.Data();
    for (int y = 0; y < plan.blockHeight; ++y) {
      std::memcpy(request.destination1 + to + static_cast<std::ptrdiff_t>(y) * width,
                  first + from + static_cast<std::ptrdiff_t>(y) * tw,
                  static_cast<std::size_t>(plan.blockWidth) * 2);
    }
    if (request.outputCount == 2) {
      for (int y = 0; y < plan.blockHeight; ++y) {
        std::memcpy(request.destination2 + to + static_cast<std::ptrdiff_t>(y) * width,
                    job->output2.Data() + from + static_cast<std::ptrdiff_t>(y) * tw,
                    static_cast<std::size_t>(plan.blockWidth) * 2);
      }
    }
    job->input.Reset();
    job->output1.Reset();
    job->output2.Reset();
  }
  return outcome;
}

}  // namespace ulvane
