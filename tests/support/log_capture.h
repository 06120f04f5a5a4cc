// Reading what the library-wide log wrote during a test. The test binary opens the log once,
// in a temporary folder, before the first test; a LogCapture sees the lines posted after it
// was created.
#pragma once

#include <string>

namespace ulvane::test {

class LogCapture {
 public:
  LogCapture();
  // Waits until the writer has handled every posted message, then returns the new text.
  std::string Text() const;
  bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }

 private:
  std::size_t start_ = 0;
};

}  // namespace ulvane::test
