// Border extension and the sub-region (worker tile) scheme shared by the parallel filters.
//
// A neighbourhood filter of radius b that runs in parallel works like this:
//   1. the image is copied into an extended image with a border of b samples on every side
//      (CopySubRegion), the border filled by replication or mirroring (ExpandBorder);
//   2. the image is cut into an n x n grid of blocks; every block is cut out of the extended
//      image together with b samples of border on each side: its tile;
//   3. the shared workers (platform/workers.h) run the filter on each tile as on an image of
//      its own;
//   4. the calling thread waits once for all of them (time-out 60 s) and copies the inner
//      block of every finished tile (or of its result buffers) back into the destination.
// Only the inner block of a tile, at least b samples from the tile's edge, is kept, so a filter
// that is exact there gives the same image as when run on the whole extended image.
//
// Block geometry: with n clamped to 2..8, every block is ceil(W / n) x ceil(H / n) samples, so
// that all tiles have one size (the median filters read the region size from ProcessingState;
// SubRegionRequest::clipToImage is the exception)
// and the n blocks of a row cover the whole width. Block j of a row starts at column
// min(j * blockWidth, W - blockWidth): when W is not a multiple of n, the last block is moved
// left and overlaps its neighbour, and the samples both cover get the same value from both.
// Rows are handled the same way. Images smaller than n in a direction give blocks of 1 sample
// that overlap completely; nothing is ever read or written outside a buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "filters/filter_status.h"

namespace ulvane {

// Border modes of ExpandBorder and the sub-region scheme.
enum BorderMode : int {
  kBorderReplicate = 1,  // every border sample repeats the nearest edge sample
  kBorderMirror = 2,     // reflection about the edge line, edge sample repeated (any other value)
};

// Copies `rows` rows of `rowBytes` bytes from a gap-free source (row k at byte k * rowBytes)
// to the destination, row k going to byte destinationOffsetBytes + k * destinationStrideBytes.
// rows <= 0 or rowBytes <= 0 copies nothing.
void CopySubRegion(void* destination, std::ptrdiff_t destinationOffsetBytes,
                   std::ptrdiff_t destinationStrideBytes, const void* source,
                   std::ptrdiff_t rowBytes, int rows);

// Fills the border of an extended image of extendedWidth = width + 2 * border samples per row
// and height + 2 * border rows, into which the width x height image has already been copied at
// (border, border). The left and right borders are read from `source` (the gap-free image), the
// top and bottom ones from the extended image's own rows. The image part is not touched.
// Replicate mode works for any size. Mirror mode (b, a | a, b, c, d, e | e, d) reflects again
// when the border is wider than the image, so the border stays defined (and inside the image)
// for images narrower or lower than the border. border <= 0, a size of 0 or below, or an
// extendedWidth other than width + 2 * border writes nothing.
void ExpandBorder(std::uint16_t* extended, int extendedWidth, const std::uint16_t* source,
                  int width, int height, int border, int mode);
void ExpandBorder(std::int16_t* extended, int extendedWidth, const std::int16_t* source, int width,
                  int height, int border, int mode);

// Requested blocks per side clamped to 2..8.
int ClampBlocksPerSide(int requested);

// The grid of one call of the scheme; see the file comment for the geometry.
struct SubRegionPlan {
  int blocksPerSide = 0;        // n, after clamping
  int border = 0;               // b
  int blockWidth = 0;           // ceil(W / n)
  int blockHeight = 0;          // ceil(H / n)
  int tileWidth = 0;            // blockWidth + 2b: the size every tile (and result buffer) has
  int tileHeight = 0;           // blockHeight + 2b
  std::array<int, 8> blockX{};  // first image column of block column j
  std::array<int, 8> blockY{};  // first image row of block row i
  int Count() const { return blocksPerSide * blocksPerSide; }
};

// The plan RunSubRegions will use for these arguments; empty (blocksPerSide 0) for a size of 0
// or below or a negative border. A driver that must publish the tile size before the workers
// start (the median filters read it from ProcessingState) calls this first.
SubRegionPlan PlanSubRegions(int width, int height, int border, int blocksPerSide);

// What a worker gets: its tile and where its results go. All buffers are gap-free, of
// width x height samples (the plan's tile size, or less for a clipped tile), and stay valid
// while the filter runs.
struct SubRegionTile {
  int index = 0;  // blockRow * n + blockColumn
  int blockRow = 0;
  int blockColumn = 0;
  int width = 0;                     // tile width: plan.tileWidth, or less when clipped
  int height = 0;                    // tile height: plan.tileHeight, or less when clipped
  int border = 0;                    // b
  int keepX = 0;                     // the kept block's first column in the tile: b unless clipped
  int keepY = 0;                     // its first row: b unless clipped
  std::uint16_t* input = nullptr;    // the tile; an in-place filter writes its result here
  std::uint16_t* output1 = nullptr;  // first result buffer, null when outputCount is 0
  std::uint16_t* output2 = nullptr;  // second result buffer, null unless outputCount is 2
};

// The filter a worker runs on one tile. It is copied once and then called concurrently from
// all workers, so it must be safe to call from several threads and must own (capture by
// value) whatever it needs: after a failed wait it may still run when the caller has returned.
using SubRegionFilter = std::function<void(const SubRegionTile&)>;

struct SubRegionRequest {
  const std::uint16_t* source = nullptr;  // W x H, gap-free; only read
  int width = 0;
  int height = 0;
  int border = 0;                     // b >= 0
  int borderMode = kBorderReplicate;  // of the extended image
  int blocksPerSide = 4;              // clamped to 2..8
  // 0: the filter works in place on its tile and the tile's inner block is copied back into
  // destination1 (which may be the source itself). 1 or 2: the filter writes output1 (and
  // output2), copied back into destination1 (and destination2); the input tile is released
  // by the worker as soon as the filter returns.
  int outputCount = 0;
  std::uint16_t* destination1 = nullptr;  // W x H, gap-free
  std::uint16_t* destination2 = nullptr;  // W x H, gap-free, when outputCount is 2
  int timeoutMs = 60000;                  // the one wait for all workers
  // For a filter that itself repeats the nearest edge sample beyond the edges of what it is
  // given (replicate mode only): each tile is then cut down to the part of its extended block
  // that lies inside the image, which gives that filter the same samples. No tile is then
  // larger than the image however wide the border (a Gaussian of sigma 3000 has a border of
  // 7500), tiles differ in size, and the kept block starts at (keepX, keepY).
  bool clipToImage = false;
};

struct SubRegionOutcome {
  // kInvalidArguments (the request's size) or kNoMemory (the extended image's or a tile's
  // size): nothing was started or written.
  FilterStatus status;
  bool started = false;      // false: bad request or no memory; nothing was written
  bool allFinished = false;  // every worker finished within the time-out
  int subRegions = 0;        // n * n
};

// Runs the scheme. A tile that has not finished when the wait times out is left running and
// tiles not yet started are not started; their tiles, result buffers and filter are shared
// with the workers and freed when they end, so nothing touches freed memory, and their blocks
// of the destination keep the values they had before the call (allFinished false). If no
// worker can be started, the calling thread runs every tile itself. An exception thrown by the
// filter ends that tile's filter only; a filter reports its own failures.
SubRegionOutcome RunSubRegions(const SubRegionRequest& request, const SubRegionFilter& filter);

}  // namespace ulvane
