// Messages for the user: the platform's message box, and where the platform has no box to show
// (Linux), the caption and text in the processing log at ERROR as "caption: text".
#pragma once

#include <string>

namespace ulvane {

void ShowMessage(const std::string& text, const std::string& caption);

}  // namespace ulvane
