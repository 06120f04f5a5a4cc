// The histogram median and min/max against checksums recorded from the filter as it stood before
// it was split into parts: any change to these outputs must be deliberate and show in this
// file's diff. Radius 150 exercises the saturating counts (windows of more than 65535 samples),
// which the brute-force tests cannot reach in reasonable time. Each case runs with one band and
// with three, so the table also pins that the result does not depend on the threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "filters/histogram_median.h"
#include "support/phantom.h"
#include "support/test_support.h"

namespace ulvane {
namespace {

constexpr int kWidth = 411;
constexpr int kHeight = 353;
constexpr std::uint16_t kUntouched = 0xBEEF;

std::uint64_t Fnv1a(const std::vector<std::uint16_t>& image, std::uint64_t hash) {
  for (std::uint16_t v : image) {
    hash = (hash ^ (v & 0xFF)) * 1099511628211ull;
    hash = (hash ^ (v >> 8)) * 1099511628211ull;
  }
  return hash;
}

enum class Source { kSmooth, kUniformKeys };

struct GoldenCase {
  Source source;
  MedianKind kind;
  ThreeLevelEdge edge;
  int radius;
  std::uint64_t hash;  // over output1, then output2 for the min/max kind
};

std::string Name(const ::testing::TestParamInfo<GoldenCase>& info) {
  const GoldenCase& c = info.param;
  return std::string(c.source == Source::kSmooth ? "Smooth" : "UniformKeys") +
         (c.kind == kMedianKindMedian ? "Median" : "MinMax") +
         (c.edge == ThreeLevelEdge::kBorder ? "Border" : "WithoutBorder") + "R" +
         std::to_string(c.radius);
}

// Recorded with the lanes of this machine's default path; every lane path is tested equal to
// the scalar one elsewhere.
const GoldenCase kCases[] = {
    {Source::kSmooth, kMedianKindMedian, ThreeLevelEdge::kBorder, 10, 1246901784664481ull},
    {Source::kSmooth, kMedianKindMedian, ThreeLevelEdge::kBorder, 30, 11270124613812807499ull},
    {Source::kSmooth, kMedianKindMedian, ThreeLevelEdge::kBorder, 150, 17598943208982308904ull},
    {Source::kSmooth, kMedianKindMedian, ThreeLevelEdge::kWithoutBorder, 10,
     15662522925461362423ull},
    {Source::kSmooth, kMedianKindMedian, ThreeLevelEdge::kWithoutBorder, 30,
     1853687059836611506ull},
    {Source::kSmooth, kMedianKindMedian, ThreeLevelEdge::kWithoutBorder, 150,
     10802277803557093694ull},
    {Source::kSmooth, kMedianKindMinMax, ThreeLevelEdge::kBorder, 10, 9221207090879222723ull},
    {Source::kSmooth, kMedianKindMinMax, ThreeLevelEdge::kBorder, 30, 7828248920254096206ull},
    {Source::kSmooth, kMedianKindMinMax, ThreeLevelEdge::kBorder, 150, 16942060838660900525ull},
    {Source::kSmooth, kMedianKindMinMax, ThreeLevelEdge::kWithoutBorder, 10,
     14835188908241886269ull},
    {Source::kSmooth, kMedianKindMinMax, ThreeLevelEdge::kWithoutBorder, 30,
     5204513348306710288ull},
    {Source::kSmooth, kMedianKindMinMax, ThreeLevelEdge::kWithoutBorder, 150,
     9233763521286930421ull},
    {Source::kUniformKeys, kMedianKindMedian, ThreeLevelEdge::kBorder, 10, 14859222884258735877ull},
    {Source::kUniformKeys, kMedianKindMedian, ThreeLevelEdge::kBorder, 30, 4518471379339907090ull},
    {Source::kUniformKeys, kMedianKindMedian, ThreeLevelEdge::kBorder, 150,
     17740662990321023651ull},
    {Source::kUniformKeys, kMedianKindMedian, ThreeLevelEdge::kWithoutBorder, 10,
     17127072986138907112ull},
    {Source::kUniformKeys, kMedianKindMedian, ThreeLevelEdge::kWithoutBorder, 30,
     15682989839707040840ull},
    {Source::kUniformKeys, kMedianKindMedian, ThreeLevelEdge::kWithoutBorder, 150,
     17010118307227984663ull},
    {Source::kUniformKeys, kMedianKindMinMax, ThreeLevelEdge::kBorder, 10, 12065490723174920678ull},
    {Source::kUniformKeys, kMedianKindMinMax, ThreeLevelEdge::kBorder, 30, 8314492601393947584ull},
    {Source::kUniformKeys, kMedianKindMinMax, ThreeLevelEdge::kBorder, 150,
     10767892939967364981ull},
    {Source::kUniformKeys, kMedianKindMinMax, ThreeLevelEdge::kWithoutBorder, 10,
     1655298698202617616ull},
    {Source::kUniformKeys, kMedianKindMinMax, ThreeLevelEdge::kWithoutBorder, 30,
     8570544114333013643ull},
    {Source::kUniformKeys, kMedianKindMinMax, ThreeLevelEdge::kWithoutBorder, 150,
     9233763521286930421ull},
};

class MedianGoldenTest : public ::testing::TestWithParam<GoldenCase> {};

std::uint64_t RunCase(const GoldenCase& c, int bands) {
  const std::vector<std::uint16_t> source =
      c.source == Source::kSmooth ? test::MakeSmoothNoisyImage(kWidth, kHeight, 14, 40.0, 7)
                                  : test::RandomImage<std::uint16_t>(kWidth, kHeight, 0, 65535, 3);
  std::vector<std::uint16_t> out1(source.size(), kUntouched), out2(source.size(), kUntouched);
  FilterOptions options;
  options.threads = bands;
  EXPECT_TRUE(FilterThreeLevel(c.kind, c.edge, c.radius, kWidth, kHeight, out1.data(),
                               c.kind == kMedianKindMinMax ? out2.data() : nullptr, source.data(),
                               options));
  std::uint64_t hash = Fnv1a(out1, 1469598103934665603ull);
  if (c.kind == kMedianKindMinMax) hash = Fnv1a(out2, hash);
  return hash;
}

TEST_P(MedianGoldenTest, OutputsMatchTheRecordedChecksums) {
  const GoldenCase& c = GetParam();
  for (int bands : {1, 3}) {
    SCOPED_TRACE("bands " + std::to_string(bands));
    const std::uint64_t hash = RunCase(c, bands);
    if (c.hash == 0) {
      std::printf("GOLDEN {Source::%s, %s, ThreeLevelEdge::%s, %d, %lluull},\n",
                  c.source == Source::kSmooth ? "kSmooth" : "kUniformKeys",
                  c.kind == kMedianKindMedian ? "kMedianKindMedian" : "kMedianKindMinMax",
                  c.edge == ThreeLevelEdge::kBorder ? "kBorder" : "kWithoutBorder", c.radius,
                  static_cast<unsigned long long>(hash));
    }
    EXPECT_EQ(hash, c.hash);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, MedianGoldenTest, ::testing::ValuesIn(kCases), Name);

}  // namespace
}  // namespace ulvane
