/*
 * Checks the 16-bit lookup table that turns samples into a logarithmic scale, and the image
 * converted with it in the same call. BuildLogLut fills both the table and the destination, so
 * each needs its full size beforehand. Settings and the dump flag in ProcessingState must be in
 * place before that call, because they decide between logarithm and identity and whether files are
 * written.
 */
#include <gtest/gtest.h>

#include <vector>

#include "pipeline/log_scale.h"
#include "support/test_support.h"

namespace ulvane {
namespace {

TEST(LogLutTest, LogarithmicTableAndImage) {
  test::ScopedWorkspace workspace;
  std::vector<std::uint16_t> table(kLogLutSize);
  const std::vector<std::uint16_t> source = {0, 1, 2, 4095, 4096, 4097, 65535};
  std::vector<std::uint16_t> destination(source.size());
  BuildLogLut(table.data(), source.data(), destination.data(), 7, 1, 0);
  // The values fit 4096 x log2(v) / 12 with the fraction dropped: 2 gives 341.3, 4095 gives 4095.9
  // and 65535 gives 5461.3. Sample 0, which has no logarithm, maps to 0.
  EXPECT_EQ(destination, (std::vector<std::uint16_t>{0, 0, 341, 4095, 4096, 4096, 5461}));
  for (int i = 1; i < kLogLutSize; ++i) ASSERT_LE(table[i - 1], table[i]) << i;
}

TEST(LogLutTest, IdentityTableWhenLogScalingIsOff) {
  test::ScopedWorkspace workspace;
  workspace.Settings("Dovrik.ini", "[PREPROCESSING]\nProc Log Scaled=0\n");
  std::vector<std::uint16_t> table(kLogLutSize);
  const auto source = test::RandomImage<std::uint16_t>(13, 7, 0, 65535);
  std::vector<std::uint16_t> destination(source.size());
  BuildLogLut(table.data(), source.data(), destination.data(), 13, 7, /*mode=*/1);
  EXPECT_EQ(destination, source);
  EXPECT_EQ(table[12345], 12345);
}

TEST(LogLutTest, DumpsWhenAsked) {
  test::ScopedWorkspace workspace;
  ProcessingState.SaveIntermediate = 1;
  std::vector<std::uint16_t> table(kLogLutSize);
  const std::vector<std::uint16_t> source = {2, 4096};
  std::vector<std::uint16_t> destination(2);
  BuildLogLut(table.data(), source.data(), destination.data(), 2, 1, 0);
  const std::string lut = test::ReadTextFile(workspace.Dumps() + "Txt_Log Lut.txt");
  EXPECT_EQ(lut.substr(0, 15), "0\t0\r\n1\t0\r\n2\t341");
  EXPECT_NE(lut.find("\r\n65535\t5461\r\n"), std::string::npos);
  EXPECT_EQ(test::ReadTextFile(workspace.Log() + "Txt_Log Lut.txt"), lut);
  // Samples are stored low byte first: 341 is 0x0155 and 4096 is 0x1000. The explicit length 4
  // keeps the zero byte from ending the string early.
  EXPECT_EQ(test::ReadTextFile(workspace.Dumps() + "Preprocessed Image[Log].raw"),
            std::string("\x55\x01\x00\x10", 4));
}

TEST(LogLutTest, ClampedLookup) {
  std::vector<std::uint16_t> table(kLogLutSize);
  // With an identity table the returned value is the index that was really read.
  for (int i = 0; i < kLogLutSize; ++i) table[i] = static_cast<std::uint16_t>(i);
  EXPECT_EQ(LogLutAt(table.data(), -5), 0);
  EXPECT_EQ(LogLutAt(table.data(), 70000), 65535);
  EXPECT_EQ(LogLutAt(table.data(), 1234), 1234);
}

}  // namespace
}  // namespace ulvane
