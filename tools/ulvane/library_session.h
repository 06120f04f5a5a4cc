// The tool's use of the library, through its exported C functions only, as any host uses it.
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
  // SetIniNLogPath(config, log), then SetImageSavePath(dump) when a dump folder is given.
  LibrarySession(const std::string& configFolder, const std::string& logFolder,
                 const std::string& dumpFolder);

  // One ImageEnhancement call on a copy of `pixels` (mode 0 changes its input in place).
  // Throws ToolError when the library returns no image.
  std::vector<std::uint16_t> Enhance(const std::vector<std::uint16_t>& pixels, int width,
                                     int height, int referenceValue, int mode,
                                     const std::string& name) const;

  DisplayWindow ProposeWindow(const std::vector<std::uint16_t>& pixels, int width, int height,
                              int fullScale, int mode) const;

  std::string LogFile() const;
};

}  // namespace ulvane::tool
