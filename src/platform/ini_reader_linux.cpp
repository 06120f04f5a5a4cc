/*
 * Reads settings by scanning the file's text once per request. ReadProfileString and
 * ReadProfileInt both go through FindValue, which loads the file into a buffer kept by the thread
 * and lets FindProfileValue search it. The value is copied out of that buffer, because the next
 * read on the same thread overwrites it. The 260-character cut comes last, after trimming and
 * unquoting, and in ReadProfileInt before the digits are parsed.
 */
#include "platform/ini_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace ulvane::platform {
namespace {

bool IsBlank(char c) {
  // Counting CR as a blank is what lets the search split at LF alone: Trim removes the CR of a CR
  // LF line end.
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds A to Z only, whatever the locale; bytes of non-ASCII UTF-8 letters must match exactly.
    auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> FindProfileValue(std::string_view content, std::string_view section,
                                            std::string_view key) {
  const std::string_view wantedSection = Trim(section);
  const std::string_view wantedKey = Trim(key);

  std::string_view rest = content;
  bool inSection = false;
  bool sectionSeen = false;
  while (!rest.empty()) {
    const auto eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
    line = Trim(line);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      // Any header after the matching section ends the search, whatever its name, so a later
      // section of the same name is never reached.
      if (sectionSeen) return std::nullopt;  // only the first section of that name counts
      const auto close = line.find(']');
      // The line starts with '[', so close is at least 1: "[ab]" has close 3 and a name of length
      // 2. Without a ']' the rest of the line is the name.
      const std::string_view name = Trim(
          line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
      inSection = EqualsNoCase(name, wantedSection);
      sectionSeen = inSection;
      continue;
    }
    if (!inSection) continue;
    const auto equals = line.find('=');
    const std::string_view name = Trim(line.substr(0, equals));
    if (!EqualsNoCase(name, wantedKey)) continue;
    // A bare key without '=' counts as present but empty: ReadProfileString then returns "" and
    // ReadProfileInt its default.
    if (equals == std::string_view::npos) return std::string{};
    std::string_view value = Trim(line.substr(equals + 1));
    // The size test keeps a lone quote from matching itself as both ends. Blanks inside the quotes
    // survive, as trimming came before.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return std::nullopt;
}

namespace {

// The whole file into `text`; false when it cannot be opened or read, or is a folder. A run
// reads its settings key by key, each from its file afresh, dozens of times: one descriptor and
// a buffer kept by the thread cost a fraction of a path lookup for the folder test, a stream
// and a string stream for every key.
bool ReadFileText(const std::string& path, std::string& text) {
  text.clear();
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  struct stat info {};
  bool readable = ::fstat(descriptor, &info) == 0 && !S_ISDIR(info.st_mode);
  if (readable) {
    // One byte more than the reported size: a file that grew meanwhile is read to its end too.
    const auto reported = info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
    // For a 10000-byte file the spare byte lets the next read report the end without doubling the
    // buffer first.
    text.resize(std::max<std::size_t>(reported + 1, 4096));
    std::size_t used = 0;
    for (;;) {
      if (used == text.size()) text.resize(text.size() * 2);
      const ssize_t n = ::read(descriptor, text.data() + used, text.size() - used);
      if (n > 0) {
        used += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        // Only a read of 0 bytes is the end of the file; an error discards what was read so far,
        // and the caller gets the default.
        readable = n == 0;
        break;
      }
    }
    text.resize(used);
  }
  ::close(descriptor);
  return readable;
}

std::optional<std::string> FindValue(std::string_view section, std::string_view key,
                                     const std::string& filePath) {
  thread_local std::string content;
  std::optional<std::string> value;
  if (ReadFileText(filePath, content)) value = FindProfileValue(content, section, key);
  // Clearing a string keeps its capacity, so after a file beyond 1 MiB the memory is given back
  // instead of staying with the thread.
  if (content.capacity() > (std::size_t{1} << 20)) std::string().swap(content);  // no huge keep
  return value;
}

}  // namespace

std::string ReadProfileString(std::string_view section, std::string_view key,
                              std::string_view defaultValue, const std::string& filePath) {
  auto value = FindValue(section, key, filePath);
  std::string result = value ? std::move(*value) : std::string(defaultValue);
  if (result.size() > kProfileValueLimit) result.resize(kProfileValueLimit);
  return result;
}

std::int32_t ParseProfileInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Unsigned arithmetic makes overflow wrap by definition. "-5" accumulates 5, and 0 - 5 gives
  // 4294967291, which converts to -5.
  std::uint32_t total = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    total = total * 10u + static_cast<std::uint32_t>(text[i] - '0');
  }
  if (negative) total = 0u - total;
  return static_cast<std::int32_t>(total);
}

std::int32_t ReadProfileInt(std::string_view section, std::string_view key,
                            std::int32_t defaultValue, const std::string& filePath) {
  const auto value = FindValue(section, key, filePath);
  if (!value || value->empty()) return defaultValue;
  // The view points into value, which outlives the parsing.
  std::string_view text = *value;
  if (text.size() > kProfileValueLimit) text = text.substr(0, kProfileValueLimit);
  return ParseProfileInt(text);
}

}  // namespace ulvane::platform
