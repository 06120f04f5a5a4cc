// Reading what the library-wide log wrote during a test. The test binary opens the log once,
// in a temporary folder, before the first test; a LogCapture sees the lines posted after it
// was created (with every level switched on).
#pragma once

#include <string>
#include <vector>

namespace ulvane::test {

class LogCapture {
 public:
  LogCapture();
  // Waits until the writer has handled every posted message, then returns the new text.
  std::string Text() const;
  bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }
  // The new lines, time cut off and the level kept in front: "WARNING|text".
  std::vector<std::string> Lines() const;
  // True when one new line is exactly "LEVEL|text".
  bool HasLine(const std::string& levelAndText) const;
  // New lines ("LEVEL|text") that start with the prefix.
  std::vector<std::string> WithPrefix(const std::string& prefix) const;

 private:
  std::size_t start_ = 0;
};

}  // namespace ulvane::test
