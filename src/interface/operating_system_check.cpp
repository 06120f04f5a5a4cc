/*
 * Judges a version record and turns a refusal into a message for the user. The overload without
 * arguments feeds the platform's record to the pure decision, shows the text if there is one and
 * returns the pass flag alone.
 */
#include "interface/operating_system_check.h"

#include "log/user_message.h"

namespace ulvane {

OperatingSystemVerdict CheckOperatingSystem(const OperatingSystemVersion& v) {
  // A failed query passes, so a system that cannot be identified is not refused.
  if (v.queryFailed) return {true, ""};
  const bool x64 = v.processor == ProcessorArchitecture::X64;
  const bool x86 = v.processor == ProcessorArchitecture::X86;
  if (v.major == 6 && (v.minor == 0 || v.minor == 1)) {
    const bool vista = v.minor == 0;
    if (v.workstation && x64) return {true, ""};
    if (v.workstation && x86)
      return {false, vista ? "Does Not Support The Windows Vista 32-bit"
                           : "Does Not Support The Windows 7 32-bit"};
    if (v.workstation)
      return {false,
              vista ? "Does Not Support The Windows Vista" : "Does Not Support The Windows 7"};
    return {false, vista ? "Does Not Support The Windows Server 2008"
                         : "Does Not Support The Windows Server 2008 R2"};
  }
  if (v.major == 5 && v.minor == 2) {
    // The first match decides: an R2 system or one with either suite bit is refused before the x64
    // workstation test could pass it.
    if (v.serverR2Metric) return {false, "Does Not Support The Windows Server 2003 R2"};
    if (v.suiteMask & 0x2000) return {false, "Does Not Support The Windows Storage Server 2003"};
    if (v.suiteMask & 0x8000) return {false, "Does Not Support The Windows Home Server"};
    if (v.workstation && x64) return {true, ""};
    return {false, "Does Not Support The Windows Server 2003"};
  }
  // Other versions fail with an empty text, so the caller gets false and no message appears.
  return {false, ""};
}

bool CheckOperatingSystem() {
  const OperatingSystemVerdict verdict = CheckOperatingSystem(platform::QuerySystemVersion());
  if (!verdict.message.empty()) ShowMessage(verdict.message, "Fatal Error");
  return verdict.pass;
}

}  // namespace ulvane
