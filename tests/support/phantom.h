// Synthetic images for tests and benchmarks, made by code so that nothing depends on patient
// data.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace ulvane::test {

// Smooth data with noise in 0..(2^bits - 1): a few broad waves plus Gaussian noise, as a
// radiograph looks at the scale of the large filters.
inline std::vector<std::uint16_t> MakeSmoothNoisyImage(int width, int height, int bits = 13,
                                                       double noiseSigma = 20.0,
                                                       unsigned seed = 5) {
  const double top = std::ldexp(1.0, bits) - 1.0;
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, noiseSigma);
  std::vector<std::uint16_t> image(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
      const double smooth = 0.5 + 0.25 * std::sin(6.0 * u + 1.0) * std::cos(4.0 * v) +
                            0.15 * std::sin(17.0 * u * v + 2.0);
      const double value = smooth * top + noise(random);
      image[static_cast<std::size_t>(y) * width + x] =
          static_cast<std::uint16_t>(std::clamp(value, 0.0, top));
    }
  }
  return image;
}

// A panoramic-like phantom of raw detector values (high = more exposure) over `bits` bits: a
// bright background, a darker jaw band, tooth-like dark shapes with brighter root canals,
// fine lines and noise.
inline std::vector<std::uint16_t> MakePanoramicPhantom(int width, int height, int bits = 16,
                                                       unsigned seed = 11) {
  const double top = std::ldexp(1.0, bits) - 1.0;
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, top * 0.004);
  std::vector<std::uint16_t> image(static_cast<std::size_t>(width) * height);
  const double toothPitch = width / 32.0;
  for (int y = 0; y < height; ++y) {
    const double v = (static_cast<double>(y) / height - 0.5) / 0.5;  // -1..1
    for (int x = 0; x < width; ++x) {
      const double u = (static_cast<double>(x) / width - 0.5) / 0.5;
      // The jaw: an arch-shaped band of absorption.
      const double archCentre = 0.15 * u * u;
      const double jaw = std::exp(-std::pow((v - archCentre) / 0.45, 2.0)) * (1.0 - 0.3 * u * u);
      // Teeth: rounded columns across the band, each with a thin canal.
      const double phase = std::fmod(x + toothPitch * 4.0, toothPitch) / toothPitch;  // 0..1
      const double toothShape = std::exp(-std::pow((phase - 0.5) / 0.28, 2.0));
      const double inBand = std::abs(v - archCentre) < 0.32 ? 1.0 : 0.0;
      const double canal = std::exp(-std::pow((phase - 0.5) / 0.03, 2.0));
      // Fine lines: trabecular-like texture.
      const double texture = 0.02 * std::sin(x * 0.7 + y * 0.3) * std::sin(y * 0.9 - x * 0.2);
      const double attenuation =
          0.45 * jaw + inBand * (0.35 * toothShape - 0.12 * canal * toothShape) + texture * jaw;
      const double value = top * (0.92 - attenuation) + noise(random);
      image[static_cast<std::size_t>(y) * width + x] =
          static_cast<std::uint16_t>(std::clamp(value, 0.0, top));
    }
  }
  return image;
}

}  // namespace ulvane::test
