/*
 * Moves log messages from the posting threads to one writer thread. A post takes a record from the
 * free list, fills it, queues it in the ring and signals; the writer drains the ring, writes each
 * line and gives the record back. The free list, the queue, the file and the signal have a lock
 * each, and no two of these are held together. Shutdown stops new posts first, then closes the
 * file, wakes the writer and joins it.
 */
#include "log/processing_log.h"

#include <chrono>
#include <cstdio>

#include "log/user_message.h"
#include "platform/files.h"

namespace ulvane {

const char* LevelName(int level) {
  switch (level) {
    case LOG_NORMAL:
      return "NORMAL";
    case LOG_WARNING:
      return "WARNING";
    case LOG_ERROR:
      return "ERROR";
    case LOG_DEBUG:
      return "DEBUG";
    case LOG_DEBUG2:
      return "DEBUG2";
    case LOG_DEBUG3:
      return "DEBUG3";
    case LOG_INFO:
      return "INFO";
    case LOG_DEBUG4:
      return "DEBUG4";
    default:
      return "UNKNOWN";
  }
}

std::string FormatLogLine(const LogRecord& record) {
  char head[96];
  const int headLength = std::snprintf(
      head, sizeof(head), "%u-%02u-%02u %02u:%02u:%02u.%03u  %-8s  ",
      static_cast<unsigned>(record.time.year), static_cast<unsigned>(record.time.month),
      static_cast<unsigned>(record.time.day), static_cast<unsigned>(record.time.hour),
      static_cast<unsigned>(record.time.minute), static_cast<unsigned>(record.time.second),
      static_cast<unsigned>(record.time.milliseconds), LevelName(record.level));
  std::string line(head, static_cast<std::size_t>(headLength));
  // The two bytes kept back are for CR LF. With a four-digit year the head takes 35 characters,
  // which leaves 2010 for the text.
  const std::size_t room = kLogLineLimit - line.size() - 2;
  line.append(record.text, 0, room);
  line += "\r\n";
  return line;
}

CProcessingLog::CProcessingLog(std::size_t poolSize) {
  pool_.reserve(poolSize);
  freeRecords_.reserve(poolSize);
  for (std::size_t i = 0; i < poolSize; ++i) {
    pool_.push_back(std::make_unique<LogRecord>());
    freeRecords_.push_back(pool_.back().get());
  }
  // The ring has one slot per record, so a record taken from the free list finds a free slot and
  // no pending entry is overwritten.
  pendingRing_.assign(poolSize, nullptr);
}

CProcessingLog::~CProcessingLog() { Shutdown(); }

void CProcessingLog::StartWriter() {
  // One attempt only: if Start reports failure, later posts do not try again.
  std::call_once(writerOnce_, [this] {
    if (writer_.Start([this] { WriterLoop(); })) writerStarted_.store(true);
  });
}

void CProcessingLog::SignalMessage() {
  {
    // Set under the lock so that the writer cannot miss it between testing the flag and going to
    // sleep. Several signals may merge into one, which is why the writer empties the whole queue
    // at each wake-up.
    std::lock_guard lock(eventLock_);
    messageSignalled_ = true;
  }
  eventCondition_.notify_one();
}

void CProcessingLog::PrintV(int level, const char* format, va_list arguments) {
  // Tested before formatting, so a masked message costs almost nothing.
  if (!running_.load() || (level & levelMask_.load()) == 0) return;
  char buffer[kLogLineLimit + 1];
  va_list copy;
  va_copy(copy, arguments);
  const int n = std::vsnprintf(buffer, sizeof(buffer), format, copy);
  va_end(copy);
  if (n < 0) return;
  // vsnprintf returns the length the full text would have had, so a cut text must be limited to
  // what the buffer really holds.
  const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(n), kLogLineLimit);
  Post(level, std::string_view(buffer, length));
}

void CProcessingLog::Post(int level, std::string_view text) {
  if (!running_.load() || (level & levelMask_.load()) == 0) return;
  StartWriter();
  LogRecord* record = nullptr;
  {
    std::lock_guard lock(freeListLock_);
    if (freeRecords_.empty()) return;  // pool exhausted: dropped without trace
    record = freeRecords_.back();
    freeRecords_.pop_back();
  }
  // Between the two locks the record belongs to this thread alone. The time is taken before
  // queueing, so lines from different threads can stand slightly out of time order.
  record->time = platform::CurrentLocalTime();
  record->level = level;
  record->text.assign(text);
  {
    std::lock_guard lock(queueLock_);
    pendingRing_[(pendingHead_ + pendingCount_) % pendingRing_.size()] = record;
    ++pendingCount_;
  }
  SignalMessage();
}

void CProcessingLog::WriterLoop() {
  while (running_.load()) {
    {
      std::unique_lock lock(eventLock_);
      eventCondition_.wait(lock, [this] { return messageSignalled_; });
      // Cleared before the queue is drained: a post that arrives during the drain sets it again
      // and causes another pass.
      messageSignalled_ = false;
    }
    for (;;) {
      LogRecord* record = nullptr;
      {
        std::lock_guard lock(queueLock_);
        if (pendingCount_ == 0) break;
        record = pendingRing_[pendingHead_];
        pendingHead_ = (pendingHead_ + 1) % pendingRing_.size();
        --pendingCount_;
        // Raised under the same lock that removes the record, so WaitUntilDrained cannot find both
        // counts at zero while a line is still unwritten.
        ++inFlight_;
      }
      const std::string line = FormatLogLine(*record);
      {
        std::lock_guard lock(fileLock_);
        logFile_.Write(line);
      }
      {
        std::lock_guard lock(freeListLock_);
        // Returned before inFlight_ falls, so a drained queue also means that its records are back
        // in the pool.
        freeRecords_.push_back(record);
      }
      {
        std::lock_guard lock(queueLock_);
        --inFlight_;
      }
    }
  }
}

bool CProcessingLog::OpenLogFile(const std::string& folder) {
  {
    std::lock_guard lock(fileLock_);
    if (logFile_.IsOpen()) return false;
  }
  // Folder creation and the warning run without fileLock_, so the writer is not held up by them.
  // Another thread may open the file meanwhile, hence the second IsOpen test below.
  std::string logFolder = folder;
  if (logFolder.empty() || logFolder.back() != platform::kSeparator)
    logFolder += platform::kSeparator;
  if (platform::CreateOneFolder(logFolder) == platform::CreateFolderResult::ParentMissing) {
    ShowMessage("Unable to create directory:\n" + logFolder, "Warning");
    return false;
  }
  const std::string stamp = platform::FormatCurrentLocalTime("%Y%m%d_%H%M%S");
  std::lock_guard lock(fileLock_);
  if (logFile_.IsOpen()) return false;
  folder_ = logFolder;
  fileName_ = "Ulvane_" + stamp + ".log";
  logFilePath_ = folder_ + fileName_;
  return logFile_.Open(logFilePath_);
}

std::string CProcessingLog::LogFilePath() const {
  std::lock_guard lock(fileLock_);
  return logFilePath_;
}

bool CProcessingLog::WaitUntilDrained(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    {
      std::lock_guard lock(queueLock_);
      if (pendingCount_ == 0 && inFlight_ == 0) return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void CProcessingLog::Shutdown() {
  // Held to the end, so a second caller running at the same time returns only after the writer has
  // been joined.
  std::lock_guard shutdownGuard(shutdownLock_);
  if (shutDown_) return;
  shutDown_ = true;
  running_.store(false);
  {
    std::lock_guard lock(fileLock_);
    logFile_.Close();
  }
  // Wakes a writer that is waiting for a message; without this the join would not return.
  SignalMessage();
  // Wait for the writer before the records go, so that it never touches freed memory. A
  // message posted while the flag was being cleared may still start the writer: the once-flag
  // makes that start finish before the join below can see it.
  std::call_once(writerOnce_, [] {});
  writer_.Join();
  {
    std::lock_guard lock(queueLock_);
    pendingCount_ = 0;
  }
}

void CProcessingLog::AbandonAtProcessExit() {
  running_.store(false);
  shutDown_ = true;
}

void LogPrint(int level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  ProcessingLog().PrintV(level, format, arguments);
  va_end(arguments);
}

}  // namespace ulvane
