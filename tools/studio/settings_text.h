// Settings files as text: read their values, and write changed values back into a file so that
// its comments and the order of its lines stay as they were.
#pragma once

#include <map>
#include <string>

namespace ulvane::studio {

// section -> key -> value, with the names as spelled in the file.
using SectionValues = std::map<std::string, std::map<std::string, std::string>>;

// The values of a settings text, as the library's reader sees them: names compared without
// regard to case, the first section of a name and the first key in it counting, blanks around
// values stripped, ';' lines comments.
SectionValues ParseSettings(const std::string& text);

// `text` with each value of `values` set: a key already there keeps its line, with the new
// value after its '='; an empty value removes the key's line; a new key goes at the end of its
// section, a new section at the end of the text.
std::string UpdateSettings(const std::string& text, const SectionValues& values);

}  // namespace ulvane::studio
