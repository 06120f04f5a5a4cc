// Text to double, independent of the host's locale (the decimal separator is always '.').
#pragma once

#include <string>

namespace ulvane::platform {

// The number at the start of the text as strtod reads it in the "C" locale: leading blanks
// skipped, optional sign, decimal or "0x" hexadecimal digits with an optional exponent, "inf",
// "infinity" and "nan"; conversion stops at the first character that cannot continue the
// number. A text that does not start with a number gives 0.0.
// Linux: strtod_l in the "C" locale. Windows: ParseLeadingDoubleLocaleFree.
double ParseLeadingDouble(const std::string& text);

// The same reading built on std::from_chars, on every platform (tested against strtod on Linux).
double ParseLeadingDoubleLocaleFree(const std::string& text);

}  // namespace ulvane::platform
