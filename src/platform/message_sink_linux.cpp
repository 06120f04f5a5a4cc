#include <cstdio>

#include "log/processing_log.h"
#include "platform/message_sink.h"

namespace ulvane::platform {

void ShowMessage(const std::string& text, const std::string& caption) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);
  LogPrint(LOG_ERROR, "%s: %s", caption.c_str(), text.c_str());
}

}  // namespace ulvane::platform
