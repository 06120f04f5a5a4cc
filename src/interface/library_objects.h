// The library-wide objects, created at load in a fixed order and destroyed at unload in the
// reverse order: the three folder texts, the path of the image being processed, and the log.
#pragma once

#include <string>

#include "log/processing_log.h"
#include "platform/files.h"

namespace ulvane {

struct LibraryObjects {
  std::string logFolder = platform::kInitialLogFolder;
  std::string configFolder;
  std::string imageSaveFolder;
  std::string rawImageFilePath;
  CProcessingLog processingLog;
};

LibraryObjects& Library();

}  // namespace ulvane
