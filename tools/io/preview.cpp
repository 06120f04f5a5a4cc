/*
 * Renders 16-bit samples to 8-bit grey through a display window and writes them as a PNG.
 * WritePreview renders the enhanced image and, when an input is given, places the input's own
 * rendering to its left on a wider canvas. The file is committed only after encoding succeeds.
 */
#include "preview.h"

#include <algorithm>
#include <cmath>

#include "atomic_output.h"
#include "format_codecs.h"
#include "input_rule.h"

namespace ulvane::tool {

namespace {

constexpr int kGap = 16;  // columns between the two panels
constexpr std::uint8_t kGapGrey = 40;

}  // namespace

std::vector<std::uint8_t> RenderThroughWindow(const std::vector<std::uint16_t>& samples, int level,
                                              int width) {
  // With level 2048 and width 4096, centre is 2047.5 and span 4095, so sample 0 maps to 0 and 4095
  // to 255. The lower bound of 1 on span prevents division by zero.
  const double centre = level - 0.5;
  const double span = std::max(1, width - 1);
  std::vector<std::uint8_t> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double scaled = ((samples[i] - centre) / span + 0.5) * 255.0;
    // Clamping comes before the narrowing cast, which would otherwise wrap values outside the
    // window.
    out[i] = static_cast<std::uint8_t>(std::clamp(std::lround(scaled), 0L, 255L));
  }
  return out;
}

void WritePreview(const std::string& path, const std::vector<std::uint16_t>& enhanced, int width,
                  int height, int level, int windowWidth, const GreyImage* input) {
  const auto right = RenderThroughWindow(enhanced, level, windowWidth);
  std::vector<std::uint8_t> canvas = right;
  int canvasWidth = width;
  if (input != nullptr) {
    const auto display = DisplayOriented(*input);
    const auto [low, high] = std::minmax_element(display.begin(), display.end());
    // Samples from 100 to 1123 give level 612 and width 1024, which map exactly to 0 and 255.
    const int inputLevel = (*low + *high + 1) / 2;
    const auto left = RenderThroughWindow(display, inputLevel, *high - *low + 1);
    canvasWidth = input->width + kGap + width;
    const int canvasHeight = std::max(input->height, height);
    // The cast makes the product size_t, not int. Rows below the shorter panel keep the gap's
    // grey.
    canvas.assign(static_cast<std::size_t>(canvasWidth) * canvasHeight, kGapGrey);
    for (int y = 0; y < input->height; ++y) {
      std::copy_n(left.begin() + static_cast<std::ptrdiff_t>(y) * input->width, input->width,
                  canvas.begin() + static_cast<std::ptrdiff_t>(y) * canvasWidth);
    }
    for (int y = 0; y < height; ++y) {
      std::copy_n(
          right.begin() + static_cast<std::ptrdiff_t>(y) * width, width,
          canvas.begin() + static_cast<std::ptrdiff_t>(y) * canvasWidth + input->width + kGap);
    }
  }
  // Derived from the buffer, so it holds for one panel or two.
  const int canvasHeight = static_cast<int>(canvas.size() / static_cast<std::size_t>(canvasWidth));
  AtomicOutput output(path);
  try {
    WritePng8(output.TempPath(), canvas, canvasWidth, canvasHeight);
  } catch (const ToolError& failure) {
    throw ToolError("cannot write preview '" + path + "': " + failure.what());
  }
  output.Commit();
}

}  // namespace ulvane::tool
