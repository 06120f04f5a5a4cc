/*
 * Runs calls into the image library behind one process-wide mutex. Enhance and ProposeWindow lock
 * it, hand over the session's folders and call the library under that same lock, so another
 * session cannot swap the folders in between. LogFile takes the lock but hands over nothing.
 */
#include "library_session.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "grey_image.h"
#include "ulvane/Ulvane.h"

namespace ulvane::tool {

namespace {

// Buffers returned by ImageEnhancement are released with std::free, also when an exception
// unwinds.
struct FreeDeleter {
  void operator()(unsigned short* pixels) const { std::free(pixels); }
};

// The function-local static is built on first use, thread-safely, and is shared by all sessions.
std::mutex& LibraryMutex() {
  static std::mutex mutex;
  return mutex;
}

// The caller must hold the lock. Enhance uses this rather than LogFile, which would lock the
// non-recursive mutex a second time.
std::string LogFileLocked() {
  std::vector<char> buffer(PATH_MAX + 1, '\0');
  GetLogFileName(buffer.data());
  return buffer.data();
}

}  // namespace

LibrarySession::LibrarySession(std::string configFolder, std::string logFolder,
                               std::string dumpFolder)
    : configFolder_(std::move(configFolder)),
      logFolder_(std::move(logFolder)),
      dumpFolder_(std::move(dumpFolder)) {}

void LibrarySession::HandOverFolders(bool dumps) const {
  SetIniNLogPath(configFolder_.c_str(), logFolder_.c_str());
  // Setting the dump folder deletes the .raw files in it: only before a run that dumps anew.
  if (dumps && !dumpFolder_.empty()) SetImageSavePath(dumpFolder_.c_str());
}

std::vector<std::uint16_t> LibrarySession::Enhance(std::vector<std::uint16_t> pixels, int width,
                                                   int height, int referenceValue, int mode,
                                                   const std::string& name) const {
  const std::lock_guard<std::mutex> lock(LibraryMutex());
  HandOverFolders(true);
  SetRawImageFilePath(name.c_str());
  std::unique_ptr<unsigned short, FreeDeleter> result(
      ImageEnhancement(pixels.data(), width, height, referenceValue, mode));
  // The copy below takes pixels.size() samples, so the returned image must hold at least that
  // many.
  if (!result) throw ToolError("the library returned no image; see its log " + LogFileLocked());
  // Into the input's storage, which is in memory already, rather than a fresh buffer.
  std::copy(result.get(), result.get() + pixels.size(), pixels.begin());
  return pixels;
}

DisplayWindow LibrarySession::ProposeWindow(const std::vector<std::uint16_t>& pixels, int width,
                                            int height, int fullScale, int mode) const {
  DisplayWindow window;
  const std::lock_guard<std::mutex> lock(LibraryMutex());
  // Passing false keeps the dumps an earlier Enhance left in the folder.
  HandOverFolders(false);
  AutoWindowing(pixels.data(), width, height, &window.level, &window.width, fullScale, mode);
  return window;
}

std::string LibrarySession::LogFile() {
  const std::lock_guard<std::mutex> lock(LibraryMutex());
  return LogFileLocked();
}

}  // namespace ulvane::tool
