#include "platform/viewer.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include "platform/text_windows.h"

namespace ulvane::platform {

std::intptr_t OpenInViewer(const std::string& path) {
  // Notepad with the path as its argument, no working folder, shown in its current size and
  // position; the shell's result is above 32 on success.
  const HINSTANCE result =
      ::ShellExecuteW(nullptr, L"open", L"notepad.exe", Wide(path).c_str(), nullptr, SW_SHOW);
  return reinterpret_cast<std::intptr_t>(result);
}

}  // namespace ulvane::platform
