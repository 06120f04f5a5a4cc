/*
 * Keeps the body as a member and runs it on a std::thread until Join, which the destructor also
 * calls.
 */
#include "platform/background_thread.h"

#include <system_error>

namespace ulvane::platform {

BackgroundThread::~BackgroundThread() { Join(); }

bool BackgroundThread::Start(std::function<void()> body) {
  // Assigning over a std::thread that is still joinable would terminate the process.
  if (thread_.joinable()) return false;
  body_ = std::move(body);
  try {
    thread_ = std::thread([this] { body_(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void BackgroundThread::Join() {
  if (thread_.joinable()) thread_.join();
}

void NoteLibraryUnloading() {}

}  // namespace ulvane::platform
