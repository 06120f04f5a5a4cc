// The processing log: leveled, time-stamped messages posted by any thread and written to one
// file by one writer thread. Posting never touches the file and takes its record from a pool
// fixed at construction; when the pool is exhausted, messages are dropped without trace.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/background_thread.h"
#include "platform/clock.h"
#include "platform/format_attribute.h"
#include "platform/log_file.h"

namespace ulvane {

enum LogLevel : int {
  LOG_NORMAL = 1,
  LOG_WARNING = 2,
  LOG_ERROR = 4,
  LOG_DEBUG = 8,
  LOG_DEBUG2 = 16,
  LOG_DEBUG3 = 32,
  LOG_INFO = 64,
  LOG_DEBUG4 = 128,
};

// The name written for a level; a value that is not exactly one level is "UNKNOWN".
const char* LevelName(int level);

struct LogRecord {
  platform::LocalTime time;
  int level = 0;
  std::string text;
};

// Lines are built in a 2048-byte buffer: a longer text is cut so that the line, with its
// CR LF, stays within 2047 bytes.
inline constexpr std::size_t kLogLineLimit = 2047;
std::string FormatLogLine(const LogRecord& record);

class CProcessingLog {
 public:
  static constexpr std::size_t kDefaultPoolSize = 0x8000;

  explicit CProcessingLog(std::size_t poolSize = kDefaultPoolSize);
  ~CProcessingLog();
  CProcessingLog(const CProcessingLog&) = delete;
  CProcessingLog& operator=(const CProcessingLog&) = delete;

  // Posts an already formatted message (the body of LogPrint after formatting).
  void Post(int level, std::string_view text);
  void PrintV(int level, const char* format, va_list arguments);

  // Opens "Ulvane_<YYYYmmdd_HHMMSS>.log" in the folder (created one level deep if missing).
  // Once a file is open, further calls do nothing and return false. An existing file of the
  // same name is appended to, never overwritten.
  bool OpenLogFile(const std::string& folder);

  void SetLevelMask(int mask) { levelMask_.store(mask); }
  int LevelMask() const { return levelMask_.load(); }
  std::string LogFilePath() const;

  // Stops the writer (waiting for it), flushes and closes the file and discards pending
  // messages. Also run by the destructor; a second call does nothing.
  void Shutdown();

  // The process is ending and the system has already stopped the writer, perhaps while it held
  // one of the locks: give up the log without taking any lock or waiting for anything. The
  // file's lines are already with the system. Shutdown then does nothing.
  void AbandonAtProcessExit();

  // For tests: waits until every queued message has been handled by the writer (or until
  // the time-out in milliseconds); true when the queue drained.
  bool WaitUntilDrained(int timeoutMs = 10000);
  std::size_t PoolSize() const { return pool_.size(); }
  bool WriterStarted() const { return writerStarted_.load(); }

 private:
  void StartWriter();
  void WriterLoop();
  void SignalMessage();

  std::atomic<int> levelMask_{-1};
  std::atomic<bool> running_{true};

  std::vector<std::unique_ptr<LogRecord>> pool_;

  mutable std::mutex freeListLock_;
  std::vector<LogRecord*> freeRecords_;

  mutable std::mutex queueLock_;
  std::vector<LogRecord*> pendingRing_;  // FIFO ring of pool size: never allocates when posting
  std::size_t pendingHead_ = 0;
  std::size_t pendingCount_ = 0;
  std::size_t inFlight_ = 0;  // records taken by the writer and not yet returned

  mutable std::mutex fileLock_;
  platform::LogFile logFile_;
  std::string folder_;
  std::string fileName_;
  std::string logFilePath_;

  // The auto-reset message event.
  std::mutex eventLock_;
  std::condition_variable eventCondition_;
  bool messageSignalled_ = false;

  std::once_flag writerOnce_;
  std::atomic<bool> writerStarted_{false};
  platform::BackgroundThread writer_;
  std::mutex shutdownLock_;
  bool shutDown_ = false;
};

// The library-wide log, created at load with the other library-wide objects.
CProcessingLog& ProcessingLog();

// Posts a printf-style message to the library-wide log. Host text is always passed as an
// argument, never as the format.
void LogPrint(int level, const char* format, ...) ULVANE_PRINTF_FORMAT(2, 3);

}  // namespace ulvane
