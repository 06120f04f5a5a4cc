// The C runtime's strtod on Windows depends on the locale the host may have set and, in older
// runtimes, is not correctly rounded; std::from_chars is both locale-free and correctly rounded,
// so it gives the same doubles as glibc's strtod. The strtod prefix rules around it (blanks,
// sign, "0x") are applied here.
#include "platform/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace ulvane::platform {
namespace {

bool IsCBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// An unsigned number at [first, last); false when there is none.
bool ParseUnsigned(const char* first, const char* last, double* value) {
  std::chars_format format = std::chars_format::general;
  const char* digits = first;
  if (last - first >= 3 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X') &&
      (IsHexDigit(first[2]) || (first[2] == '.' && last - first >= 4 && IsHexDigit(first[3])))) {
    format = std::chars_format::hex;
    digits = first + 2;
  }
  if (digits == last || *digits == '-' || *digits == '+') return false;
  const auto result = std::from_chars(digits, last, *value, format);
  if (result.ec == std::errc::result_out_of_range) {
    // Beyond the range of double: strtod gives infinity for too large and zero (or the
    // nearest subnormal) for too small a magnitude.
    long double wide = 0;
    std::from_chars(digits, last, wide, format);
    *value = std::fabs(wide) > static_cast<long double>(std::numeric_limits<double>::max())
                 ? std::numeric_limits<double>::infinity()
                 : static_cast<double>(wide);
    return true;
  }
  return result.ec == std::errc{};
}

}  // namespace

double ParseLeadingDoubleLocaleFree(const std::string& text) {
  const char* p = text.c_str();
  const char* last = p + text.size();
  while (p < last && IsCBlank(*p)) ++p;
  bool negative = false;
  if (p < last && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  double value = 0.0;
  if (!ParseUnsigned(p, last, &value)) return 0.0;
  return negative ? -value : value;
}

}  // namespace ulvane::platform
