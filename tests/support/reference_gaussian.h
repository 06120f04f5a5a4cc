// The Gaussian written out plainly, as the oracle of the fast paths and of the tile path.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "filters/gaussian.h"

namespace ulvane::test {

// Straightforward reference: column pass, then row pass, edges clamped, each sum formed as
// centre first, then the symmetric pairs d = 1..R added in turn, in float.
inline std::vector<float> ReferenceFloat(const std::vector<float>& in, int w, int h,
                                         const std::vector<float>& kernel) {
  const int r = static_cast<int>(kernel.size()) / 2;
  const float* k = kernel.data() + r;
  std::vector<float> mid(in.size()), out(in.size());
  auto at = [&](const std::vector<float>& img, int x, int y) {
    return img[std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1)];
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float s = k[0] * at(in, x, y);
      for (int d = 1; d <= r; ++d) s = s + k[d] * (at(in, x, y - d) + at(in, x, y + d));
      mid[y * w + x] = s;
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float s = k[0] * at(mid, x, y);
      for (int d = 1; d <= r; ++d) s = s + k[d] * (at(mid, x - d, y) + at(mid, x + d, y));
      out[y * w + x] = s;
    }
  return out;
}

inline std::vector<std::uint16_t> ReferenceSmooth(const std::vector<std::uint16_t>& image, int w,
                                                  int h, double sigma) {
  int length = 0;
  const std::vector<float> kernel = MakeGaussianKernel(sigma, &length);
  const std::vector<float> in(image.begin(), image.end());
  const std::vector<float> out = ReferenceFloat(in, w, h, kernel);
  std::vector<std::uint16_t> result(image.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double v = std::trunc(static_cast<double>(out[i]) + 0.5);
    result[i] = static_cast<std::uint16_t>(std::clamp(v, 0.0, 65535.0));
  }
  return result;
}

}  // namespace ulvane::test
