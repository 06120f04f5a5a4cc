#include "interface/settings.h"

#include <charconv>
#include <clocale>
#include <cstdlib>

#include <locale.h>

#include "interface/folders.h"
#include "platform/ini_reader.h"

namespace ulvane {

const char* MainSettingsFileName(int mode) {
  return mode != 0 ? kCephalometricSettingsFile : kPanoramicSettingsFile;
}

std::string SettingsFilePath(std::string_view fileName) {
  return ConfigFolder() + "/" + std::string(fileName);
}

std::string CRegistryIO::ReadString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue) const {
  return platform::ReadProfileString(section, key, defaultValue, IniFilePath);
}

double ParseSettingsDouble(const std::string& text) {
  // The host's locale must not turn the decimal point into a comma.
  static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  char* end = nullptr;
  const double value = ::strtod_l(text.c_str(), &end, cLocale);
  return end == text.c_str() ? 0.0 : value;
}

double CRegistryIO::ReadDouble(std::string_view section, std::string_view key,
                               double defaultValue) const {
  // "%lf" of the default, formatted without regard to the host's locale.
  char defaultText[400];
  const auto result = std::to_chars(defaultText, defaultText + sizeof(defaultText), defaultValue,
                                    std::chars_format::fixed, 6);
  const std::string_view text(defaultText, result.ec == std::errc{} ? result.ptr - defaultText : 0);
  return ParseSettingsDouble(ReadString(section, key, text));
}

std::int32_t CRegistryIO::ReadInt(std::string_view section, std::string_view key,
                                  std::int32_t defaultValue) const {
  return platform::ReadProfileInt(section, key, defaultValue, IniFilePath);
}

}  // namespace ulvane
