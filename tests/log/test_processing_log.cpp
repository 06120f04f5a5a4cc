/*
 * Checks the log from the format of a single line up to a writer shared by many threads. Messages
 * pass a level mask, take a record from a pool of limited size and are written to the file by a
 * separate writer, so the tests wait for the queue to drain before they read the file. The pool
 * size given to the constructor decides whether messages can be dropped. The last tests cover
 * shutdown, both during posting and before it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "log/processing_log.h"
#include "support/test_support.h"

namespace ulvane {
namespace {

namespace fs = std::filesystem;

// Splits at CR LF only, so a lone line feed stays inside its line. Text after the last CR LF is
// not returned.
std::vector<std::string> LogLines(const std::string& path) {
  const std::string text = test::ReadTextFile(path);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

void Print(CProcessingLog& log, int level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  log.PrintV(level, format, arguments);
  va_end(arguments);
}

TEST(LogLineTest, FormatByteForByte) {
  LogRecord record;
  // The third value, 3, does not appear in the line; the day printed is the fourth, 31.
  record.time = {2024, 1, 3, 31, 14, 5, 9, 7};
  record.level = LOG_WARNING;
  record.text = "hello";
  EXPECT_EQ(FormatLogLine(record), "2024-01-31 14:05:09.007  WARNING   hello\r\n");
  record.level = LOG_DEBUG4;
  // Line feeds inside the text are written unchanged. The level name is padded to ten characters,
  // so DEBUG4 is followed by four spaces and then by the space that begins the text.
  record.text = " \n \n ";
  EXPECT_EQ(FormatLogLine(record), "2024-01-31 14:05:09.007  DEBUG4     \n \n \r\n");
}

TEST(LogLineTest, LongTextIsCutToTheLineBuffer) {
  LogRecord record;
  record.level = LOG_INFO;
  // The limit covers the whole line with its ending: the text is shortened and the CR LF is kept.
  record.text = std::string(5000, 'x');
  const std::string line = FormatLogLine(record);
  EXPECT_EQ(line.size(), kLogLineLimit);
  EXPECT_EQ(line.substr(line.size() - 3), "x\r\n");
}

TEST(LogLineTest, LevelNames) {
  // Each named level is a single bit. A combination such as 3 has no name, even though both of its
  // bits do.
  const std::pair<int, const char*> cases[] = {{1, "NORMAL"},  {2, "WARNING"},  {4, "ERROR"},
                                               {8, "DEBUG"},   {16, "DEBUG2"},  {32, "DEBUG3"},
                                               {64, "INFO"},   {128, "DEBUG4"}, {3, "UNKNOWN"},
                                               {0, "UNKNOWN"}, {256, "UNKNOWN"}};
  for (const auto& [level, name] : cases) EXPECT_STREQ(LevelName(level), name) << level;
}

TEST(ProcessingLogTest, WritesOnlyAfterTheFileIsOpenAndHonoursTheMask) {
  test::TempFolder folder;
  CProcessingLog log(64);
  Print(log, LOG_INFO, "before open %d", 1);  // consumed by the writer, written nowhere
  ASSERT_TRUE(log.WaitUntilDrained());
  EXPECT_TRUE(log.WriterStarted());
  ASSERT_TRUE(log.OpenLogFile(folder.Path() + "logs"));  // created one level deep
  EXPECT_FALSE(log.OpenLogFile(folder.Path()));          // the first file stays
  const std::string path = log.LogFilePath();
  EXPECT_TRUE(std::regex_match(path, std::regex(".*/logs/Ulvane_\\d{8}_\\d{6}\\.log")));

  // The mask is tested bit by bit: INFO is 64, and 64 & 2 is 0, so that message is discarded.
  log.SetLevelMask(LOG_WARNING);
  Print(log, LOG_INFO, "masked");
  // The argument itself contains %s, which shows that the formatted text is not used as a format a
  // second time.
  Print(log, LOG_WARNING, "kept %s", "%s not a format");
  Print(log, 3, "three");  // passes the mask through its WARNING bit
  ASSERT_TRUE(log.WaitUntilDrained());
  const auto lines = LogLines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(
      lines[0],
      std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}  WARNING   kept %s not a format)")));
  EXPECT_NE(lines[1].find("  UNKNOWN   three"), std::string::npos);
}

TEST(ProcessingLogTest, MaskZeroNeverStartsTheWriter) {
  CProcessingLog log(8);
  log.SetLevelMask(0);
  // Even an error is stopped by the empty mask, and this happens before the post would start the
  // writer.
  Print(log, LOG_ERROR, "nothing");
  EXPECT_FALSE(log.WriterStarted());
}

TEST(ProcessingLogTest, ParentMissingRefusesTheFile) {
  test::TempFolder folder;
  CProcessingLog log(8);
  // Two levels are missing here, and opening creates only the last one, so it fails and the path
  // stays empty.
  EXPECT_FALSE(log.OpenLogFile(folder.Path() + "a/b"));
  EXPECT_EQ(log.LogFilePath(), "");
}

TEST(ProcessingLogTest, ExistingFileIsAppendedNotOverwritten) {
  test::TempFolder folder;
  std::string path;
  {
    CProcessingLog first(8);
    ASSERT_TRUE(first.OpenLogFile(folder.Path()));
    path = first.LogFilePath();
    Print(first, LOG_INFO, "first");
    ASSERT_TRUE(first.WaitUntilDrained());
  }
  // A later log that computes the same name (same second) keeps the earlier lines.
  test::WriteTextFile(path + ".keep", test::ReadTextFile(path));
  CProcessingLog second(8);
  ASSERT_TRUE(second.OpenLogFile(folder.Path()));
  // The file name holds the time to the second. If the clock moved on, the second log has a file
  // of its own and there is no appending to check.
  if (second.LogFilePath() != path) GTEST_SKIP() << "the second changed between the two opens";
  Print(second, LOG_INFO, "second");
  ASSERT_TRUE(second.WaitUntilDrained());
  const auto lines = LogLines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("first"), std::string::npos);
  EXPECT_NE(lines[1].find("second"), std::string::npos);
}

TEST(ProcessingLogTest, ExhaustedPoolDropsWithoutBreakingLines) {
  test::TempFolder folder;
  // Eight threads post 1600 messages into a pool of four. The lower bound of 4 is the pool size,
  // since the first four posts find free records.
  CProcessingLog log(4);
  ASSERT_TRUE(log.OpenLogFile(folder.Path()));
  // Hold the writer back by posting from many threads faster than it writes: whatever was
  // dropped, every written line is whole and no more lines than posted appear.
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 200; ++i) Print(log, LOG_INFO, "thread %d message %d", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(log.WaitUntilDrained());
  const auto lines = LogLines(log.LogFilePath());
  EXPECT_GE(lines.size(), 4u);
  EXPECT_LE(lines.size(), 1600u);
  for (const auto& line : lines) {
    // The first 23 characters are the date and time with milliseconds.
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(.{23}  INFO      thread \d message \d+)")))
        << line;
  }
}

TEST(ProcessingLogTest, ManyThreadsKeepEveryLineWholeAndInOrderPerThread) {
  test::TempFolder folder;
  CProcessingLog log;  // full pool: nothing dropped
  ASSERT_TRUE(log.OpenLogFile(folder.Path()));
  constexpr int kThreads = 16, kMessages = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kMessages; ++i) Print(log, LOG_DEBUG, "t%02d m%04d", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(log.WaitUntilDrained());
  const auto lines = LogLines(log.LogFilePath());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kMessages));
  std::vector<int> next(kThreads, 0);
  for (const auto& line : lines) {
    int t = -1, m = -1;
    // The text starts at offset 35: 23 characters of time, two spaces and the level padded to ten.
    ASSERT_EQ(std::sscanf(line.c_str() + 35, "t%02d m%04d", &t, &m), 2) << line;
    // Equality is stricter than rising order: a lost, repeated or swapped message breaks the
    // sequence.
    ASSERT_EQ(m, next[t]) << "thread " << t;
    ++next[t];
  }
}

TEST(ProcessingLogTest, ShutdownWithPendingMessagesIsSafe) {
  test::TempFolder folder;
  // Repeating the round varies how far the poster has got when the shutdown arrives. Nothing is
  // asserted about the lines written; the test passes if both shutdowns return and nothing
  // crashes.
  for (int round = 0; round < 20; ++round) {
    CProcessingLog log(1024);
    ASSERT_TRUE(log.OpenLogFile(folder.Path() + std::to_string(round)));
    std::thread poster([&log] {
      for (int i = 0; i < 2000; ++i) Print(log, LOG_INFO, "pending %d", i);
    });
    log.Shutdown();  // while messages are still being posted and written
    // The poster uses the log by reference, so it must be joined before the log is destroyed at
    // the end of the round.
    poster.join();
    log.Shutdown();  // a second call does nothing
  }
}

TEST(ProcessingLogTest, PostingAfterShutdownIsIgnored) {
  CProcessingLog log(4);
  // No message has been posted, so the shutdown has no running writer to stop, and the late post
  // must not start one.
  log.Shutdown();
  Print(log, LOG_ERROR, "late");
  EXPECT_FALSE(log.WriterStarted());
}

}  // namespace
}  // namespace ulvane
