// Bilinear resampling of 16-bit images into the library's image container.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "filters/filter_options.h"
#include "platform/large_buffer.h"

namespace ulvane {

// An image with an 8-bit grey rendering of it for display: the samples, the rendering (rows of
// DisplayStride bytes, top row first), and a 40-byte bitmap header with a 256-entry grey
// palette. Owned blocks are released by the destructor.
class CImage {
 public:
  explicit CImage(std::wstring name);
  virtual ~CImage();
  CImage(const CImage&) = delete;
  CImage& operator=(const CImage&) = delete;

  // Releases the owned blocks, resets Reserved1..5 and sets the geometry for width x height,
  // then allocates zero-filled Pixels and DisplayBits and fills BitmapInfo. A size of 0 or
  // below (or one too large) leaves the container empty with Width = Height = 0 and returns
  // false.
  bool Allocate(int width, int height);

  // Allocate, then window level 400, width 800, inverted, type 2; copies the samples and
  // renders DisplayBits. Returns false (container empty) as Allocate does.
  bool SetImage(const std::uint16_t* pixels, int width, int height);

  // Renders DisplayBits from Pixels with the current window (used by SetImage).
  void RenderDisplayBits();

 private:
  friend std::unique_ptr<CImage> ResampleImage(const std::uint16_t*, int, int, double,
                                               const FilterOptions&);
  // Allocate; with zeroFill false the sample and rendering blocks are left uninitialised for a
  // caller that writes every sample and renders (the rendering's padding is zeroed anyway).
  bool AllocateBlocks(int width, int height, bool zeroFill);

 public:
  static constexpr int kBitmapInfoBytes = 40 + 256 * 4;

  LargeArray<std::uint16_t> Pixels;
  LargeArray<std::uint8_t> DisplayBits;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::int32_t HighBit = 0;
  std::int32_t BitsStored = 0;
  std::int32_t BitsAllocated = 0;
  std::int32_t RowBytes = 0;
  std::int32_t WindowWidth = 0;
  std::int32_t WindowLevel = 0;
  std::int32_t DisplayStride = 0;
  std::int32_t DisplayHeight = 0;
  std::int32_t DisplayPadding = 0;
  std::uint8_t Invert = 1;
  std::int32_t PixelType = 2;
  std::int32_t LutKind = 0;
  std::int64_t Reserved1 = -1;
  std::int32_t Reserved2 = -1;
  double Reserved3 = 0.085;
  double Reserved4 = 0.085;
  double Reserved5 = 1.0;
  LargeArray<std::uint8_t> BitmapInfo;
  std::wstring Name;
};

// Scales the width x height image by `ratio` in both directions into a new container named
// "Panoramic" of trunc(width x ratio) x trunc(height x ratio) samples.
//
// Sampling: destination coordinate = ratio x source coordinate, no shift. Destination sample
// (xd, yd) is taken at source position (xs, ys) = (xd / ratio, yd / ratio), computed in double;
// x0 = floor(xs), fx = xs - x0 (as float), x1 = x0 + 1, and likewise for y; a neighbour beyond
// the last column or row is replaced by the edge sample. In float, each of the two source rows
// is first interpolated along x as (1 - fx) * s(x0) + fx * s(x1), then the two results along y
// as (1 - fy) * top + fy * bottom; the sum becomes a sample by trunc(value + 0.5), limited to
// 0..65535. A ratio of 1 reproduces the image exactly.
//
// Invalid input (no pixels, a size or a ratio that is not positive or finite, a result of no
// samples or too large) returns an empty container (Width = Height = 0).
std::unique_ptr<CImage> ResampleImage(const std::uint16_t* pixels, int width, int height,
                                      double ratio, const FilterOptions& options = {});

// The samples ResampleImage would hold, written straight into `destination` (no container, no
// rendering), which must be of the size ResampleImage gives; false, with nothing written, when
// it would give an empty container or the size differs.
bool ResampleInto(const std::uint16_t* pixels, int width, int height, double ratio,
                  std::uint16_t* destination, int destinationWidth, int destinationHeight,
                  const FilterOptions& options = {});

}  // namespace ulvane
