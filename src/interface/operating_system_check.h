// The check of the Windows version the library was written for, as a pure decision over a
// version record, and the check at load that feeds it the system's record. On Linux it is not
// run at load.
#pragma once

#include <cstdint>
#include <string>

#include "platform/system_version.h"

namespace ulvane {

using ProcessorArchitecture = platform::ProcessorArchitecture;
using OperatingSystemVersion = platform::SystemVersion;

struct OperatingSystemVerdict {
  bool pass = false;
  std::string message;  // shown with the caption "Fatal Error" when not empty
};

OperatingSystemVerdict CheckOperatingSystem(const OperatingSystemVersion& version);

// The check as the library runs it at load on Windows: the system's own version record, and
// the verdict's message, if any, shown with the caption "Fatal Error". Returns the verdict.
bool CheckOperatingSystem();

}  // namespace ulvane
