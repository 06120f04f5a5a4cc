// Settings files and the reader each step creates for one file. Settings are never cached:
// every read opens the file afresh, so a change takes effect at the next read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ulvane {

inline constexpr const char* kPanoramicSettingsFile = "Ulvane.ini";
inline constexpr const char* kCephalometricSettingsFile = "Dovrik.ini";
inline constexpr const char* kImageTypeSelectorFile = "SelectImageType.ini";

// "Dovrik.ini" for any nonzero mode, "Ulvane.ini" for mode 0.
const char* MainSettingsFileName(int mode);

// ConfigFolder, a separator and the file name (the doubled separator is harmless).
std::string SettingsFilePath(std::string_view fileName);

class CRegistryIO {
 public:
  CRegistryIO() = default;
  // Reader of the named file in ConfigFolder.
  explicit CRegistryIO(std::string_view fileName) : IniFilePath(SettingsFilePath(fileName)) {}
  virtual ~CRegistryIO() = default;

  // At most 260 characters; the default when the file, section or key is missing.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view defaultValue) const;
  // The default passes through "%lf" text (six decimals); the value is parsed like strtod in
  // the "C" locale (the decimal separator is always '.'); a text that does not start with a
  // number reads 0.0.
  double ReadDouble(std::string_view section, std::string_view key, double defaultValue) const;
  // The platform's integer read on this file (rules in platform/ini_reader.h).
  std::int32_t ReadInt(std::string_view section, std::string_view key,
                       std::int32_t defaultValue) const;

  std::string IniFilePath;
};

// Parses a settings text as ReadDouble does.
double ParseSettingsDouble(const std::string& text);

}  // namespace ulvane
