// A modal message for the user. On Windows a message box without an owner window and one OK
// button; on Linux, where a library has no GUI to show it in, the caption and text go to the
// processing log at ERROR and to standard error.
#pragma once

#include <string>

namespace ulvane::platform {

void ShowMessage(const std::string& text, const std::string& caption);

}  // namespace ulvane::platform
