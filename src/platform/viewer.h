// Opening a file in the desktop's viewer.
#pragma once

#include <cstdint>
#include <string>

namespace ulvane::platform {

// Windows: asks the shell to open "notepad.exe" with the path as its argument and returns the
// shell's result (above 32 on success).
// Linux: starts "xdg-open" with the path as its one argument, directly (never through a shell).
// Returns a value above 32 when the viewer was started, as the Windows shell does, and 2
// (file not found) when it could not be started.
std::intptr_t OpenInViewer(const std::string& path);

}  // namespace ulvane::platform
