// The library, called through its exported C functions only, as any host calls it.
//
// The library keeps one processing record per process and must never run two calls at once.
// Every call here therefore takes one process-wide lock and first hands the library this
// session's folders, so that sessions with different folders may be used from several threads:
// their calls run one after the other, each with its own settings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ulvane::tool {

struct DisplayWindow {
  int level = 0;
  int width = 0;
};

class LibrarySession {
 public:
  // The settings folder (Ulvane.ini, Dovrik.ini, SelectImageType.ini), the log folder, and the
  // dump folder (empty: the library's default, "Tmp/" under the log folder). The folders are
  // handed to the library (SetIniNLogPath, SetImageSavePath) before each call, not here.
  LibrarySession(std::string configFolder, std::string logFolder, std::string dumpFolder);

  // One ImageEnhancement call on `pixels` (mode 0 changes its input in place), with `name` as
  // the file name in the log; the result comes back in the same storage. Pass the samples
  // with std::move when they are not needed afterwards, else they are copied. Throws ToolError
  // when the library returns no image.
  std::vector<std::uint16_t> Enhance(std::vector<std::uint16_t> pixels, int width, int height,
                                     int referenceValue, int mode, const std::string& name) const;

  // AutoWindowing: the display window the library proposes for `pixels`.
  DisplayWindow ProposeWindow(const std::vector<std::uint16_t>& pixels, int width, int height,
                              int fullScale, int mode) const;

  // The library's log file; empty before the first call of the process opened it.
  static std::string LogFile();

 private:
  // SetIniNLogPath, and SetImageSavePath when `dumps`; called with the lock held.
  void HandOverFolders(bool dumps) const;

  std::string configFolder_;
  std::string logFolder_;
  std::string dumpFolder_;
};

}  // namespace ulvane::tool
