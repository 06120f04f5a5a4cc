/*
 * Derives a display level and width from the largest sample, then shifts both by offsets read from
 * the selector file. The mode and the selector value together choose the section that supplies the
 * offsets.
 */
#include "interface/window_proposal.h"

#include <algorithm>

#include "interface/settings.h"
#include "log/processing_log.h"
#include "platform/image_buffer.h"

namespace ulvane {

const char* WindowingSectionFor(int mode, int selectedImageType) {
  // Modes 1 and 2 decide alone; the selector value counts only for other modes.
  if (mode == 1) return "IMAGE TYPE10";
  if (mode == 2) return "IMAGE TYPE20";
  switch (selectedImageType) {
    case 1:
      return "IMAGE TYPE1";
    case 2:
      return "IMAGE TYPE2";
    case 3:
      return "IMAGE TYPE3";
    case 4:
      return "IMAGE TYPE4";
    case 10:
      return "IMAGE TYPE10";
    default:
      return "IMAGE TYPE20";
  }
}

void AutoComputeWindowingValue(const std::uint16_t* pixels, int width, int height,
                               std::int32_t* level, std::int32_t* windowWidth,
                               std::int32_t fullScale, int mode) {
  const std::size_t count = pixels == nullptr ? 0 : CheckedSampleCount(width, height);
  std::int32_t top = 4095;
  if (count > 0) {
    const std::uint16_t largest = *std::max_element(pixels, pixels + count);
    // A largest sample of 5000 gives top 8191, hence level 4095 and width 8192 before the offsets.
    // From 8192 upwards the caller's full scale is taken.
    top = largest < 4096 ? 4095 : largest < 8192 ? 8191 : fullScale;
  }
  // 64-bit sums: a huge full scale or offset must not overflow into undefined behaviour.
  std::int64_t proposedLevel = top / 2;
  std::int64_t proposedWidth = static_cast<std::int64_t>(top) + 1;

  const CRegistryIO selector(kImageTypeSelectorFile);
  const std::int32_t selected = selector.ReadInt("SELECT IMAGE", "Select Image Type", 1);
  const char* section = WindowingSectionFor(mode, selected);
  proposedLevel += selector.ReadInt(section, "LEVEL_OFFSET", 0);
  proposedWidth += selector.ReadInt(section, "WIDTH_OFFSET", 0);

  // Saturates at the 32-bit limits, because a plain narrowing could turn a huge sum into a
  // negative one.
  auto to32 = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
  };
  if (level != nullptr) *level = to32(proposedLevel);
  if (windowWidth != nullptr) *windowWidth = to32(proposedWidth);
  LogPrint(LOG_DEBUG, "Successfully processed a %s", "CUlvane::AutoComputeWindowingValue");
}

}  // namespace ulvane
