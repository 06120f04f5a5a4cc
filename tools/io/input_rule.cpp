/*
 * Brings stored samples to the depth and orientation a library mode takes, or to display
 * orientation. AdaptForMode derives the target from the mode, then inverts and shifts each sample
 * in one pass over storage taken from the image. The copying overload delegates to the moving one,
 * so the rule exists once.
 */
#include "input_rule.h"

namespace ulvane::tool {

namespace {

std::string Describe(const GreyImage& image) {
  return std::to_string(image.bits) + "-bit " + PhotometricName(image.photometric) +
         (image.bitsDeclared ? "" : " (depth from the largest sample)") +
         (image.photometricDeclared ? "" : " (orientation assumed)");
}

}  // namespace

AdaptedInput AdaptForMode(const GreyImage& image, int mode, bool enabled) {
  GreyImage copy = image;
  // std::move selects the overload below; passing the named copy as it is would call this one
  // again without end.
  return AdaptForMode(std::move(copy), mode, enabled);
}

AdaptedInput AdaptForMode(GreyImage&& image, int mode, bool enabled) {
  AdaptedInput adapted{std::move(image.samples), {}};
  // A moved-from vector has unspecified contents, so it is cleared explicitly. Describe still
  // works afterwards, as it reads no samples.
  image.samples.clear();
  if (!enabled) {
    adapted.report = Describe(image) + " -> passed to the library as stored (--no-adapt)";
    return adapted;
  }
  const bool panoramic = mode == 0;
  const int targetBits = panoramic ? 16 : 13;
  const bool invert = panoramic ? image.photometric == Photometric::kMonochrome1
                                : image.photometric == Photometric::kMonochrome2;
  const std::uint32_t top = (1u << image.bits) - 1u;
  // At most one shift is non-zero. For 10-bit MONOCHROME2 in mode 1, top is 1023 and left is 3:
  // sample 1000 becomes 23, then 184.
  const int left = targetBits > image.bits ? targetBits - image.bits : 0;
  const int right = image.bits > targetBits ? image.bits - targetBits : 0;
  for (auto& sample : adapted.samples) {
    // Inversion precedes the shift because top belongs to the stored depth; samples must not
    // exceed top.
    std::uint32_t value = invert ? top - sample : sample;
    value = (value << left) >> right;
    sample = static_cast<std::uint16_t>(value);
  }
  auto shift = [](const char* side, int count) {
    return std::string("shifted ") + side + " " + std::to_string(count) +
           (count == 1 ? " bit" : " bits");
  };
  std::string steps;
  if (invert) steps = "inverted";
  if (left > 0) steps += std::string(steps.empty() ? "" : ", ") + shift("left", left);
  if (right > 0) steps += std::string(steps.empty() ? "" : ", ") + shift("right", right);
  if (steps.empty()) steps = "unchanged";
  adapted.report = Describe(image) + " -> " + (panoramic ? "panoramic" : "cephalometric") +
                   " input (" + std::to_string(targetBits) + "-bit, " +
                   (panoramic ? "MONOCHROME2" : "MONOCHROME1") + "): " + steps;
  return adapted;
}

std::vector<std::uint16_t> DisplayOriented(const GreyImage& image) {
  std::vector<std::uint16_t> samples = image.samples;
  if (image.photometric == Photometric::kMonochrome1) {
    const std::uint32_t top = (1u << image.bits) - 1u;
    for (auto& sample : samples) sample = static_cast<std::uint16_t>(top - sample);
  }
  return samples;
}

}  // namespace ulvane::tool
