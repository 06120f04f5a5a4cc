/*
 * Opens the library-wide log once in a temporary folder and lets tests read what was added from a
 * chosen point on. A capture remembers a byte offset; each read drains the writer, loads the whole
 * file and drops everything before that offset, and the line methods parse that text again on
 * every call. All captures share one file, so an older capture also sees the lines a newer one
 * does.
 */
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "log/processing_log.h"
#include "support/test_support.h"

namespace ulvane::test {
namespace {

class LogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "ulvane-test-log-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    ProcessingLog().OpenLogFile(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

 private:
  std::string folder_;
};

// Registered during static initialisation, ahead of the first test; GoogleTest takes ownership and
// deletes the object.
[[maybe_unused]] ::testing::Environment* const g_logEnvironment =
    ::testing::AddGlobalTestEnvironment(new LogEnvironment);

std::size_t CurrentLogSize() {
  ProcessingLog().WaitUntilDrained();
  std::error_code error;
  const auto size = std::filesystem::file_size(ProcessingLog().LogFilePath(), error);
  return error ? 0 : static_cast<std::size_t>(size);
}

}  // namespace

LogCapture::LogCapture() {
  ProcessingLog().SetLevelMask(-1);
  // Draining first puts earlier messages in the file, so they fall before start_.
  start_ = CurrentLogSize();
}

std::string LogCapture::Text() const {
  ProcessingLog().WaitUntilDrained();
  const std::string all = ReadTextFile(ProcessingLog().LogFilePath());
  return all.size() > start_ ? all.substr(start_) : std::string();
}

std::vector<std::string> LogCapture::Lines() const {
  const std::string all = Text();
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < all.size()) {
    std::size_t end = all.find("\r\n", at);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(at, end - at);
    // "YYYY-MM-DD HH:MM:SS.mmm  LEVEL     text"
    const std::size_t levelAt = line.find("  ") + 2;
    // The 23-character time puts the level at 25; 8 characters of level and 2 spaces put the text
    // at 35.
    const std::size_t textAt = levelAt + 8 + 2;
    std::string level = line.substr(std::min(levelAt, line.size()), 8);
    while (!level.empty() && level.back() == ' ') level.pop_back();
    lines.push_back(level + "|" + (textAt <= line.size() ? line.substr(textAt) : ""));
    at = end + 2;
  }
  return lines;
}

bool LogCapture::HasLine(const std::string& levelAndText) const {
  for (const auto& line : Lines()) {
    if (line == levelAndText) return true;
  }
  return false;
}

std::vector<std::string> LogCapture::WithPrefix(const std::string& prefix) const {
  std::vector<std::string> found;
  for (const auto& line : Lines()) {
    if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
  }
  return found;
}

}  // namespace ulvane::test
