/*
 * Checks the step that maps a trend through a straight line, cuts the result to 0 .. 65535 and
 * sends the bone, skin and background levels through the same line. The line follows from a window
 * centre, an input width read from the image type's section, an output contrast width and a slope
 * variable. Tests write these settings, run the step on a one-row trend, then compare samples,
 * levels in ProcessingState, log lines and files. Levels are not cut as samples are: they may
 * become negative and saturate only at the limits of 32 bits.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/processing_state.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "trend/trend_windowing.h"

namespace ulvane {
namespace {

// Passes the samples as one row and returns the mapped copy. The levels go in as arguments, but
// their new values are found only in ProcessingState afterwards.
std::vector<std::uint16_t> Window(std::vector<std::uint16_t> trend, std::int32_t bone,
                                  std::int32_t skin, std::int32_t background, int ceph = 0) {
  EnhancedTrendWindowing(trend.data(), static_cast<int>(trend.size()), 1, bone, skin, background,
                         ceph);
  return trend;
}

// Without this switch the step bypasses its work. The string ends inside the TREND_IMAGE section,
// so keys appended to it by the tests belong to that section.
const std::string kOn = "[TREND_IMAGE]\nAdjust Enhanced Trend=1\n";

// The window 2047 -+ 512 runs from 1535 to 2559, and the slope is 4096 / 1024 = 4, so the offset
// is -1535 * 4 = -6140. Thus 1536 gives 4 and 17918 gives 65532, while 17919 would give 65536 and
// is cut to 65535; samples below 1535 are cut to 0.
TEST(EnhancedTrendWindowing, DefaultLineWorkedExample) {
  test::ScopedWorkspace workspace;
  workspace.Settings("Ulvane.ini", kOn);
  test::LogCapture log;
  EXPECT_EQ(Window({1535, 1536, 2559, 17918, 17919, 0, 20000, 1000}, 2047, 2559, 1536),
            (std::vector<std::uint16_t>{0, 4, 4096, 65532, 65535, 0, 65535, 0}));
  // The levels go through the same line: 2047 x 4 - 6140 + 0.5 -> 2048.
  EXPECT_EQ(ProcessingState.BoneLevel, 2048);
  EXPECT_EQ(ProcessingState.SkinBoundaryLevel, 4096);
  EXPECT_EQ(ProcessingState.BackgroundLevel, 4);
  for (const char* line :
       {"DEBUG|==================== Trend Linear Windowing Begin ====================",
        "DEBUG|Widen_Out_Background EnhancedTrendWindowing:\t2559 -> 4096",
        "DEBUG|Input Contrast Window Width: 1024, Output Contrast Window Width:4096.00",
        "DEBUG|Y = 4.000X + -6140.00", "DEBUG|Input X Range: 1535 ~ 2559, Skin 2047",
        "DEBUG|Output Y Range: 0 ~ 4096, Skin 2048",
        "DEBUG|===================== Trend Linear Windowing End =====================",
        "DEBUG|Successfully processed a CUlvane::EnhancedTrendWindowing"}) {
    EXPECT_TRUE(log.HasLine(line)) << line;
  }
}

// The begin line is logged before the switch is tested, so it appears even here. ProcessingState
// keeps its own levels; the ones passed as arguments are not stored.
TEST(EnhancedTrendWindowing, BypassLeavesEverythingAlone) {
  test::ScopedWorkspace workspace;
  test::LogCapture log;
  EXPECT_EQ(Window({1535, 3000}, 2047, 2559, 1536), (std::vector<std::uint16_t>{1535, 3000}));
  EXPECT_EQ(ProcessingState.BoneLevel, 1200);
  EXPECT_EQ(ProcessingState.SkinBoundaryLevel, 7500);
  EXPECT_EQ(ProcessingState.BackgroundLevel, 16383);
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{
                "DEBUG|==================== Trend Linear Windowing Begin ====================",
                "DEBUG|Bypass a CUlvane::EnhancedTrendWindowing"}));
}

TEST(EnhancedTrendWindowing, WindowCentredOnTheBone) {
  test::ScopedWorkspace workspace;
  workspace.Settings("Ulvane.ini", kOn + "Window Level=-1\n");
  test::LogCapture log;
  // With Window Level=-1 the bone level is the centre: 3000 - 512 = 2488 is the lower end, so 2489
  // gives (2489 - 2488) * 4 = 4 and 3512 gives 4096.
  EXPECT_EQ(Window({2488, 2489, 3512}, 3000, 0, 0), (std::vector<std::uint16_t>{0, 4, 4096}));
  EXPECT_TRUE(log.HasLine("DEBUG|Input X Range: 2488 ~ 3512, Skin 3000"));
  // A bone of -1 keeps the window at -1 -+ 512: 0 maps to 0 x 4 + 2052 + 0.5 -> 2052.
  EXPECT_EQ(Window({0}, -1, 0, 0), (std::vector<std::uint16_t>{2052}));
  EXPECT_TRUE(log.HasLine("DEBUG|Input X Range: -513 ~ 511, Skin -1"));
}

TEST(EnhancedTrendWindowing, WindowWidthComesFromTheSelectedTypeSection) {
  test::ScopedWorkspace workspace;
  // With ceph set to 1 the switch is found in Dovrik.ini; if it were not, the call would bypass
  // and log no range.
  workspace.Settings("Dovrik.ini", kOn);
  test::LogCapture log;
  // Type 7 reads "IMAGE TYPE4"; an odd width loses its odd level: 1025 -> half 512.
  workspace.Settings(
      "SelectImageType.ini",
      "[SELECT IMAGE]\nSelect Image Type=7\n[IMAGE TYPE4]\nTrend Image Window Width=1025\n"
      "[IMAGE TYPE1]\nTrend Image Window Width=10\n");
  // The width of 10 under IMAGE TYPE1 is there to be ignored: it would give the range 2042 ~ 2052.
  // The log reports the configured width of 1025, although the range spans only 1024.
  Window({0}, 2047, 0, 0, 1);
  EXPECT_TRUE(log.HasLine("DEBUG|Input X Range: 1535 ~ 2559, Skin 2047"));
  EXPECT_TRUE(
      log.HasLine("DEBUG|Input Contrast Window Width: 1025, Output Contrast Window Width:4096.00"));
}

TEST(EnhancedTrendWindowing, DegenerateWindowsGiveDefinedTables) {
  test::ScopedWorkspace workspace;
  // Width 0: the ratio is taken as 0 and the slope variable alone is the slope.
  workspace.Settings("SelectImageType.ini", "[IMAGE TYPE1]\nTrend Image Window Width=0\n");
  workspace.Settings("Ulvane.ini", kOn + "Window Level=10\n");
  EXPECT_EQ(Window({5, 11, 40000}, 0, 0, 0), (std::vector<std::uint16_t>{0, 0, 0}));
  workspace.Settings("Ulvane.ini", kOn + "Window Level=10\nSlope Variable=2\n");
  // The line starts at 10 with slope 2: 5 gives -10 and is cut to 0, 11 gives 2, and 40000 gives
  // 79980 and is cut to 65535.
  EXPECT_EQ(Window({5, 11, 40000}, 0, 0, 0), (std::vector<std::uint16_t>{0, 2, 65535}));
  EXPECT_EQ(ProcessingState.BoneLevel, -19);  // 0 x 2 - 20 + 0.5 -> -19.5 -> -19
  // A falling line is cut at 0 rather than wrapping into large values.
  workspace.Settings("SelectImageType.ini", "");
  workspace.Settings("Ulvane.ini", kOn + "Window Level=10\nSlope Variable=-10\n");
  // The slope is 4 - 10 = -6 from a lower end of 10 - 512 = -502, so 5 already gives 507 * -6 =
  // -3042, and larger samples fall further below 0.
  EXPECT_EQ(Window({5, 600, 700}, 0, 0, 0), (std::vector<std::uint16_t>{0, 0, 0}));
  // A contrast width beyond 32 bits saturates the levels instead of overflowing.
  workspace.Settings("Ulvane.ini", kOn + "Contrast Window Width=1e300\n");
  EXPECT_EQ(Window({3000}, 3000, 0, 0), (std::vector<std::uint16_t>{65535}));
  EXPECT_EQ(ProcessingState.BoneLevel, 2147483647);
}

TEST(EnhancedTrendWindowing, TextTableIsByteExact) {
  test::ScopedWorkspace workspace;
  ProcessingState.SaveIntermediate = 1;
  // Level 1 and width 2 give the window 0 .. 2, and 65535 / 2 = 32767.5 is the slope. Sample 1
  // then reaches exactly 32768 after the 0.5 is added, the smallest value that turns negative in a
  // signed 16-bit print.
  workspace.Settings("Ulvane.ini", kOn + "Window Level=1\nContrast Window Width=65535\n");
  workspace.Settings("SelectImageType.ini", "[IMAGE TYPE1]\nTrend Image Window Width=2\n");
  // lo = 0, slope 32767.5: 1 -> 32768 (printed as a signed 16-bit number), 2 and 3 -> 65535 (-1).
  EXPECT_EQ(Window({0, 1, 2, 3}, 0, 0, 0), (std::vector<std::uint16_t>{0, 32768, 65535, 65535}));
  // Lines end in a carriage return and a line feed, and the same bytes must appear in the log
  // folder and in the dump folder.
  const std::string expected = "0\t0\t1\t1\r\n1\t-32768\t1\t0\r\n2\t-1\t1\t0\r\n3\t-1\t1\t3\r\n";
  EXPECT_EQ(test::ReadTextFile(workspace.Log() + "Txt_Enhanced Trend Linear_Windowing.txt"),
            expected);
  EXPECT_EQ(test::ReadTextFile(workspace.Dumps() + "Txt_Enhanced Trend Linear_Windowing.txt"),
            expected);
  // Four samples of two bytes each make a dump of 8 bytes, with no room for a header.
  EXPECT_EQ(test::ReadTextFile(workspace.Dumps() + "MappedBkgnd_2_Linear_Windowing.raw").size(),
            8u);
}

}  // namespace
}  // namespace ulvane
