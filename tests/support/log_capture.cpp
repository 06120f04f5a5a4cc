#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "log/processing_log.h"
#include "support/test_support.h"

namespace ulvane::test {
namespace {

class LogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "ulvane-test-log-XXXXXX").string();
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

[[maybe_unused]] ::testing::Environment* const g_logEnvironment =
    ::testing::AddGlobalTestEnvironment(new LogEnvironment);

std::size_t CurrentLogSize() {
  ProcessingLog().WaitUntilDrained();
  std::error_code error;
  const auto size = std::filesystem::file_size(ProcessingLog().LogFilePath(), error);
  return error ? 0 : static_cast<std::size_t>(size);
}

}  // namespace

LogCapture::LogCapture() : start_(CurrentLogSize()) {}

std::string LogCapture::Text() const {
  ProcessingLog().WaitUntilDrained();
  const std::string all = ReadTextFile(ProcessingLog().LogFilePath());
  return all.size() > start_ ? all.substr(start_) : std::string();
}

}  // namespace ulvane::test
