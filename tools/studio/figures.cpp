/*
 * Marks which pixels of a picture belong to the anatomy, then reduces samples to three percentages
 * over that mask. AnatomyMask runs once on the whole input, and Measure can then take the input or
 * the enhanced output with the same mask, so both are judged over the same pixels. The mask must
 * have one entry per sample, in the same row order.
 */
#include "figures.h"

#include <algorithm>
#include <cmath>

namespace ulvane::studio {

std::vector<std::uint8_t> AnatomyMask(const std::vector<std::uint16_t>& display, int width,
                                      int height) {
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(width) * height, 0);
  if (display.empty()) return mask;
  const auto [low, high] = std::minmax_element(display.begin(), display.end());
  const double span = static_cast<double>(*high) - *low;
  // Both limits are exclusive: with samples from 0 to 1000, the mask takes 101 to 899. A picture
  // of one value has a span of 0, so nothing is marked.
  const double bottom = *low + 0.1 * span, top = *high - 0.1 * span;
  for (std::size_t i = 0; i < display.size(); ++i)
    mask[i] = display[i] > bottom && display[i] < top ? 1 : 0;
  return mask;
}

ImageFigures Measure(const std::vector<std::uint16_t>& samples, int width, int height,
                     int fullScale, const std::vector<std::uint8_t>& anatomy) {
  ImageFigures figures;
  const std::size_t count = samples.size();
  if (count == 0 || fullScale <= 0) return figures;
  double sum = 0, squares = 0;
  std::size_t inside = 0, clipped = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double value = samples[i];
    // Clipped pixels are counted before the mask is consulted, since that figure covers the whole
    // picture.
    if (samples[i] == 0 || samples[i] >= fullScale) ++clipped;
    if (!anatomy[i]) continue;
    ++inside;
    sum += value;
    squares += value * value;
  }
  figures.clipped = 100.0 * static_cast<double>(clipped) / static_cast<double>(count);
  if (inside > 0) {
    const double mean = sum / static_cast<double>(inside);
    // Rounding can leave the difference slightly below zero on flat areas, and its square root
    // would be NaN.
    const double variance = std::max(0.0, squares / static_cast<double>(inside) - mean * mean);
    figures.contrast = 100.0 * std::sqrt(variance) / fullScale;
  }
  constexpr int kBlock = 8;
  std::vector<double> deviations;
  for (int by = 0; by + kBlock <= height; by += kBlock) {
    for (int bx = 0; bx + kBlock <= width; bx += kBlock) {
      double blockSum = 0, blockSquares = 0;
      bool whole = true;
      for (int y = by; y < by + kBlock && whole; ++y) {
        for (int x = bx; x < bx + kBlock; ++x) {
          const std::size_t i = static_cast<std::size_t>(y) * width + x;
          if (!anatomy[i]) {
            whole = false;
            break;
          }
          blockSum += samples[i];
          blockSquares += static_cast<double>(samples[i]) * samples[i];
        }
      }
      if (!whole) continue;
      const double mean = blockSum / (kBlock * kBlock);
      deviations.push_back(
          std::sqrt(std::max(0.0, blockSquares / (kBlock * kBlock) - mean * mean)));
    }
  }
  if (!deviations.empty()) {
    // Nine blocks give index 2, the third smallest; one to four blocks give the smallest.
    const std::size_t quartile = (deviations.size() - 1) / 4;
    std::nth_element(deviations.begin(), deviations.begin() + quartile, deviations.end());
    figures.noise = 100.0 * deviations[quartile] / fullScale;
  }
  return figures;
}

}  // namespace ulvane::studio
