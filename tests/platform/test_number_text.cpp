#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "platform/number_text.h"

namespace ulvane {
namespace {

using platform::ParseLeadingDouble;
using platform::ParseLeadingDoubleLocaleFree;

// glibc's strtod in the "C" locale (the test runs in it), with "no number" read as 0.0.
double Reference(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  return end == text.c_str() ? 0.0 : value;
}

// Same bits, and any NaN equals any NaN.
void ExpectSameDouble(double expected, double actual, const std::string& text) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << '"' << text << '"';
    return;
  }
  EXPECT_EQ(std::bit_cast<std::uint64_t>(expected), std::bit_cast<std::uint64_t>(actual))
      << '"' << text << "\": " << expected << " vs " << actual;
}

// The Windows build reads settings doubles with the from_chars version: it must give the bits
// strtod gives on Linux, for settings-like text and for the awkward forms.
TEST(NumberTextTest, LocaleFreeReadingMatchesStrtod) {
  const char* cases[] = {
      "1.5",
      "  0.85 ",
      "\t-3",
      "+2.25",
      "1.5mm",
      "abc",
      "",
      " ",
      "-",
      "+",
      "--1",
      "+-1",
      "-+1",
      ".5",
      "-.5",
      "5.",
      ".",
      "-.",
      "1e3",
      "1e",
      "1e+",
      "1e-3x",
      "1E308",
      "1e309",
      "-1e309",
      "1e-320",
      "1e-400",
      "-1e-400",
      "4.9e-324",
      "2.4703282292062327e-324",
      "0.1",
      "0.2",
      "0.3",
      "123456789012345678901234567890",
      "0.000001",
      "1.0000000000000002",
      "9007199254740993",
      "2.2250738585072011e-308",
      "0x1p3",
      "0X1.8p1",
      "0x",
      "0xg",
      "0x.8",
      "-0x10",
      "0x1p",
      "inf",
      "-INF",
      "Infinity",
      "infinit",
      "nan",
      "NaN(123)",
      "-nan",
      "0",
      "-0",
      "00012",
      "1,5",
      "1 5",
      "\v\f\r\n7",
      "0.000000",
      "0.660000",
      "1200.000000",
  };
  for (const char* text : cases) {
    ExpectSameDouble(Reference(text), ParseLeadingDoubleLocaleFree(text), text);
    ExpectSameDouble(Reference(text), ParseLeadingDouble(text), text);
  }
}

TEST(NumberTextTest, RandomDecimalsMatchStrtod) {
  std::mt19937_64 random(7);
  std::uniform_int_distribution<int> digits(1, 20), exponent(-330, 330), coin(0, 3);
  for (int i = 0; i < 20000; ++i) {
    std::string text = coin(random) == 0 ? "-" : "";
    const int n = digits(random);
    const int point = std::uniform_int_distribution<int>(0, n)(random);
    for (int d = 0; d < n; ++d) {
      if (d == point) text += '.';
      text += static_cast<char>('0' + random() % 10);
    }
    if (coin(random) == 0) {
      text += 'e';
      text += std::to_string(exponent(random));
    }
    ExpectSameDouble(Reference(text), ParseLeadingDoubleLocaleFree(text), text);
  }
}

}  // namespace
}  // namespace ulvane
