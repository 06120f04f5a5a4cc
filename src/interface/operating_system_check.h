// The check of the Windows version the library was written for, as a pure decision over a
// version record. On Linux it is not run at load; it is kept so that the Windows build and
// its table share one tested decision.
#pragma once

#include <cstdint>
#include <string>

namespace ulvane {

enum class ProcessorArchitecture { X86, X64, Other };

struct OperatingSystemVersion {
  bool queryFailed = false;
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  bool workstation = false;       // product type "workstation"
  std::uint32_t suiteMask = 0;
  bool serverR2Metric = false;    // the system metric of the R2 server release is nonzero
  ProcessorArchitecture processor = ProcessorArchitecture::Other;
};

struct OperatingSystemVerdict {
  bool pass = false;
  std::string message;  // shown with the caption "Fatal Error" when not empty
};

OperatingSystemVerdict CheckOperatingSystem(const OperatingSystemVersion& version);

}  // namespace ulvane
