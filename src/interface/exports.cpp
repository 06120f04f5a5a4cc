// The seven functions a host calls. Each forwards to the library's own operations.
#include <climits>
#include <cstring>
#include <string>

#include "interface/folders.h"
#include "interface/settings.h"
#include "interface/window_proposal.h"
#include "log/processing_log.h"
#include "pipeline/enhancement_driver.h"
#include "platform/image_buffer.h"
#include "platform/memory.h"
#include "platform/viewer.h"
#include "ulvane/Ulvane.h"

namespace {
std::string Text(const char* text) { return text == nullptr ? std::string() : std::string(text); }
}  // namespace

extern "C" {

void ULVANE_CALL SetIniNLogPath(const char* configFolder, const char* logFolder) {
  using namespace ulvane;
  SetConfigAndLogFolders(Text(configFolder), Text(logFolder));
  const CRegistryIO settings(kPanoramicSettingsFile);
  ProcessingLog().SetLevelMask(settings.ReadInt("LOG_OPTIONS", "ULVANE_LEVEL", -1));
  ProcessingLog().OpenLogFile(LogFolder());
}

void ULVANE_CALL SetImageSavePath(const char* folder) { ulvane::SetImageSaveFolder(Text(folder)); }

void ULVANE_CALL SetRawImageFilePath(const char* path) {
  ulvane::SetRawImageFilePathText(Text(path));
}

unsigned short* ULVANE_CALL ImageEnhancement(unsigned short* pixels, int width, int height,
                                             int referenceValue, int mode) {
  ulvane::PurgeRawFiles("");
  std::uint16_t* result = ulvane::RunImageEnhancement(pixels, width, height, referenceValue, mode);
  if (result == nullptr) return nullptr;
  unsigned short* handed =
      ulvane::platform::HandOverToHost(result, ulvane::CheckedSampleCount(width, height));
  if (handed == nullptr) {
    ulvane::LogPrint(ulvane::LOG_ERROR,
                     "CUlvane::ImageEnhancement: no memory for the result image");
  }
  return handed;
}

void ULVANE_CALL AutoWindowing(const unsigned short* pixels, int width, int height, int* level,
                               int* windowWidth, int fullScale, int mode) {
  if (level == nullptr || windowWidth == nullptr) {
    ulvane::LogPrint(ulvane::LOG_ERROR, "CUlvane::AutoComputeWindowingValue: null output pointer");
    return;
  }
  ulvane::AutoComputeWindowingValue(pixels, width, height, level, windowWidth, fullScale, mode);
}

intptr_t ULVANE_CALL ShowLogFile(void) {
  return ulvane::platform::OpenInViewer(ulvane::ProcessingLog().LogFilePath());
}

void ULVANE_CALL GetLogFileName(char* buffer) {
  if (buffer == nullptr) return;
  const std::string path = ulvane::ProcessingLog().LogFilePath();
  const std::size_t length = path.size() < PATH_MAX ? path.size() : PATH_MAX - 1;
  std::memcpy(buffer, path.data(), length);
  buffer[length] = '\0';
}

}  // extern "C"
