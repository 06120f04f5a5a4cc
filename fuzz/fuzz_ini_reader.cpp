// Arbitrary bytes as a settings file, read by the INI reader with the integer, string and
// double rules. The last line of the input names the section and key to look up as
// "section|key", so that the fuzzer can reach every branch of the matching.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "interface/settings.h"
#include "platform/ini_reader.h"

namespace {
std::string g_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/dev/shm/ulvane-ini-fuzz-XXXXXX";
  const int fd = ::mkstemp(pattern);
  if (fd >= 0) ::close(fd);
  g_path = pattern;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto lastLine = text.rfind('\n');
  const std::string query = lastLine == std::string::npos ? text : text.substr(lastLine + 1);
  const auto bar = query.find('|');
  const std::string section = bar == std::string::npos ? "PARAMETER" : query.substr(0, bar);
  const std::string key = bar == std::string::npos ? query : query.substr(bar + 1);

  // The parse itself on every input; the whole file path (read, cut, convert) on one in 16,
  // so that the run reaches many millions of inputs.
  const auto found = ulvane::platform::FindProfileValue(text, section, key);
  if (found) (void)ulvane::platform::ParseProfileInt(*found);
  (void)ulvane::platform::ParseProfileInt(text);
  (void)ulvane::ParseSettingsDouble(text);
  if (size == 0 || data[0] % 16 != 0) return 0;

  std::FILE* file = std::fopen(g_path.c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  ulvane::CRegistryIO reader;
  reader.IniFilePath = g_path;
  const std::string value = reader.ReadString(section, key, "default");
  if (value.size() > 260) __builtin_trap();
  (void)reader.ReadInt(section, key, -1);
  (void)reader.ReadDouble(section, key, 22.0);
  return 0;
}
