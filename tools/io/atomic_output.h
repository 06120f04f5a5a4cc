// Writing a file so that the target is either the complete new file or untouched: the data go
// to a temporary file in the target's folder, which is renamed over the target at the end.
// A target of "-" is standard output: the temporary file is in the temporary folder, and its
// bytes are copied to standard output at the end, so that a failure writes nothing there.
#pragma once

#include <string>

namespace ulvane::tool {

class AtomicOutput {
 public:
  // Reserves a temporary name beside `target`; throws ToolError when the folder is not
  // writable.
  explicit AtomicOutput(std::string target);
  ~AtomicOutput();  // removes the temporary file unless Commit() succeeded
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;

  const std::string& TempPath() const { return tempPath_; }
  const std::string& Target() const { return target_; }

  // Flushes the temporary file to disk and renames it over the target.
  void Commit();

 private:
  std::string target_;
  std::string tempPath_;
  bool committed_ = false;
};

}  // namespace ulvane::tool
