/*
 * Checks the three-level median and minimum/maximum filters against a brute-force window search.
 * The Threading setting picks the path: on, workers filter sub-regions with a reduced radius and
 * mirrored edges; off, the whole image is filtered with the full radius and repeated edge samples.
 * MedianThreeLevel and MinMaxMedianThreeLevel take no size, so each test first puts it in
 * ProcessingState and, where the path matters, writes the settings file. Two tests read the
 * process log to see how the work was split.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pipeline/median_steps.h"
#include "support/test_support.h"

namespace ulvane {
namespace {

using Image = std::vector<std::uint16_t>;
// Larger than 8191, the highest 13-bit key, so a sample the filter skipped cannot match an
// expected value.
constexpr std::uint16_t kUntouched = 0xBEEF;

// Index into the image under the mirror rule with the edge sample repeated:
// ... b, a | a, b, c ... (valid for one reflection, which the windows here never exceed).
int Mirror(int v, int size) {
  // Index -1 gives 0 and -2 gives 1; with size 10, index 10 gives 9 and 11 gives 8.
  if (v < 0) return -1 - v;
  if (v >= size) return 2 * size - 1 - v;
  return v;
}
int Clamp(int v, int size) { return std::clamp(v, 0, size - 1); }

struct Expected {
  Image median, minimum, maximum;
};

// Window statistics of radius `window` around every sample, with the border rule given.
template <class Edge>
Expected BruteForce(int window, int w, int h, const Image& source, Edge edge) {
  Expected out{Image(source.size()), Image(source.size()), Image(source.size())};
  std::vector<std::uint16_t> keys;
  // The window holds (2w+1)^2 = 4w(w+1)+1 samples, so this is the zero-based middle: for w = 3,
  // rank 24 of 49.
  const auto rank = static_cast<std::ptrdiff_t>(2 * window * (window + 1));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      keys.clear();
      for (int dy = -window; dy <= window; ++dy) {
        for (int dx = -window; dx <= window; ++dx) {
          // Only the low 13 bits take part, so a source value of 9000 counts as 808.
          keys.push_back(source[static_cast<std::size_t>(edge(y + dy, h)) * w + edge(x + dx, w)] &
                         0x1FFF);
        }
      }
      const std::size_t at = static_cast<std::size_t>(y) * w + x;
      // These are iterators into keys, so both values must be copied out before nth_element
      // reorders the samples.
      const auto [low, high] = std::minmax_element(keys.begin(), keys.end());
      out.minimum[at] = *low;
      out.maximum[at] = *high;
      std::nth_element(keys.begin(), keys.begin() + rank, keys.end());
      out.median[at] = keys[static_cast<std::size_t>(rank)];
    }
  }
  return out;
}

// The library-wide log writes to one file per process: open it once in a folder of our own
// (unless a test before us did) and read what a call appended.
class LogTail {
 public:
  // Build this before the calls under test. Waiting for the log to drain puts start_ behind
  // everything logged earlier; otherwise late lines from other tests would be counted.
  LogTail() {
    if (ProcessingLog().LogFilePath().empty()) {
      // Lives until the process ends, then goes with its log file.
      static const test::TempFolder folder;
      ProcessingLog().OpenLogFile(folder.Path());
    }
    path_ = ProcessingLog().LogFilePath();
    ProcessingLog().WaitUntilDrained();
    start_ = Size();
  }
  bool Usable() const { return !path_.empty() && std::filesystem::exists(path_); }
  // Drains again, since lines still queued would be absent from the file, then reads from start_
  // to the end.
  std::string Text() const {
    ProcessingLog().WaitUntilDrained();
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(start_));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::uintmax_t Size() const {
    std::error_code error;
    const auto size = std::filesystem::file_size(path_, error);
    return error ? 0 : size;
  }
  std::string path_;
  std::uintmax_t start_ = 0;
};

// Matches prefixes too: a search for "count:4" would also hit "count:48", so the numbers used in a
// test must not start alike.
int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

class ParallelMedian : public ::testing::Test {
 protected:
  void UseImage(int w, int h) {
    ProcessingState.ImageWidth = w;
    ProcessingState.ImageHeight = h;
  }
  // With blocks at 0 the block count key is left out, so the filter uses its default.
  void Threading(int on, int blocks = 0) {
    std::string text = "[PARAMETER]\r\nThreading=" + std::to_string(on) + "\r\n";
    if (blocks != 0) text += "Threading XY Block Cnt=" + std::to_string(blocks) + "\r\n";
    workspace_.Settings("Ulvane.ini", text);
  }
  test::ScopedWorkspace workspace_;
};

// The logged entries filter the region ProcessingState names, as the pure filter does with the
// size given; missing buffers end in a log line and nothing else.
TEST_F(ParallelMedian, LoggedEntriesFilterTheRegionOfProcessingState) {
  const int w = 29, h = 21;
  const std::vector<std::uint16_t> source = test::RandomImage<std::uint16_t>(w, h, 0, 8191, 17);
  UseImage(w, h);
  const std::size_t n = source.size();
  // Both buffers start with the same value, so samples that neither filter writes still compare
  // equal.
  std::vector<std::uint16_t> median(n, 1), expected(n, 1);
  MedianThreeLevelBorder(kMedianKindMedian, 10, median.data(), nullptr, source.data());
  FilterThreeLevel(kMedianKindMedian, ThreeLevelEdge::kBorder, 10, w, h, expected.data(), nullptr,
                   source.data());
  EXPECT_EQ(median, expected);
  std::vector<std::uint16_t> low(n, 1), high(n, 1), lowExpected(n, 1), highExpected(n, 1);
  MedianThreeLevelWithoutBorder(kMedianKindMinMax, 7, low.data(), high.data(), source.data());
  FilterThreeLevel(kMedianKindMinMax, ThreeLevelEdge::kWithoutBorder, 7, w, h, lowExpected.data(),
                   highExpected.data(), source.data());
  EXPECT_EQ(low, lowExpected);
  EXPECT_EQ(high, highExpected);
  MedianThreeLevelBorder(kMedianKindMedian, 10, nullptr, nullptr, source.data());
  MedianThreeLevelWithoutBorder(kMedianKindMinMax, 10, low.data(), high.data(), nullptr);
  // The call with the null source must leave the earlier results as they were.
  EXPECT_EQ(low, lowExpected);
}

TEST(MedianWorkerRadius, FollowsTheTable) {
  const std::pair<int, int> table[] = {{3, 2},   {7, 7},   {10, 7},  {12, 12}, {15, 12},
                                       {20, 12}, {25, 25}, {30, 25}, {45, 25}, {50, 50},
                                       {51, 50}, {55, 50}, {75, 50}, {150, 50}};
  for (const auto& [requested, used] : table)
    EXPECT_EQ(MedianWorkerRadius(requested), used) << requested;
  // Radii outside the table come back unchanged.
  EXPECT_EQ(MedianWorkerRadius(5), 5);
  EXPECT_EQ(MedianWorkerRadius(1), 1);
}

// The parallel path is the reduced-radius window over the image extended by mirroring, on any
// grid: sizes not divisible by the block count, 16 workers by default.
TEST_F(ParallelMedian, MatchesItsOwnDefinition) {
  struct Case {
    int radius, width, height, blocks;
  };
  const Case cases[] = {
      {10, 45, 38, 0}, {3, 37, 29, 0}, {12, 53, 50, 3}, {25, 61, 58, 0}, {7, 30, 23, 12}};
  unsigned seed = 40;
  for (const Case& c : cases) {
    // The range passes 8191 on purpose, so the filters must drop the upper bits just as BruteForce
    // does.
    const Image source = test::RandomImage<std::uint16_t>(c.width, c.height, 0, 9000, seed++);
    UseImage(c.width, c.height);
    Threading(1, c.blocks);
    const Expected expected =
        BruteForce(MedianWorkerRadius(c.radius), c.width, c.height, source, Mirror);
    Image median(source.size(), kUntouched), low(source.size(), kUntouched),
        high(source.size(), kUntouched);
    MedianThreeLevel(median.data(), source.data(), c.radius);
    MinMaxMedianThreeLevel(low.data(), high.data(), source.data(), c.radius);
    const std::string what = "r=" + std::to_string(c.radius) + " " + std::to_string(c.width) + "x" +
                             std::to_string(c.height) + " blocks " + std::to_string(c.blocks);
    EXPECT_EQ(median, expected.median) << what;
    EXPECT_EQ(low, expected.minimum) << what;
    EXPECT_EQ(high, expected.maximum) << what;
    // The call must leave the image size in the shared state as it found it, because later steps
    // read it from there.
    EXPECT_EQ(ProcessingState.ImageWidth, c.width);
    EXPECT_EQ(ProcessingState.ImageHeight, c.height);
  }
}

TEST_F(ParallelMedian, LargestReducedWindow) {
  // Radius 51 needs 103 rows and 104 are there, so the parallel path is still taken; its workers
  // then use radius 50, the largest in the table.
  const int w = 109, h = 104, r = 51;
  const Image source = test::RandomImage<std::uint16_t>(w, h, 0, 8191, 8);
  UseImage(w, h);
  Threading(1);
  Image low(source.size()), high(source.size());
  MinMaxMedianThreeLevel(low.data(), high.data(), source.data(), r);
  const Expected expected = BruteForce(50, w, h, source, Mirror);
  EXPECT_EQ(low, expected.minimum);
  EXPECT_EQ(high, expected.maximum);
}

TEST_F(ParallelMedian, WholeImagePathReplicatesEdgesWithTheFullWindow) {
  const int w = 41, h = 35;
  const Image source = test::RandomImage<std::uint16_t>(w, h, 0, 8191, 12);
  UseImage(w, h);
  // The first round runs before this test writes any settings, so it also shows that whole-image
  // filtering is the default. The second shows that a block count has no effect with threading
  // off.
  for (bool fileWritten : {false, true}) {
    if (fileWritten) Threading(0, 4);
    // Both radii would be reduced on the parallel path, to 2 and 7, so taking the wrong path
    // changes the result.
    for (int r : {3, 10}) {
      const Expected expected = BruteForce(r, w, h, source, Clamp);
      Image median(source.size()), low(source.size()), high(source.size());
      MedianThreeLevel(median.data(), source.data(), r);
      MinMaxMedianThreeLevel(low.data(), high.data(), source.data(), r);
      EXPECT_EQ(median, expected.median) << r;
      EXPECT_EQ(low, expected.minimum) << r;
      EXPECT_EQ(high, expected.maximum) << r;
      EXPECT_EQ(ProcessingState.ImageWidth, w);
      EXPECT_EQ(ProcessingState.ImageHeight, h);
    }
  }
}

TEST_F(ParallelMedian, ImageSmallerThanTheWindowFallsBackToTheWholeImagePath) {
  // The requested window of 21 decides, not the reduced one: radius 7 needs only 15 rows and would
  // fit into 19.
  const int w = 30, h = 19, r = 10;  // 19 rows < 21
  const Image source = test::RandomImage<std::uint16_t>(w, h, 0, 8191, 13);
  UseImage(w, h);
  Threading(1, 8);
  const Expected expected = BruteForce(r, w, h, source, Clamp);
  Image median(source.size());
  MedianThreeLevel(median.data(), source.data(), r);
  EXPECT_EQ(median, expected.median);
  EXPECT_EQ(ProcessingState.ImageWidth, w);
  EXPECT_EQ(ProcessingState.ImageHeight, h);
}

TEST_F(ParallelMedian, OneValueStaysOnBothPaths) {
  const int w = 40, h = 33;
  // Any border rule that brought in a foreign value, such as zero padding, would pull the minimum
  // away from 3210.
  const Image source(static_cast<std::size_t>(w) * h, 3210);
  UseImage(w, h);
  for (int threading : {0, 1}) {
    Threading(threading);
    Image low(source.size()), high(source.size());
    MinMaxMedianThreeLevel(low.data(), high.data(), source.data(), 12);
    EXPECT_EQ(low, source);
    EXPECT_EQ(high, source);
  }
}

TEST_F(ParallelMedian, BadArgumentsDoNotCrash) {
  const int w = 24, h = 22;
  const Image source = test::RandomImage<std::uint16_t>(w, h, 0, 8191, 14);
  UseImage(w, h);
  for (int threading : {0, 1}) {
    Threading(threading);
    Image out(source.size(), kUntouched), out2(source.size(), kUntouched);
    // This call only has to return; the minimum-only call below fills out again before it is
    // compared.
    MedianThreeLevel(out.data(), source.data(), -4);
    MedianThreeLevel(nullptr, source.data(), 5);
    MedianThreeLevel(out.data(), nullptr, 5);
    MinMaxMedianThreeLevel(out.data(), nullptr, source.data(), 3);  // minimum only
    // Radius 3 becomes 2 with mirrored edges when threading is on, and stays 3 with repeated edges
    // when it is off.
    EXPECT_EQ(out,
              (threading ? BruteForce(2, w, h, source, Mirror) : BruteForce(3, w, h, source, Clamp))
                  .minimum);
    MinMaxMedianThreeLevel(nullptr, nullptr, source.data(), 3);
    MedianThreeLevel(out2.data(), source.data(), 0);  // the window of one sample: the keys
    EXPECT_EQ(out2, source);
    EXPECT_EQ(ProcessingState.ImageWidth, w);
    EXPECT_EQ(ProcessingState.ImageHeight, h);
  }
}

TEST_F(ParallelMedian, LogsWorkersThenTheSubRegionCount) {
  LogTail log;
  if (!log.Usable()) GTEST_SKIP() << "the process log file is not readable";
  const int w = 50, h = 47;
  const Image source = test::RandomImage<std::uint16_t>(w, h, 0, 8191, 15);
  UseImage(w, h);
  Threading(1);
  Image out(source.size());
  MedianThreeLevel(out.data(), source.data(), 10);
  const std::string text = log.Text();
  // The 07 is the reduced radius for a requested 10, and each of the 16 default workers logs one
  // such line.
  EXPECT_EQ(CountOf(text, "Median(07) Thread ID("), 16);
  for (int i = 0; i < 16; ++i) {
    char line[32];
    std::snprintf(line, sizeof(line), "Thread ID(%02d)", i);
    EXPECT_EQ(CountOf(text, line), 1) << line;
  }
  // Workers log the window width, 2 x 7 + 1 = 15, while the closing line checked below gives the
  // requested radius, 10.
  EXPECT_EQ(CountOf(text, "Median Three level WidthOut Border mask length:15, Processing Time: "),
            16);
  const auto count = text.find("Median Three level processing Without Border Sub-region count:16");
  ASSERT_NE(count, std::string::npos);
  // The last worker line must come before the count, so the summary is logged after every worker
  // has reported.
  EXPECT_GT(count, text.rfind("Thread ID("));
  // 4 + 4 + 5 makes 13 bits, the same width as the 0x1FFF mask in BruteForce.
  EXPECT_NE(text.find("Median Three Bit Depth: 4, 4, 5 bit"), std::string::npos);
  EXPECT_NE(text.find("Median Three level mask length:10, Processing Time: "), std::string::npos);
}

TEST_F(ParallelMedian, BlockCountIsClampedAndWholeImagePathLogsNoCount) {
  LogTail log;
  if (!log.Usable()) GTEST_SKIP() << "the process log file is not readable";
  const int w = 40, h = 36;
  const Image source = test::RandomImage<std::uint16_t>(w, h, 0, 8191, 16);
  UseImage(w, h);
  Image low(source.size()), high(source.size());
  // One log tail covers three calls: a block count of 1 is raised to 2 per axis, giving 4
  // sub-regions, 12 is lowered to 8, giving 64, and threading off gives none.
  Threading(1, 1);
  MinMaxMedianThreeLevel(low.data(), high.data(), source.data(), 3);
  Threading(1, 12);
  MinMaxMedianThreeLevel(low.data(), high.data(), source.data(), 3);
  Threading(0);
  MinMaxMedianThreeLevel(low.data(), high.data(), source.data(), 3);
  const std::string text = log.Text();
  EXPECT_EQ(CountOf(text, "MinMax_Median Three level processing Without Border Sub-region count:4"),
            1);
  EXPECT_EQ(
      CountOf(text, "MinMax_Median Three level processing Without Border Sub-region count:64"), 1);
  EXPECT_EQ(CountOf(text, "Sub-region count:"), 2);
  // One line per worker from the two threaded calls; radius 3 is reduced to 2.
  EXPECT_EQ(CountOf(text, "Median(02) Thread ID("), 4 + 64);
  EXPECT_EQ(CountOf(text, "MinMax_Median Three Bit Depth: 4, 4, 5 bit"), 3);
  EXPECT_EQ(CountOf(text, "MinMax_Median_Three_Level_US mask length:3, Processing Time: "), 3);
  // Only the unthreaded call logs this, with the full window: 2 x 3 + 1 = 7.
  EXPECT_EQ(CountOf(text, "Median Three level_US Border mask length:7, Processing Time: "), 1);
}

}  // namespace
}  // namespace ulvane
