// Shared helpers for the tests: temporary folders, settings files and synthetic images.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "interface/folders.h"
#include "log/processing_log.h"
#include "pipeline/processing_state.h"

namespace ulvane::test {

// A fresh folder under /tmp, removed with everything in it when the object goes.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ulvane-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  // The folder with a trailing '/'.
  std::string Path() const { return path_ + "/"; }
  std::string File(const std::string& name) const { return Path() + name; }

 private:
  std::string path_;
};

inline void WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Points ConfigFolder, LogFolder and ImageSaveFolder at a fresh temporary folder
// (config/, log/, log/Tmp/) for the life of the object, with all log levels on, SaveIntermediate
// off and ProcessingState at its initial values; settings files are written with Settings().
class ScopedWorkspace {
 public:
  ScopedWorkspace() {
    std::filesystem::create_directories(root_.Path() + "config");
    std::filesystem::create_directories(root_.Path() + "log/Tmp");
    SetConfigAndLogFolders(root_.Path() + "config", root_.Path() + "log");
    ProcessingLog().SetLevelMask(-1);
    ProcessingState = ProcessingStateRecord{};
  }
  ~ScopedWorkspace() {
    ResetFoldersForTesting();
    ProcessingState = ProcessingStateRecord{};
  }
  std::string Config() const { return root_.Path() + "config/"; }
  std::string Log() const { return root_.Path() + "log/"; }
  std::string Dumps() const { return root_.Path() + "log/Tmp/"; }
  // Writes (replaces) a settings file in the config folder.
  void Settings(const std::string& fileName, const std::string& text) const {
    WriteTextFile(Config() + fileName, text);
  }

 private:
  TempFolder root_;
};

// Uniform random samples in [low, high].
template <class T>
std::vector<T> RandomImage(int width, int height, int low, int high, unsigned seed = 1) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> value(low, high);
  std::vector<T> image(static_cast<std::size_t>(width) * height);
  for (auto& v : image) v = static_cast<T>(value(random));
  return image;
}

}  // namespace ulvane::test
