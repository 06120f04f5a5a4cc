/*
 * Builds settings paths from the current config folder and reads text, integers and decimals
 * through the platform's profile functions, with the decimal read built on the text read.
 */
#include "interface/settings.h"

#include <charconv>

#include "interface/folders.h"
#include "platform/files.h"
#include "platform/ini_reader.h"
#include "platform/number_text.h"

namespace ulvane {

const char* MainSettingsFileName(int mode) {
  return mode != 0 ? kCephalometricSettingsFile : kPanoramicSettingsFile;
}

std::string SettingsFilePath(std::string_view fileName) {
  return ConfigFolder() + platform::kSeparator + std::string(fileName);
}

std::string CRegistryIO::ReadString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue) const {
  return platform::ReadProfileString(section, key, defaultValue, IniFilePath);
}

double ParseSettingsDouble(const std::string& text) { return platform::ParseLeadingDouble(text); }

double CRegistryIO::ReadDouble(std::string_view section, std::string_view key,
                               double defaultValue) const {
  // "%lf" of the default, formatted without regard to the host's locale.
  char defaultText[400];
  // The default travels as text and is rounded to six decimals: 22.0 becomes "22.000000", while
  // 0.0000001 becomes "0.000000" and reads back as 0. The buffer holds even the largest double,
  // which has 309 digits before the point.
  const auto result = std::to_chars(defaultText, defaultText + sizeof(defaultText), defaultValue,
                                    std::chars_format::fixed, 6);
  // to_chars writes no terminating zero, so the length comes from its end pointer.
  const std::string_view text(defaultText, result.ec == std::errc{} ? result.ptr - defaultText : 0);
  return ParseSettingsDouble(ReadString(section, key, text));
}

std::int32_t CRegistryIO::ReadInt(std::string_view section, std::string_view key,
                                  std::int32_t defaultValue) const {
  return platform::ReadProfileInt(section, key, defaultValue, IniFilePath);
}

}  // namespace ulvane
