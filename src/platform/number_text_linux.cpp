#include "platform/number_text.h"

#include <locale.h>

#include <cstdlib>

namespace ulvane::platform {

double ParseLeadingDouble(const std::string& text) {
  // The host's locale must not turn the decimal point into a comma.
  static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  char* end = nullptr;
  const double value = ::strtod_l(text.c_str(), &end, cLocale);
  return end == text.c_str() ? 0.0 : value;
}

}  // namespace ulvane::platform
