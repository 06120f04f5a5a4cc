/*
 * Forwards the tool's requests to the library's global C functions. The session has no fields, so
 * the folders set by the constructor live outside the object, and a second session would set them
 * again for the whole process. Enhance() and ProposeWindow() rely on that setup having run.
 */
#include "library_session.h"

#include <cstdlib>
#include <memory>

#include "grey_image.h"
#include "ulvane/Ulvane.h"

namespace ulvane::tool {

namespace {

struct FreeDeleter {
  void operator()(unsigned short* pixels) const { std::free(pixels); }
};

}  // namespace

LibrarySession::LibrarySession(const std::string& configFolder, const std::string& logFolder,
                               const std::string& dumpFolder) {
  SetIniNLogPath(configFolder.c_str(), logFolder.c_str());
  if (!dumpFolder.empty()) SetImageSavePath(dumpFolder.c_str());
}

std::vector<std::uint16_t> LibrarySession::Enhance(const std::vector<std::uint16_t>& pixels,
                                                   int width, int height, int referenceValue,
                                                   int mode, const std::string& name) const {
  // The library gets a writable copy, so the caller's pixels stay as they were.
  std::vector<std::uint16_t> work = pixels;
  SetRawImageFilePath(name.c_str());
  // The returned buffer is released with std::free, also when the copy below throws.
  std::unique_ptr<unsigned short, FreeDeleter> result(
      ImageEnhancement(work.data(), width, height, referenceValue, mode));
  if (!result) throw ToolError("the library returned no image; see its log " + LogFile());
  // The returned pointer carries no length; the input's sample count supplies it.
  return std::vector<std::uint16_t>(result.get(), result.get() + work.size());
}

DisplayWindow LibrarySession::ProposeWindow(const std::vector<std::uint16_t>& pixels, int width,
                                            int height, int fullScale, int mode) const {
  DisplayWindow window;
  AutoWindowing(pixels.data(), width, height, &window.level, &window.width, fullScale, mode);
  return window;
}

std::string LibrarySession::LogFile() const {
  char buffer[4096] = {};
  GetLogFileName(buffer);
  return buffer;
}

}  // namespace ulvane::tool
