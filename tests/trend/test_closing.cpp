// The trend's shrink-close-enlarge scheme and the warnings of the closing and the resize.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "filters/resize.h"
#include "support/log_capture.h"
#include "support/phantom.h"
#include "support/test_support.h"
#include "trend/closing.h"

namespace ulvane {
namespace {

using Samples = std::vector<std::uint16_t>;

TEST(MorphologyOperationWithBorderExpansion, ConstantImageIsKept) {
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{400, 222}, {400, 221}, {403, 200}}) {
    const Samples image(static_cast<std::size_t>(w) * h, 3210);
    Samples out(image.size(), 0);
    MorphologyOperationWithBorderExpansion(image.data(), out.data(), w, h, 0.25, 235);
    EXPECT_EQ(out, image) << w << "x" << h;
  }
}

TEST(MorphologyOperationWithBorderExpansion, TinyDiscLeavesDestination) {
  const Samples image(64 * 64, 100);
  Samples out(image.size(), 7);
  MorphologyOperationWithBorderExpansion(image.data(), out.data(), 64, 64, 0.25, 3);  // k = 0
  EXPECT_EQ(out, Samples(image.size(), 7));
}

TEST(MorphologyOperationWithBorderExpansion, DarkSpotIsFilled) {
  const int w = 480, h = 320;
  Samples image(static_cast<std::size_t>(w) * h, 6000);
  for (int y = 150; y < 166; ++y)
    for (int x = 200; x < 216; ++x) image[y * w + x] = 500;
  Samples out(image.size(), 0);
  MorphologyOperationWithBorderExpansion(image.data(), out.data(), w, h, 0.25, 235);
  EXPECT_EQ(out, Samples(image.size(), 6000));
}

TEST(MorphologyOperationWithBorderExpansion, MarginsReplicateTheEnlargedImage) {
  // 221 rows at 0.25: 55 rows, enlarged by 4 to 220, pasted at row 0, last row repeated.
  // 222 rows: 220 pasted at row 1, one row repeated above and one below.
  for (const int h : {221, 222}) {
    const int w = 400;
    const Samples image = test::MakeSmoothNoisyImage(w, h, 13);
    Samples out(image.size(), 0);
    MorphologyOperationWithBorderExpansion(image.data(), out.data(), w, h, 0.25, 40);
    const int oy = (h - 220) / 2;
    for (int x = 0; x < w; ++x) {
      for (int y = 0; y < oy; ++y) ASSERT_EQ(out[y * w + x], out[oy * w + x]);
      for (int y = oy + 220; y < h; ++y) ASSERT_EQ(out[y * w + x], out[(oy + 219) * w + x]);
    }
    // Closing never darkens: every output sample is at least the shrunken image's minimum.
    EXPECT_GE(*std::min_element(out.begin(), out.end()),
              *std::min_element(image.begin(), image.end()));
  }
}

TEST(MorphologyOperationWithBorderExpansion, DiscTooWideForTheClosingGoesOnUnclosed) {
  // 64 x 48 at 0.25 is 16 x 12; a disc of 2000 there would need gigabytes of row ring, so the
  // closing is refused and the shrunken image comes back enlarged, unclosed, with the warning.
  test::ScopedWorkspace workspace;
  test::LogCapture log;
  const int w = 64, h = 48;
  const Samples image = test::RandomImage<std::uint16_t>(w, h, 0, 8191, 5);
  Samples out(image.size(), 0);
  MorphologyOperationWithBorderExpansion(image.data(), out.data(), w, h, 0.25, 8000);
  const auto small = ResampleImage(image.data(), w, h, 0.25);
  const auto back = ResampleImage(small->Pixels.get(), small->Width, small->Height, 4.0);
  ASSERT_EQ(back->Width, w);
  EXPECT_EQ(out, Samples(back->Pixels.get(), back->Pixels.get() + image.size()));
  EXPECT_TRUE(log.HasLine("ERROR|Warning: Grayscale erosion error"));
}

TEST(ClosingWarnings, RefusedClosingAndFailedResizeAreShown) {
  test::ScopedWorkspace workspace;
  test::LogCapture log;
  Samples image(16, 1);
  EXPECT_FALSE(GrayscaleClosing(image.data(), 4, 4, 0));  // invalid: logged, no message
  EXPECT_FALSE(log.HasLine("ERROR|Warning: Grayscale erosion error"));
  EXPECT_FALSE(GrayscaleClosing(image.data(), 4, 4, 60000));  // row ring far too large
  EXPECT_TRUE(log.HasLine("ERROR|Warning: Grayscale erosion error"));
  EXPECT_EQ(ResizeImage(image.data(), 4, 4, 0.0)->Width, 0);
  EXPECT_TRUE(log.HasLine("ERROR|Warning: ResizeImage error"));
  EXPECT_TRUE(ResizeImage(image.data(), 4, 4, 1.0)->Width == 4);
}

}  // namespace
}  // namespace ulvane
