// The seven functions a host calls. Each forwards to the library's own operations.
//
// A host may call them from several threads at once, so each call takes what it touches:
// - g_runLock serialises runs: a run owns the processing record and its working memory and
//   reads the folders throughout, so ImageEnhancement holds it for the whole run, and the
//   set-up calls take it too, which makes them wait for a run in progress.
// - g_setUpLock is held by the set-up calls while they change the folders, the log mask and
//   the log file. AutoWindowing and GetLogFileName take only this one: they see one whole
//   set-up and need not wait for a run, which they share nothing with.
// - ShowLogFile takes neither: the log guards its file path itself, and a viewer being started
//   must not hold up runs.
// Order: g_runLock, then g_setUpLock, then the log's own locks. The log writer and the workers
// of a run take only the log's locks, and nothing takes these two at unload.
#include <climits>
#include <cstring>
#include <mutex>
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

std::mutex g_runLock;
std::mutex g_setUpLock;

std::string Text(const char* text) { return text == nullptr ? std::string() : std::string(text); }

}  // namespace

extern "C" {

void ULVANE_CALL SetIniNLogPath(const char* configFolder, const char* logFolder) {
  using namespace ulvane;
  const std::lock_guard run(g_runLock);
  const std::lock_guard setUp(g_setUpLock);
  SetConfigAndLogFolders(Text(configFolder), Text(logFolder));
  const CRegistryIO settings(kPanoramicSettingsFile);
  ProcessingLog().SetLevelMask(settings.ReadInt("LOG_OPTIONS", "ULVANE_LEVEL", -1));
  ProcessingLog().OpenLogFile(LogFolder());
}

void ULVANE_CALL SetImageSavePath(const char* folder) {
  const std::lock_guard run(g_runLock);
  const std::lock_guard setUp(g_setUpLock);
  ulvane::SetImageSaveFolder(Text(folder));
}

void ULVANE_CALL SetRawImageFilePath(const char* path) {
  const std::lock_guard run(g_runLock);
  const std::lock_guard setUp(g_setUpLock);
  ulvane::SetRawImageFilePathText(Text(path));
}

unsigned short* ULVANE_CALL ImageEnhancement(unsigned short* pixels, int width, int height,
                                             int referenceValue, int mode) {
  const std::lock_guard run(g_runLock);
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
  const std::lock_guard setUp(g_setUpLock);
  ulvane::AutoComputeWindowingValue(pixels, width, height, level, windowWidth, fullScale, mode);
}

intptr_t ULVANE_CALL ShowLogFile(void) {
  return ulvane::platform::OpenInViewer(ulvane::ProcessingLog().LogFilePath());
}

void ULVANE_CALL GetLogFileName(char* buffer) {
  if (buffer == nullptr) return;
  std::string path;
  {
    const std::lock_guard setUp(g_setUpLock);
    path = ulvane::ProcessingLog().LogFilePath();
  }
  const std::size_t length = path.size() < PATH_MAX ? path.size() : PATH_MAX - 1;
  std::memcpy(buffer, path.data(), length);
  buffer[length] = '\0';
}

}  // extern "C"
