/*
 * Splits a settings text into lines that know their section and key, and builds both reading and
 * rewriting on that one split. ParseSettings keeps the first value found for a name, and
 * UpdateSettings copies lines through unless a wanted value changes them. Because both go through
 * Lines, they agree on what is a header, a comment or a key. Names are compared without regard to
 * case throughout.
 */
#include "settings_text.h"

#include <strings.h>

#include <sstream>
#include <vector>

namespace ulvane::studio {

namespace {

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

bool Same(const std::string& a, const std::string& b) {
  return ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The raw text is kept beside the parsed names so that an untouched line can be written back as it
// was read.
struct Line {
  std::string text;
  std::string section;  // the section the line is in
  std::string key;      // empty unless the line is "key=value"
  bool header = false;
};

std::vector<Line> Lines(const std::string& text) {
  std::vector<Line> lines;
  std::istringstream in(text);
  std::string raw, section;
  while (std::getline(in, raw)) {
    Line line{raw, section, {}, false};
    const std::string trimmed = Trim(raw);
    if (!trimmed.empty() && trimmed[0] == '[') {
      const auto close = trimmed.find(']');
      // A header without its ']' takes the rest of the line as its name, and text after a ']' is
      // ignored.
      section = Trim(trimmed.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      line.section = section;
      line.header = true;
    } else if (!trimmed.empty() && trimmed[0] != ';') {
      const auto equals = trimmed.find('=');
      if (equals != std::string::npos) line.key = Trim(trimmed.substr(0, equals));
    }
    lines.push_back(line);
  }
  return lines;
}

std::string Unquote(std::string value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

}  // namespace

SectionValues ParseSettings(const std::string& text) {
  SectionValues values;
  std::vector<std::string> sections;  // first spelling of each section
  for (const Line& line : Lines(text)) {
    if (line.key.empty()) continue;
    std::string section = line.section;
    // A section that comes back as "[main]" after "[Main]" is folded into the first spelling, so
    // its keys land in one map.
    for (const auto& known : sections)
      if (Same(known, section)) section = known;
    if (values.find(section) == values.end()) sections.push_back(section);
    auto& keys = values[section];
    bool seen = false;
    for (const auto& [key, value] : keys) seen = seen || Same(key, line.key);
    // The first key counts: after "Gain=1", a later "gain=2" in that section is skipped.
    if (seen) continue;
    const auto equals = line.text.find('=');
    keys[line.key] = Unquote(Trim(line.text.substr(equals + 1)));
  }
  return values;
}

// With x=2 and y=3 wanted in section A, the lines "[A]", "x=1", "", "[B]" become "[A]", "x=2",
// "y=3", "", "[B]". The done list records what has been written, so that the later passes for
// missing keys do not write it twice.
std::string UpdateSettings(const std::string& text, const SectionValues& values) {
  std::vector<Line> lines = Lines(text);
  std::vector<std::string> out;
  // Which (section, key) pairs are already written.
  std::vector<std::pair<std::string, std::string>> done;
  auto wanted = [&](const std::string& section, const std::string& key) -> const std::string* {
    for (const auto& [s, keys] : values) {
      if (!Same(s, section)) continue;
      for (const auto& [k, v] : keys)
        if (Same(k, key)) return &v;
    }
    return nullptr;
  };
  auto isDone = [&](const std::string& section, const std::string& key) {
    for (const auto& [s, k] : done)
      if (Same(s, section) && Same(k, key)) return true;
    return false;
  };
  auto appendMissing = [&](const std::string& section) {
    for (const auto& [s, keys] : values) {
      if (!Same(s, section)) continue;
      for (const auto& [k, v] : keys) {
        // An empty value asks for removal, so there is nothing to append for it.
        if (v.empty() || isDone(s, k)) continue;
        out.push_back(k + "=" + v);
        done.emplace_back(s, k);
      }
    }
  };
  std::vector<std::string> sectionsSeen;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (line.header) {
      if (i > 0) {
        // New keys of the section that ends here go before its trailing blank lines.
        std::vector<std::string> blanks;
        while (!out.empty() && Trim(out.back()).empty()) {
          blanks.push_back(out.back());
          out.pop_back();
        }
        appendMissing(lines[i - 1].section);
        out.insert(out.end(), blanks.rbegin(), blanks.rend());
      }
      sectionsSeen.push_back(line.section);
      out.push_back(line.text);
      continue;
    }
    if (!line.key.empty()) {
      const std::string* value = wanted(line.section, line.key);
      if (value != nullptr && !isDone(line.section, line.key)) {
        // Marked before the empty check, so a removed key counts as handled as well.
        done.emplace_back(line.section, line.key);
        if (value->empty()) continue;
        // The part up to and including '=' is kept, and with it the file's own spelling and
        // indentation of the key.
        out.push_back(line.text.substr(0, line.text.find('=') + 1) + *value);
        continue;
      }
    }
    out.push_back(line.text);
  }
  // The last section has no header after it to trigger the append, so it gets its new keys here.
  if (!lines.empty()) appendMissing(lines.back().section);
  for (const auto& [section, keys] : values) {
    bool any = false;
    for (const auto& [k, v] : keys) any = any || (!v.empty() && !isDone(section, k));
    // Sections met in the text have nothing left to write by now; what remains needs a header of
    // its own.
    if (!any) continue;
    if (!out.empty() && !Trim(out.back()).empty()) out.emplace_back();
    out.push_back("[" + section + "]");
    appendMissing(section);
  }
  std::string result;
  for (const auto& line : out) result += line + "\n";
  return result;
}

}  // namespace ulvane::studio
