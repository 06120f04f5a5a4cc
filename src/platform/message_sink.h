// A modal message for the user. On Windows a message box without an owner window and one OK
// button; on Linux, where a library has no GUI to show it in, the caption and text go to
// standard error. The platform layer knows nothing of the processing log: a caller that wants
// an unshown message recorded uses log/user_message.h.
#pragma once

#include <string>

namespace ulvane::platform {

// True when the message was shown to the user in a box; false when it could only be written to
// standard error.
bool ShowMessage(const std::string& text, const std::string& caption);

}  // namespace ulvane::platform
