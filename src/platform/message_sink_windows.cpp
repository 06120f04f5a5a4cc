#include "platform/message_sink.h"

#include <windows.h>

#include "platform/text_windows.h"

namespace ulvane::platform {

bool ShowMessage(const std::string& text, const std::string& caption) {
  // Modal, without an owner window, one OK button.
  ::MessageBoxW(nullptr, Wide(text).c_str(), Wide(caption).c_str(), MB_OK);
  return true;
}

}  // namespace ulvane::platform
