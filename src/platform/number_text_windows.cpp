/*
 * Forwards to the std::from_chars reading, which ignores the host's locale.
 */
#include "platform/number_text.h"

namespace ulvane::platform {

double ParseLeadingDouble(const std::string& text) { return ParseLeadingDoubleLocaleFree(text); }

}  // namespace ulvane::platform
