// A thread that lives as long as the library: the log writer. Unlike std::thread it can be
// ended safely while Windows unloads the library, where the loader lock keeps any thread from
// ending on its own.
#pragma once

#include <functional>
#if !defined(_WIN32)
#include <thread>
#endif

namespace ulvane::platform {

class BackgroundThread {
 public:
  BackgroundThread() = default;
  // Joins a thread that is still there.
  ~BackgroundThread();
  BackgroundThread(const BackgroundThread&) = delete;
  BackgroundThread& operator=(const BackgroundThread&) = delete;

  // Runs body on a new thread at normal priority; false when the thread cannot be started.
  bool Start(std::function<void()> body);
  // Waits until body has returned (or the system has ended the thread) and releases the thread.
  void Join();

 private:
  std::function<void()> body_;
#if defined(_WIN32)
  static unsigned __stdcall Run(void* self);
  void* thread_ = nullptr;
  void* bodyDone_ = nullptr;
  void* release_ = nullptr;
#else
  std::thread thread_;
#endif
};

// Windows: the library is being unloaded (its unload notification has begun), so a thread
// cannot end normally while the unloading thread waits for it. Ignored on Linux.
void NoteLibraryUnloading();

}  // namespace ulvane::platform
