// Captures the lines the processing log writes while the object lives.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "log/processing_log.h"
#include "support/test_support.h"

namespace ulvane::test {

class LogCapture {
 public:
  LogCapture() {
    static TempFolder folder;  // the log file lives for the whole test process
    if (ProcessingLog().LogFilePath().empty()) ProcessingLog().OpenLogFile(folder.Path());
    ProcessingLog().SetLevelMask(-1);
    ProcessingLog().WaitUntilDrained();
    start_ = ReadTextFile(ProcessingLog().LogFilePath()).size();
  }
  // Everything written since construction, message texts only (time and level cut off), one
  // entry per line; the level name is kept in front: "WARNING |text".
  std::vector<std::string> Lines() const {
    ProcessingLog().WaitUntilDrained();
    const std::string all = ReadTextFile(ProcessingLog().LogFilePath()).substr(start_);
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < all.size()) {
      std::size_t end = all.find("\r\n", at);
      if (end == std::string::npos) end = all.size();
      const std::string line = all.substr(at, end - at);
      // "YYYY-MM-DD HH:MM:SS.mmm  LEVEL     text"
      const std::size_t levelAt = line.find("  ") + 2;
      const std::size_t textAt = levelAt + 8 + 2;
      std::string level = line.substr(levelAt, 8);
      while (!level.empty() && level.back() == ' ') level.pop_back();
      lines.push_back(level + "|" + (textAt <= line.size() ? line.substr(textAt) : ""));
      at = end + 2;
    }
    return lines;
  }
  bool Contains(const std::string& levelAndText) const {
    for (const auto& line : Lines()) {
      if (line == levelAndText) return true;
    }
    return false;
  }
  // Lines whose text starts with the prefix.
  std::vector<std::string> WithPrefix(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& line : Lines()) {
      if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
    }
    return found;
  }

 private:
  std::size_t start_ = 0;
};

}  // namespace ulvane::test
