/*
 * Fills the record from three Win32 queries; a failed version query returns early with every other
 * field at its default.
 */
#include "platform/system_version.h"

#include <windows.h>

namespace ulvane::platform {

SystemVersion QuerySystemVersion() {
  SystemVersion version;
  OSVERSIONINFOEXW record{};
  // The size tells GetVersionExW that the extended record is passed; the call fails without it.
  record.dwOSVersionInfoSize = sizeof(record);
  if (::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&record)) == 0) {
    version.queryFailed = true;
    return version;
  }
  version.major = record.dwMajorVersion;
  version.minor = record.dwMinorVersion;
  version.workstation = record.wProductType == VER_NT_WORKSTATION;
  version.suiteMask = record.wSuiteMask;
  version.serverR2Metric = ::GetSystemMetrics(SM_SERVERR2) != 0;
  // The native query reports x64 even to a 32-bit process on such a system.
  SYSTEM_INFO system{};
  ::GetNativeSystemInfo(&system);
  switch (system.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
      version.processor = ProcessorArchitecture::X64;
      break;
    case PROCESSOR_ARCHITECTURE_INTEL:
      version.processor = ProcessorArchitecture::X86;
      break;
    default:
      version.processor = ProcessorArchitecture::Other;
      break;
  }
  return version;
}

}  // namespace ulvane::platform
