/*
 * Falls back to the processing log when the platform reports that it showed no box.
 */
#include "log/user_message.h"

#include "log/processing_log.h"
#include "platform/message_sink.h"

namespace ulvane {

void ShowMessage(const std::string& text, const std::string& caption) {
  if (!platform::ShowMessage(text, caption))
    LogPrint(LOG_ERROR, "%s: %s", caption.c_str(), text.c_str());
}

}  // namespace ulvane
