/*
 * Prints one "caption: text" line to standard error, flushed at once, and always returns false.
 */
#include "platform/message_sink.h"

#include <cstdio>

namespace ulvane::platform {

bool ShowMessage(const std::string& text, const std::string& caption) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);
  return false;
}

}  // namespace ulvane::platform
