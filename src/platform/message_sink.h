// Where the design shows a modal message box: there is no GUI here, so the caption and text
// go to the processing log at ERROR and to standard error.
#pragma once

#include <string>

namespace ulvane::platform {

void ShowMessage(const std::string& text, const std::string& caption);

}  // namespace ulvane::platform
