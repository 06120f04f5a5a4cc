#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pipeline/dynamic_range.h"
#include "pipeline/processing_state.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace ulvane {
namespace {

// One pixel per merged level; the object (input below BackgroundLevel) is the pixels whose
// merged level lies in objectMin..objectMax.
struct Levels {
  std::vector<std::int16_t> merged;
  std::vector<std::uint16_t> input;
};

// The pixel of level v lies at index v - first. Input 0 puts it in the object and 60000 outside,
// as long as BackgroundLevel lies between them, as 1000 does.
Levels LevelRamp(int first, int last, int objectMin, int objectMax) {
  Levels levels;
  for (int v = first; v <= last; ++v) {
    levels.merged.push_back(static_cast<std::int16_t>(v));
    levels.input.push_back(v >= objectMin && v <= objectMax ? 0 : 60000);
  }
  return levels;
}

// The fill value 0xBEEF (48879) is far above 4095, the top of the curve, so a pixel the call fails
// to write stands out.
std::vector<std::uint16_t> Adjust(const Levels& levels, int lower, int upper, int mode = 0) {
  std::vector<std::uint16_t> result(levels.merged.size(), 0xBEEF);
  AdjustDynamicRange(result.data(), levels.merged.data(), levels.input.data(), lower, upper,
                     static_cast<int>(result.size()), 1, mode);
  return result;
}

TEST(AdjustDynamicRange, DefaultTableWorkedExample) {
  test::ScopedWorkspace workspace;
  ProcessingState.BackgroundLevel = 1000;
  test::LogCapture log;
  const std::vector<std::uint16_t> out = Adjust(LevelRamp(0, 1000, 100, 900), 0, 1000);
  // With S the logistic function, its argument runs from -2 at level 100 to 3 at level 900. Level
  // 500 is halfway at 0.5: (S(0.5) - S(-2)) / (S(3) - S(-2)) x 3595 + 300 gives 2470. Level 0
  // shows that fractions are cut, not rounded: 300 x S(-2.625) / S(-2) is about 169.99 and becomes
  // 169. Level 1000 has argument 3.625 and lies in the upper piece.
  const std::vector<std::pair<int, int>> expected = {
      {0, 169}, {99, 298}, {100, 300}, {500, 2470}, {899, 3893}, {900, 3895}, {1000, 3985}};
  for (const auto& [level, value] : expected) EXPECT_EQ(out[level], value) << level;
  EXPECT_TRUE(std::is_sorted(out.begin(), out.end()));
  for (const char* line :
       {"DEBUG|======================== Adjust dynamic Range Begin ========================",
        "DEBUG|SignedObject Min:\t0(0)", "DEBUG|SignedObject Max:\t1000(1000)",
        "DEBUG|Result Min:\t100(100)", "DEBUG|Result Max:\t900(900)",
        "DEBUG|Fix to Result Min:\t100", "DEBUG|Fix to Result Max:\t900",
        "DEBUG|Finally Result Min:\t100(100)", "DEBUG|Finally Result Max:\t900(900)",
        "DEBUG|Dynamic Range X-axis Width:\t1000(800)", "DEBUG|Sigmoid Min level:\t-2.000000",
        "DEBUG|Sigmoid Max level:\t3.000000",
        "DEBUG|========================  Adjust dynamic Range End  ========================",
        "DEBUG|Successfully processed a CUlvane::AdjustDynamicRange"}) {
    EXPECT_TRUE(log.HasLine(line)) << line;
  }
}

TEST(AdjustDynamicRange, ObjectBeyondTheBracketWidensTheTable) {
  test::ScopedWorkspace workspace;
  ProcessingState.BackgroundLevel = 1000;
  ProcessingState.SaveIntermediate = 1;
  test::LogCapture log;
  // The object reaches 1200 while upper says 1000: U = 1200 + 650 = 1850, N = 1851.
  Adjust(LevelRamp(0, 1200, 100, 1200), 0, 1000);
  EXPECT_TRUE(log.HasLine("DEBUG|Dynamic Range X-axis Width:\t1850(1100)"));
  const std::string table = test::ReadTextFile(workspace.Log() + "Txt_DynamicRangeLUT.txt");
  // One line per table entry, for levels 0 to 1850.
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 1851);
  EXPECT_EQ(table, test::ReadTextFile(workspace.Dumps() + "Txt_DynamicRangeLUT.txt"));
  // "Result Min" above lower moves L down by 650 the same way.
  workspace.Settings("Ulvane.ini", "[DYNAMIC_RANGE]\nResult Min=-100\n");
  Adjust(LevelRamp(0, 1000, 100, 900), 0, 1000);
  EXPECT_TRUE(log.HasLine("DEBUG|Finally Result Min:\t-100(650)"));
}

TEST(AdjustDynamicRange, LevelsOutsideTheTableTakeItsEnds) {
  test::ScopedWorkspace workspace;
  ProcessingState.BackgroundLevel = 1000;
  // Table from level 10 to 20; merged 0 and 100 lie outside.
  Levels levels = LevelRamp(10, 20, 12, 18);
  // Input 60000 keeps the two extra pixels out of the object. As object pixels they would widen
  // the table, and their levels would no longer lie outside it.
  levels.merged.push_back(0);
  levels.input.push_back(60000);
  levels.merged.push_back(100);
  levels.input.push_back(60000);
  const std::vector<std::uint16_t> out = Adjust(levels, 10, 20);
  EXPECT_EQ(out[11], out[0]);   // below L -> entry 0
  EXPECT_EQ(out[12], out[10]);  // above U -> entry N - 1
}

// An image with fewer samples than table entries takes each entry computed alone; repeated
// until it has more, the same samples go through the table: both give the same values.
TEST(AdjustDynamicRange, SmallImagesEqualTheTable) {
  test::ScopedWorkspace workspace;
  ProcessingState.BackgroundLevel = 1000;
  // Object levels spread over the table; the background's, every third, partly beyond its ends.
  Levels few;
  for (int k = 0; k < 50; ++k) {
    const bool object = k % 3 != 0;
    few.merged.push_back(static_cast<std::int16_t>(object ? -6000 + k * 251 : -30000 + k * 1200));
    few.input.push_back(object ? 0 : 60000);
  }
  Levels many;
  for (int copy = 0; copy < 300; ++copy) {
    many.merged.insert(many.merged.end(), few.merged.begin(), few.merged.end());
    many.input.insert(many.input.end(), few.input.begin(), few.input.end());
  }
  const std::vector<std::uint16_t> direct = Adjust(few, -5000, 5000);
  const std::vector<std::uint16_t> tabulated = Adjust(many, -5000, 5000);
  ASSERT_GT(many.merged.size(), 10001u);
  EXPECT_EQ(direct, std::vector<std::uint16_t>(tabulated.begin(), tabulated.begin() + 50));
}

TEST(AdjustDynamicRange, NoObjectMeansTheWholeSignedRange) {
  test::ScopedWorkspace workspace;
  ProcessingState.BackgroundLevel = 0;  // no input sample is below 0
  test::LogCapture log;
  const std::vector<std::uint16_t> out = Adjust(LevelRamp(0, 10, 0, 10), 0, 10);
  EXPECT_TRUE(log.HasLine("DEBUG|Result Min:\t-32768(-32768)"));
  EXPECT_TRUE(log.HasLine("DEBUG|Result Max:\t32767(32767)"));
  for (const std::uint16_t v : out) EXPECT_LE(v, 4095);
}

// The floor is applied to finished values: 300 goes up to 500, while 2470 is already above it and
// stays.
TEST(AdjustDynamicRange, ResultImageAdjustRaisesTheFloor) {
  test::ScopedWorkspace workspace;
  ProcessingState.BackgroundLevel = 1000;
  workspace.Settings("Ulvane.ini", "[PARAMETER]\nResult Image Adjust=500\n");
  const std::vector<std::uint16_t> out = Adjust(LevelRamp(0, 1000, 100, 900), 0, 1000);
  EXPECT_EQ(out[0], 500);
  EXPECT_EQ(out[100], 500);  // 300 raised
  EXPECT_EQ(out[500], 2470);
  EXPECT_EQ(*std::min_element(out.begin(), out.end()), 500);
}

TEST(AdjustDynamicRange, DegenerateCurvesStayDefined) {
  test::ScopedWorkspace workspace;
  ProcessingState.BackgroundLevel = 1000;
  // One object level (m = M): taken as one level wide, so the level itself takes the upper
  // piece at s0: (S(-2) - S(3)) / (1 - S(3)) x 200 + 3895 = 380.
  {
    Levels levels = LevelRamp(0, 20, 10, 10);
    const std::vector<std::uint16_t> out = Adjust(levels, 0, 20);
    EXPECT_EQ(out[10], 380);
    EXPECT_EQ(out[11], 3895);
    EXPECT_TRUE(std::is_sorted(out.begin(), out.end()));
  }
  // SIGMOIDMIN = SIGMOIDMAX: the middle piece collapses to a; S1 = 1 exactly (argument 40):
  // the upper piece collapses to 4095 - b; S0 = 0 (argument -800): the lower piece to 0.
  struct Case {
    const char* settings;
    int level;
    int expected;
  };
  for (const Case& c :
       {Case{"SIGMOIDMIN=1\nSIGMOIDMAX=1\n", 50, 300}, Case{"SIGMOIDMAX=40\n", 95, 3895},
        Case{"SIGMOIDMIN=-800\n", 5, 0}, Case{"Result Min=90\nResult Max=10\n", 50, -1}}) {
    workspace.Settings("Ulvane.ini", std::string("[DYNAMIC_RANGE]\n") + c.settings);
    const std::vector<std::uint16_t> out = Adjust(LevelRamp(0, 100, 10, 90), 0, 100);
    if (c.expected >= 0) {
      EXPECT_EQ(out[c.level], c.expected) << c.settings;
    }
    for (const std::uint16_t v : out) EXPECT_NE(v, 0xBEEF);
  }
}

TEST(AdjustDynamicRange, TextTableIsByteExact) {
  test::ScopedWorkspace workspace;
  ProcessingState.BackgroundLevel = 1000;
  ProcessingState.SaveIntermediate = 1;
  Levels levels = LevelRamp(0, 2, 0, 2);
  // A second pixel of level 1 turns the last column of that row into 2, since it counts the pixels
  // of a level.
  levels.merged.push_back(1);
  levels.input.push_back(0);
  const std::vector<std::uint16_t> out = Adjust(levels, 0, 2);
  EXPECT_EQ(out, (std::vector<std::uint16_t>{300, 2470, 3895, 2470}));
  // The fourth column is the sigmoid argument. Level 1 lies halfway between 0 and 2, so it gets -2
  // + 5 x 1 / 2 = 0.5.
  EXPECT_EQ(test::ReadTextFile(workspace.Log() + "Txt_DynamicRangeLUT.txt"),
            "0\t300\t0\t-2.000000\t1\r\n"
            "1\t2470\t1\t0.500000\t2\r\n"
            "2\t3895\t2\t3.000000\t1\r\n");
  ProcessingState.SaveIntermediate = 0;
  // The table of the earlier call has to go first, or it would be read back as if the second call
  // had written it.
  std::remove((workspace.Log() + "Txt_DynamicRangeLUT.txt").c_str());
  Adjust(levels, 0, 2);
  EXPECT_TRUE(test::ReadTextFile(workspace.Log() + "Txt_DynamicRangeLUT.txt").empty());
}

}  // namespace
}  // namespace ulvane
