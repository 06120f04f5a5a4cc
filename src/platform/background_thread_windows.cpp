#include "platform/background_thread.h"

#include <process.h>
#include <windows.h>

#include <atomic>

namespace ulvane::platform {
namespace {
std::atomic<bool> g_unloading{false};

void Close(void*& handle) {
  if (handle != nullptr) ::CloseHandle(static_cast<HANDLE>(handle));
  handle = nullptr;
}
}  // namespace

void NoteLibraryUnloading() { g_unloading.store(true); }

BackgroundThread::~BackgroundThread() { Join(); }

unsigned __stdcall BackgroundThread::Run(void* self) {
  auto* thread = static_cast<BackgroundThread*>(self);
  thread->body_();
  // Say that the body is done and wait, in one step, outside the library's code. At unload a
  // thread cannot end (ending needs the loader lock the unloading thread holds), so the
  // unloading thread ends this one here, where it holds no lock and runs no code of ours.
  ::SignalObjectAndWait(static_cast<HANDLE>(thread->bodyDone_),
                        static_cast<HANDLE>(thread->release_), INFINITE, FALSE);
  return 0;
}

bool BackgroundThread::Start(std::function<void()> body) {
  if (thread_ != nullptr) return false;
  body_ = std::move(body);
  bodyDone_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  release_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (bodyDone_ != nullptr && release_ != nullptr) {
    thread_ = reinterpret_cast<void*>(
        ::_beginthreadex(nullptr, 0, &BackgroundThread::Run, this, 0, nullptr));
  }
  if (thread_ == nullptr) {
    Close(bodyDone_);
    Close(release_);
    return false;
  }
  return true;
}

void BackgroundThread::Join() {
  if (thread_ == nullptr) return;
  // At process exit the system has already ended the thread: its handle is signalled.
  HANDLE waits[2] = {static_cast<HANDLE>(bodyDone_), static_cast<HANDLE>(thread_)};
  const DWORD which = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  if (which == WAIT_OBJECT_0) {
    if (g_unloading.load()) {
      ::TerminateThread(static_cast<HANDLE>(thread_), 0);
    } else {
      ::SetEvent(static_cast<HANDLE>(release_));
    }
    ::WaitForSingleObject(static_cast<HANDLE>(thread_), INFINITE);
  }
  Close(thread_);
  Close(bodyDone_);
  Close(release_);
}

}  // namespace ulvane::platform
