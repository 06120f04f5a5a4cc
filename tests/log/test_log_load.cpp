/*
 * Puts the log under heavy load from many threads and then parses the whole file to judge the
 * result. Messages may be dropped, so the test sets no exact count; it requires whole lines,
 * rising message numbers within each thread and at least one line kept.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>
#include <vector>

#include "log/processing_log.h"
#include "support/test_support.h"

namespace ulvane {
namespace {

// PrintV takes a va_list, so this wrapper turns ordinary variable arguments into one.
void Print(CProcessingLog& log, int level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  log.PrintV(level, format, arguments);
  va_end(arguments);
}

// 64 threads post far more messages than the pool holds: nothing crashes, every line that
// reaches the file is whole, and no line is interleaved with another.
TEST(LogLoadTest, SixtyFourPostersExhaustingThePool) {
  test::TempFolder folder;
  CProcessingLog log;
  ASSERT_TRUE(log.OpenLogFile(folder.Path()));
  constexpr int kThreads = 64, kMessages = 2000;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing t. The threads spin
    // on the flag until all have been created, so that they post at the same time.
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kMessages; ++i) {
        Print(log, LOG_INFO, "poster %02d message %04d with some padding to make the line longer",
              t, i);
      }
    });
  }
  go.store(true);
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(log.WaitUntilDrained(60000));
  const std::string text = test::ReadTextFile(log.LogFilePath());
  const std::regex line(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}  INFO      poster (\d\d) message (\d{4}) with some padding to make the line longer)");
  std::size_t kept = 0, start = 0;
  // Starting at -1 lets message 0 pass the strict comparison. Gaps are allowed, since lines may be
  // dropped: 5 followed by 9 passes, 9 followed by 5 or by 9 fails.
  std::vector<int> last(kThreads, -1);
  // After the loop, start is just past the last line ending, so it equals the text size only if no
  // partial line follows.
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    std::smatch match;
    const std::string one = text.substr(start, end - start);
    ASSERT_TRUE(std::regex_match(one, match, line)) << one;
    const int poster = std::stoi(match[1]), message = std::stoi(match[2]);
    ASSERT_GT(message, last[poster]) << "lines of one thread keep their order";
    last[poster] = message;
    ++kept;
  }
  EXPECT_EQ(start, text.size()) << "the file ends with a whole line";
  const std::size_t posted = static_cast<std::size_t>(kThreads) * kMessages;
  std::printf("log under load: %zu lines posted, %zu kept, %zu dropped\n", posted, kept,
              posted - kept);
  EXPECT_GT(kept, 0u);
  EXPECT_LE(kept, posted);
}

}  // namespace
}  // namespace ulvane
