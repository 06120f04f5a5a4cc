// The version record and processor architecture of the running system, as the check of
// supported Windows versions reads them.
#pragma once

#include <cstdint>

namespace ulvane::platform {

enum class ProcessorArchitecture { X86, X64, Other };

struct SystemVersion {
  bool queryFailed = false;
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  bool workstation = false;  // product type "workstation"
  std::uint32_t suiteMask = 0;
  bool serverR2Metric = false;  // the system metric of the R2 server release is nonzero
  ProcessorArchitecture processor = ProcessorArchitecture::Other;
};

// Windows: the extended version record, the R2 system metric and the native processor
// architecture. Linux has no such record: queryFailed is set.
SystemVersion QuerySystemVersion();

}  // namespace ulvane::platform
