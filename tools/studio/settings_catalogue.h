// Every settings key the library reads, in one table: the studio lists, explains and writes
// the settings from it, and a test checks it against the reads of real runs
// (tests/tools/studio/settings_reads_test.cpp), so that the two cannot drift apart.
#pragma once

#include <string>
#include <vector>

namespace ulvane::studio {

enum class SettingKind { kInteger, kDecimal, kText };

enum class SettingsFile {
  kMain,      // "Ulvane.ini" in the panoramic mode (0), "Dovrik.ini" in every other mode
  kSelector,  // "SelectImageType.ini"
};

struct SettingKey {
  SettingsFile file;
  const char* section;
  const char* key;
  SettingKind kind;
  const char* defaultValue;     // the built-in default as it would be written in the file
  const char* otherDefault;     // nullptr, or the default some other step reads it with
  const char* computedDefault;  // nullptr, or how a default taken from the image is found
  const char* explanation;      // one line
};

const std::vector<SettingKey>& Catalogue();

// The file a row lives in: for the main file, `mainFile` ("Ulvane.ini" or "Dovrik.ini").
std::string FileNameOf(SettingsFile file, const std::string& mainFile);

// The main settings file of a mode.
const char* MainFileOfMode(int mode);

// Whether `text` (as a read's default, "%d" or "%f") is one of the row's defaults.
bool IsDefaultText(const SettingKey& row, const std::string& text);

}  // namespace ulvane::studio
