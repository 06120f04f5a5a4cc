// Private-profile (INI) reads. Every call reads the file afresh: settings are never cached.
// On Windows the system's GetPrivateProfileStringW and GetPrivateProfileIntW do the work
// (ini_reader_windows.cpp); on Linux our own reader (ini_reader_linux.cpp) follows the rules of
// that system reader which existing settings files were written for.
//
// Rules of the Linux reader:
//  - "[section]" headers and "key=value" lines; section and key names are matched without
//    regard to case and with blanks (spaces, tabs) around them ignored.
//  - The first section of a name is the only one searched, and in it the first key wins.
//  - Lines whose first non-blank character is ';' are comments. There are no inline
//    comments: "a = 1 ; note" has the value "1 ; note".
//  - Blanks around a value are stripped; a value enclosed in a matching pair of single or
//    double quotes loses them. Line ends may be LF or CR LF.
//  - A value is cut to its first 260 characters (bytes; names and values are plain bytes,
//    UTF-8 in practice, and file names are matched exactly as spelled).
//  - A missing or unreadable file (a folder, no permission), section or key gives the default.
//
// Integer rules (ReadProfileInt):
//  - A key that is present with an empty value gives the default.
//  - Otherwise: optional leading blanks, an optional '+' or '-', then decimal digits up to
//    the first character that is not one; no digits gives 0 ("abc" -> 0, "12abc" -> 12).
//  - Hexadecimal forms are not recognised: "0x1F" reads as 0.
//  - Digits are accumulated modulo 2^32 and the sign applied afterwards, so values beyond
//    32 bits wrap ("4294967297" -> 1, "2147483648" -> -2147483648), as the Windows reader does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ulvane::platform {

inline constexpr std::size_t kProfileValueLimit = 260;

std::string ReadProfileString(std::string_view section, std::string_view key,
                              std::string_view defaultValue, const std::string& filePath);

std::int32_t ReadProfileInt(std::string_view section, std::string_view key,
                            std::int32_t defaultValue, const std::string& filePath);

// The value of a key in the text of a settings file (trimmed and unquoted, not yet cut to 260
// characters), or nothing when the section or the key is missing (the Linux reader).
std::optional<std::string> FindProfileValue(std::string_view content, std::string_view section,
                                            std::string_view key);

// The Linux reader's integer conversion on its own (the rules above, for a value that is
// present).
std::int32_t ParseProfileInt(std::string_view text);

}  // namespace ulvane::platform
