// Settings reads through the system's own private-profile functions.
#include "platform/ini_reader.h"

#include <windows.h>

#include "platform/text_windows.h"

namespace ulvane::platform {

// Each read converts its arguments to wide text, lets the system search the file and converts the
// result back. The buffer has one place beyond the limit for the terminator, which n does not
// count, so at most 260 UTF-16 units return.
std::string ReadProfileString(std::string_view section, std::string_view key,
                              std::string_view defaultValue, const std::string& filePath) {
  wchar_t buffer[kProfileValueLimit + 1] = {};
  const DWORD n = ::GetPrivateProfileStringW(
      Wide(std::string(section)).c_str(), Wide(std::string(key)).c_str(),
      Wide(std::string(defaultValue)).c_str(), buffer, static_cast<DWORD>(kProfileValueLimit + 1),
      Wide(filePath).c_str());
  return Narrow(std::wstring(buffer, n));
}

std::int32_t ReadProfileInt(std::string_view section, std::string_view key,
                            std::int32_t defaultValue, const std::string& filePath) {
  // The system returns an unsigned number; the cast restores the sign, so a default of -1 comes
  // back as -1, not 4294967295.
  return static_cast<std::int32_t>(::GetPrivateProfileIntW(Wide(std::string(section)).c_str(),
                                                           Wide(std::string(key)).c_str(),
                                                           defaultValue, Wide(filePath).c_str()));
}

}  // namespace ulvane::platform
