// Whole runs under faults and extreme settings: each completes with an image of the input's
// size (or the clear failure of a null result), never a crash, a hang or a read outside a
// buffer (the sanitizer build checks the last).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/enhancement_driver.h"
#include "platform/files.h"
#include "support/log_capture.h"
#include "support/phantom.h"
#include "support/test_support.h"

namespace ulvane {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 64, kHeight = 40;

// A null result is recorded as returned = false with no pixels, which keeps a failed run distinct
// from one that produced an image.
struct RunResult {
  bool returned = false;
  std::vector<std::uint16_t> pixels;
};

// Runs the whole enhancement on a phantom built with fixed arguments, so runs under equal settings
// can be compared pixel by pixel. The result is a malloc-style buffer owned by the caller: it is
// copied before it is freed, and freeing null is harmless. The copy takes as many samples as the
// input has, so the returned buffer must be at least that long.
RunResult Enhance(int mode) {
  auto image = test::MakePanoramicPhantom(kWidth, kHeight, 16, 3);
  std::uint16_t* result = RunImageEnhancement(image.data(), kWidth, kHeight, 0, mode);
  RunResult run;
  run.returned = result != nullptr;
  if (result != nullptr) run.pixels.assign(result, result + image.size());
  std::free(result);
  return run;
}

// One row of the table: the name appears in failure messages, and the two texts become the
// settings files of a fresh workspace.
struct ExtremeCase {
  const char* name;
  const char* main;      // "Ulvane.ini" or "Dovrik.ini" by mode
  const char* selector;  // "SelectImageType.ini"
  // Rows that leave this out run in mode 0 and so write Ulvane.ini; any other mode puts the main
  // text into Dovrik.ini.
  int mode = 0;
};

// Ends with a newline so that a further section can be appended directly.
const std::string kSixLayer = "[PARAMETER]\nUsing Six Layer=1\n";

// Checks that a run completes, not what the pixels look like. The values probe the edges of the
// parameters: zero, negative and huge sizes, nan and inf, limits that coincide or are swapped, and
// slopes at both ends of the 32-bit range.
TEST(ExtremeSettingsTest, EveryRunCompletes) {
  // Adjacent string literals are joined, so a key may be split over two source lines; only an
  // escaped newline ends a settings line. When adding a row, keep the space at the split, as in
  // "Sigma " followed by "Layer 1=-3".
  const ExtremeCase cases[] = {
      {"negative radii and sigmas",
       "[PARAMETER]\nUsing Six Layer=1\nMedian Layer 5=-100\nGaussian Smoothing Layer 1=1\nSigma "
       "Layer 1=-3\n"
       "Gaussian Smoothing Layer 3=1\nSigma Layer 3=0\nSigma Layer 6=-22\n",
       "[SELECT IMAGE]\nSelect Image Type=1\n"},
      {"huge radii and sigmas",
       "[PARAMETER]\nUsing Six Layer=1\nMedian Layer 5=100000\nGaussian Smoothing Layer 2=1\nSigma "
       "Layer 2=1e9\n"
       "Sigma Layer 6=1e300\n",
       "[SELECT IMAGE]\nSelect Image Type=3\n"},
      {"not-a-number sigmas",
       "[PARAMETER]\nGaussian Smoothing Layer 4=1\nSigma Layer 4=nan\nSigma Layer 6=inf\n",
       "[SELECT IMAGE]\nSelect Image Type=3\n"},
      {"block counts 0",
       "[PARAMETER]\nUsing Six Layer=1\nThreading=1\nThreading XY Block Cnt=0\nThreading "
       "Gaussian=1\n"
       "Threading XY Block Cnt Gaussian=0\n",
       "[SELECT IMAGE]\nSelect Image Type=1\n"},
      {"block counts 1000",
       "[PARAMETER]\nUsing Six Layer=1\nThreading=1\nThreading XY Block Cnt=1000\nThreading "
       "Gaussian=1\n"
       "Threading XY Block Cnt Gaussian=1000\n",
       "[SELECT IMAGE]\nSelect Image Type=4\n"},
      {"trend ratio 0", "[PARAMETER]\nUsing Six Layer=1\nResize ratio To make trend image=0\n",
       "[SELECT IMAGE]\nSelect Image Type=4\n"},
      {"trend ratio 10", "[PARAMETER]\nUsing Six Layer=1\nResize ratio To make trend image=10\n",
       "[SELECT IMAGE]\nSelect Image Type=4\n"},
      {"trend morphology size 0",
       "[PARAMETER]\nUsing Six Layer=1\n[TREND_IMAGE]\nTrend Morphology Size=0\n",
       "[SELECT IMAGE]\nSelect Image Type=4\n"},
      {"trend morphology size 4000 (too wide to close, small enough to expand)",
       "[PARAMETER]\nUsing Six Layer=1\n[TREND_IMAGE]\nTrend Morphology Size=4000\n",
       "[SELECT IMAGE]\nSelect Image Type=4\n"},
      {"trend morphology size 100000",
       "[PARAMETER]\nUsing Six Layer=1\n[TREND_IMAGE]\nTrend Morphology Size=100000\n",
       "[SELECT IMAGE]\nSelect Image Type=4\n"},
      {"window widths of 0",
       "[TREND_IMAGE]\nDo Apply Linear Windowing to Trend=1\nAdjust Enhanced Trend=1\nContrast "
       "Window Width=0\n",
       "[SELECT IMAGE]\nSelect Image Type=3\n[IMAGE TYPE3]\nTrend Image Window Width=0\n"},
      {"sigmoid limits equal",
       "[TREND_IMAGE]\nDo Apply Sigmoid Windowing to "
       "Trend=1\nSIGMOIDMIN=1\nSIGMOIDMAX=1\nSIGMOID_SD=0\n"
       "Do Apply Widen out the BG=2\n[DYNAMIC_RANGE]\nSIGMOIDMIN=2\nSIGMOIDMAX=2\n",
       "[SELECT IMAGE]\nSelect Image Type=3\n"},
      {"both windowings with wild levels",
       "[TREND_IMAGE]\nDo Apply Linear Windowing to Trend=1\nAdjust Enhanced Trend=1\nWindow "
       "Level=-1\n"
       "Slope Variable=1e6\nDo Apply Sigmoid Windowing to Trend=1\nRange Min=-70000\nRange "
       "Max=70000\nRange H2=65535\n"
       "Do Apply Widen out the BG=2\nWiden out the BG Range Width minimum=-1\nWiden out the BG "
       "Range Width minimum Ratio=1e9\n",
       "[SELECT IMAGE]\nSelect Image Type=3\n"},
      {"dynamic range extremes",
       "[DYNAMIC_RANGE]\nResult Min=5000\nResult "
       "Max=-5000\nUNDERINTERVAL=100000\nUPPERINTERVAL=-100000\n"
       "[PARAMETER]\nResult Image Adjust=70000\n",
       "[SELECT IMAGE]\nSelect Image Type=3\n"},
      {"every merge option",
       "[PARAMETER]\nCompensation Trend Enhance Curve=0\nDivide Enhanced Detail by Enhanced "
       "Trend=5\nWeight Trend Ratio=-40\n",
       "[SELECT IMAGE]\nSelect Image Type=3\n[IMAGE TYPE3]\nWeight Detail=1e30\nWeight "
       "Trend=-1e30\n"},
      {"division images with linear log table",
       "[PARAMETER]\nUsing Six Layer=1\nDo divide by dilation images on each layer=1\nCompensation "
       "Trend Enhance Curve=2\n"
       "[PREPROCESSING]\nProc Log Scaled=0\n",
       "[SELECT IMAGE]\nSelect Image Type=2\n[IMAGE TYPE2]\nGaussian Smoothing Layer "
       "6=3\nLayer_1_slope=2147483647\n"
       "Layer_2_slope=-2147483648\n"},
      {"cephalometric mode 1 with dumps",
       "[PARAMETER]\nUsing Six Layer=1\n[MISCELLANEOUS]\nSAVE INTERMEDIATE IMAGE=1\n", "", 1},
      {"unknown image type", "[PARAMETER]\nUsing Six Layer=1\nLayer_1_OFFSET=-32768\n",
       "[SELECT IMAGE]\nSelect Image Type=-7\n", 3},
  };
  for (const auto& c : cases) {
    // Adds the row's name to any failure in this pass, as the checks below would otherwise not
    // tell which settings were in force.
    SCOPED_TRACE(c.name);
    // A new workspace for each row keeps one row's settings from leaking into the next.
    test::ScopedWorkspace workspace;
    workspace.Settings(c.mode == 0 ? "Ulvane.ini" : "Dovrik.ini", c.main);
    workspace.Settings("SelectImageType.ini", c.selector);
    const RunResult run = Enhance(c.mode);
    // A fatal check: a null result ends the test here, and the remaining rows do not run.
    ASSERT_TRUE(run.returned);
    EXPECT_EQ(run.pixels.size(), static_cast<std::size_t>(kWidth * kHeight));
  }
}

// Folders take the names of both settings files, so the paths exist but cannot be read as text.
// The run must then give the same pixels as one with no settings files at all.
TEST(FaultTest, SettingsFilesThatAreFoldersOrUnreadableGiveDefaults) {
  // The reference comes from a workspace of its own, closed by the inner scope before the second
  // one is set up.
  std::vector<std::uint16_t> expected;
  {
    test::ScopedWorkspace workspace;
    expected = Enhance(0).pixels;
  }
  test::ScopedWorkspace workspace;
  fs::create_directories(workspace.Config() + "Ulvane.ini");
  fs::create_directories(workspace.Config() + "SelectImageType.ini");
  EXPECT_EQ(Enhance(0).pixels, expected);
}

// Differs from absent files in that the folder itself does not exist. The log folder stays valid,
// so only the settings are affected.
TEST(FaultTest, MissingConfigFolderGivesDefaults) {
  std::vector<std::uint16_t> expected;
  {
    test::ScopedWorkspace workspace;
    expected = Enhance(0).pixels;
  }
  test::ScopedWorkspace workspace;
  // Has to follow the construction of the workspace, whose folders it partly replaces: the config
  // path now names a subfolder that was never created.
  SetConfigAndLogFolders(workspace.Config() + "missing", workspace.Log());
  EXPECT_EQ(Enhance(0).pixels, expected);
}

// Compares pixels with a run whose dumps succeed, under two separate faults: no free space, then
// an unusable folder. Dumps stay switched on throughout, so the runs differ only in whether the
// writing works.
TEST(FaultTest, DumpsThatCannotBeWrittenCostOnlyTheDumps) {
  test::ScopedWorkspace workspace;
  workspace.Settings("Ulvane.ini", kSixLayer + "[MISCELLANEOUS]\nSAVE INTERMEDIATE IMAGE=1\n");
  workspace.Settings("SelectImageType.ini", "[SELECT IMAGE]\nSelect Image Type=4\n");
  // Taken before either fault is set up, with the same settings the faulty runs use.
  const std::vector<std::uint16_t> expected = Enhance(0).pixels;

  // A full volume.
  platform::SetFreeSpaceQueryForTesting(
      [](const std::string&) { return std::optional<std::uint64_t>(0); });
  // Capturing starts after the good run, so the message checked below can only come from the run
  // with no free space.
  const test::LogCapture log;
  EXPECT_EQ(Enhance(0).pixels, expected);
  // The override is removed before the folder fault is tried; otherwise the last run would meet a
  // full volume as well. The checks above it are non-fatal, so this line is reached even when they
  // fail.
  platform::SetFreeSpaceQueryForTesting({});
  EXPECT_TRUE(log.Contains("No enough free space of Disk to save the image file"));

  // A dump folder that cannot be written: its path runs through a file.
  test::WriteTextFile(workspace.Log() + "blocker", "");
  SetImageSaveFolder(workspace.Log() + "blocker/dumps");  // falls back to the library folder
  // Asks which folder is really in force after the refused path, because that is where the next
  // run puts its dumps and what has to be purged.
  const std::string fallback = ImageSaveFolder();
  // Dumps are written again in this run, only to another folder, and the pixels must still not
  // change.
  EXPECT_EQ(Enhance(0).pixels, expected);
  PurgeRawFiles(fallback);  // leave the library folder as we found it
}

}  // namespace
}  // namespace ulvane
