/*
 * Checks the window level and width proposed for an image, and the verdict on operating system
 * versions. A proposal starts from a range picked by the largest sample, then adds offsets from a
 * settings section picked by mode and image type. The tests cover the range, the section choice
 * and the sum separately, with settings files written into a scoped workspace. The version check
 * needs no such files and runs from a table.
 */
#include <gtest/gtest.h>

#include <vector>

#include "interface/operating_system_check.h"
#include "interface/window_proposal.h"
#include "support/test_support.h"

namespace ulvane {
namespace {

// Treats the samples as an image one row high. Both outputs start at -1, a value no case expects,
// so an output left unwritten fails the comparison. An empty vector gives width 0.
std::pair<int, int> Propose(std::vector<std::uint16_t> image, int fullScale, int mode) {
  std::int32_t level = -1, width = -1;
  AutoComputeWindowingValue(image.data(), static_cast<int>(image.size()), 1, &level, &width,
                            fullScale, mode);
  return {level, width};
}

TEST(AutoWindowingTest, FullScaleByLargestSample) {
  test::ScopedWorkspace workspace;
  // The width is the size of the range and the level is half of it less one: 4096 / 2 - 1 = 2047.
  // A sample of 4095 still fits this range, while 4096 moves to the next.
  EXPECT_EQ(Propose({0, 0}, 16383, 0), std::make_pair(2047, 4096));
  EXPECT_EQ(Propose({4095}, 16383, 0), std::make_pair(2047, 4096));
  EXPECT_EQ(Propose({4096}, 16383, 0), std::make_pair(4095, 8192));
  EXPECT_EQ(Propose({8192}, 16383, 0), std::make_pair(8191, 16384));
  // From 8192 upwards the range follows the full-scale argument: 65535 gives width 65536 and level
  // 32767, where 16383 gave 16384 and 8191.
  EXPECT_EQ(Propose({9000}, 65535, 0), std::make_pair(32767, 65536));
  EXPECT_EQ(Propose({}, 65535, 0), std::make_pair(2047, 4096));
}

TEST(AutoWindowingTest, OffsetsFromTheTypeSection) {
  test::ScopedWorkspace workspace;
  workspace.Settings("SelectImageType.ini",
                     "[SELECT IMAGE]\nSelect Image Type=3\n"
                     "[IMAGE TYPE3]\nLEVEL_OFFSET=10\nWIDTH_OFFSET=-20\n"
                     "[IMAGE TYPE10]\nLEVEL_OFFSET=100\nWIDTH_OFFSET=200\n"
                     "[IMAGE TYPE20]\nLEVEL_OFFSET=1\nWIDTH_OFFSET=2\n");
  // Type 3 adds its offsets to the lowest range: 2047 + 10 = 2057 and 4096 - 20 = 4076. The full
  // scale of 0 plays no part, because a sample of 100 fits that range.
  EXPECT_EQ(Propose({100}, 0, 0), std::make_pair(2057, 4076));
  EXPECT_EQ(Propose({100}, 0, 1), std::make_pair(2147, 4296));  // mode 1 reads IMAGE TYPE10
  EXPECT_EQ(Propose({100}, 0, 2), std::make_pair(2048, 4098));
  workspace.Settings(
      "SelectImageType.ini",
      "[SELECT IMAGE]\nSelect Image Type=7\n[IMAGE TYPE20]\nLEVEL_OFFSET=1\nWIDTH_OFFSET=2\n");
  EXPECT_EQ(Propose({100}, 0, 0), std::make_pair(2048, 4098));  // unknown types read IMAGE TYPE20
}

TEST(AutoWindowingTest, SectionChoice) {
  // Each entry is mode, type and expected section. Modes 1 and 2 ignore the type, while 0 and 7
  // follow it; type 5 has no section of its own and gets IMAGE TYPE20.
  const std::tuple<int, int, const char*> cases[] = {
      {0, 1, "IMAGE TYPE1"},  {0, 2, "IMAGE TYPE2"},   {0, 3, "IMAGE TYPE3"},
      {0, 4, "IMAGE TYPE4"},  {0, 10, "IMAGE TYPE10"}, {0, 5, "IMAGE TYPE20"},
      {1, 3, "IMAGE TYPE10"}, {2, 1, "IMAGE TYPE20"},  {7, 2, "IMAGE TYPE2"}};
  for (const auto& [mode, type, section] : cases)
    EXPECT_STREQ(WindowingSectionFor(mode, type), section);
}

TEST(OperatingSystemCheckTest, DecisionTable) {
  using P = ProcessorArchitecture;
  // The rows fill the version by position, so reordering its fields would change what the cases
  // mean. In the 5.2 rows the sixth value outranks the suite bits: 0x2000 gives Storage Server
  // 2003 only when that value is false.
  struct Case {
    OperatingSystemVersion version;
    bool pass;
    // An empty message does not imply a pass: versions 6.2 and 5.1 are refused without any text,
    // so both results are compared.
    const char* message;
  } cases[] = {
      {{true, 0, 0, false, 0, false, P::Other}, true, ""},
      {{false, 6, 0, true, 0, false, P::X64}, true, ""},
      {{false, 6, 0, true, 0, false, P::X86}, false, "Does Not Support The Windows Vista 32-bit"},
      {{false, 6, 0, true, 0, false, P::Other}, false, "Does Not Support The Windows Vista"},
      {{false, 6, 0, false, 0, false, P::X64}, false, "Does Not Support The Windows Server 2008"},
      {{false, 6, 1, true, 0, false, P::X64}, true, ""},
      {{false, 6, 1, true, 0, false, P::X86}, false, "Does Not Support The Windows 7 32-bit"},
      {{false, 6, 1, true, 0, false, P::Other}, false, "Does Not Support The Windows 7"},
      {{false, 6, 1, false, 0, false, P::X64},
       false,
       "Does Not Support The Windows Server 2008 R2"},
      {{false, 5, 2, true, 0x2000, true, P::X64},
       false,
       "Does Not Support The Windows Server 2003 R2"},
      {{false, 5, 2, true, 0x2000, false, P::X64},
       false,
       "Does Not Support The Windows Storage Server 2003"},
      {{false, 5, 2, true, 0x8000, false, P::X64},
       false,
       "Does Not Support The Windows Home Server"},
      {{false, 5, 2, true, 0, false, P::X64}, true, ""},
      {{false, 5, 2, true, 0, false, P::X86}, false, "Does Not Support The Windows Server 2003"},
      {{false, 6, 2, true, 0, false, P::X64}, false, ""},
      {{false, 5, 1, true, 0, false, P::X86}, false, ""},
  };
  for (const auto& c : cases) {
    const auto verdict = CheckOperatingSystem(c.version);
    EXPECT_EQ(verdict.pass, c.pass) << c.message;
    EXPECT_EQ(verdict.message, c.message);
  }
}

}  // namespace
}  // namespace ulvane
