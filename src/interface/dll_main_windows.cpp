// Load and unload of Ulvane.dll. The library-wide objects are constructed before the load
// notification and destroyed after the unload notification, by the runtime, in the order of
// library_objects.h.
#include <windows.h>

#include "interface/operating_system_check.h"
#include "log/processing_log.h"
#include "platform/background_thread.h"
#include "platform/files.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      ulvane::platform::SetLibraryModule(module);
      // Only shows a message on an unsupported system; the load succeeds whatever it finds.
      ulvane::CheckOperatingSystem();
      return TRUE;
    case DLL_PROCESS_DETACH:
      ulvane::platform::NoteLibraryUnloading();
      // At process exit the system has already ended every other thread, the log writer
      // among them: the log must not wait for it or take its locks.
      if (reserved != nullptr) ulvane::ProcessingLog().AbandonAtProcessExit();
      return TRUE;
    default:
      return TRUE;
  }
}
