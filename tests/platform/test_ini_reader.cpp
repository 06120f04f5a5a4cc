/*
 * Fixes how settings text is turned into strings, integers and doubles, and which main settings
 * file belongs to a mode. The tests write a file into a temporary folder and read it back by
 * section and key, passing defaults that differ from the expected value wherever the two could be
 * confused. The three kinds of value treat bad text differently: a present but empty key gives an
 * empty string yet the default integer, while letters give zero and not the default for both
 * integers and doubles.
 */
#include <gtest/gtest.h>

#include <string>

#include "interface/settings.h"
#include "platform/ini_reader.h"
#include "support/test_support.h"

namespace ulvane {
namespace {

using platform::ReadProfileInt;
using platform::ReadProfileString;

// folder_ must stay declared before path_, whose initializer calls it. Every Write goes to the
// same path, so a later one replaces the earlier content.
class IniReaderTest : public ::testing::Test {
 protected:
  void Write(const std::string& text) { test::WriteTextFile(path_, text); }
  test::TempFolder folder_;
  std::string path_ = folder_.File("settings.ini");
};

// The text mixes CRLF and LF line ends on purpose. Spaces around key and value are dropped, as are
// enclosing quotes, and a semicolon starts a comment only at the beginning of a line.
TEST_F(IniReaderTest, StringRules) {
  Write(
      "; a comment line\r\n"
      "[Alpha]\r\n"
      "  Key One =  spaced value  \r\n"
      "Quoted = \"in quotes\"\n"
      "Inline = 1 ; not a comment\n"
      "; Hidden = 5\n"
      "Dup = first\n"
      "Dup = second\n"
      "Empty =\n"
      "[beta]\n"
      "key = from beta\n"
      "[ALPHA]\n"
      "Late = only in the second section\n");
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"Alpha", "Key One", "spaced value"},
      {"alpha", "KEY ONE", "spaced value"},  // names match without regard to case
      {"Alpha", "Quoted", "in quotes"},
      {"Alpha", "Inline", "1 ; not a comment"},
      {"Alpha", "Hidden", "default"},  // commented out
      {"Alpha", "Dup", "first"},       // first occurrence wins
      {"Alpha", "Empty", ""},
      {"BETA", "key", "from beta"},
      {"Alpha", "Late", "default"},  // only the first section of a name is searched
      {"Gamma", "key", "default"},
      {"Alpha", "Missing", "default"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadProfileString(c.section, c.key, "default", path_), c.expected)
        << c.section << "/" << c.key;
  }
}

// The limit applies to the default as well as to a value found in the file: 261 characters passed
// in come back as 260.
TEST_F(IniReaderTest, ValueIsCutTo260Characters) {
  const std::string longValue(300, 'x');
  Write("[S]\nK=" + longValue + "\n");
  EXPECT_EQ(ReadProfileString("S", "K", "", path_), std::string(260, 'x'));
  EXPECT_EQ(ReadProfileString("S", "Missing", std::string(261, 'y'), path_), std::string(260, 'y'));
}

// Digits are read up to the first character that does not fit, so 12abc gives 12, 0x1F gives 0 and
// 3.9 gives 3. Too large values wrap modulo 2^32: 4294967297 is 2^32 + 1 and gives 1, and
// 2147483648 becomes the smallest int, spelled as a subtraction because its magnitude does not fit
// an int literal.
TEST_F(IniReaderTest, IntegerRules) {
  Write(
      "[N]\n"
      "plain=42\nnegative=-17\nplus=+8\nletters=abc\ntrailing=12abc\nhex=0x1F\n"
      "empty=\nwrap=4294967297\nbig=2147483648\nspaces=  7  \nfloat=3.9\n");
  struct Case {
    const char* key;
    int defaultValue;
    int expected;
  } cases[] = {
      {"plain", 0, 42},  {"negative", 0, -17}, {"plus", 0, 8},
      {"letters", 5, 0}, {"trailing", 0, 12},  {"hex", 0, 0},
      {"empty", 9, 9},   {"wrap", 0, 1},       {"big", 0, -2147483647 - 1},
      {"spaces", 0, 7},  {"float", 0, 3},      {"absent", -1, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReadProfileInt("N", c.key, c.defaultValue, path_), c.expected) << c.key;
}

TEST_F(IniReaderTest, MissingOrUnreadableFileGivesDefaults) {
  EXPECT_EQ(ReadProfileInt("S", "K", -3, folder_.File("absent.ini")), -3);
  // A folder in place of the file.
  EXPECT_EQ(ReadProfileInt("S", "K", 4, folder_.Path()), 4);
  EXPECT_EQ(ReadProfileString("S", "K", "d", folder_.Path()), "d");
}

// Each read takes the whole file as it is now: a key far past the first few kilobytes, bytes
// after a NUL, and nothing left over from a longer file read before.
TEST_F(IniReaderTest, EveryReadTakesTheWholeCurrentFile) {
  const std::string padding = "; " + std::string(200000, 'p') + "\n";
  // Two comment lines of about 200000 characters push the key some 400000 bytes into the file.
  Write(padding + "[S]\n" + padding + "K=far\n");
  EXPECT_EQ(ReadProfileString("S", "K", "d", path_), "far");
  // The explicit length of 26 is needed because construction from a plain literal would stop at
  // the embedded NUL. It must be adjusted whenever this text changes.
  Write(std::string("[T]\nA=1\n\0\n[S]\nK=after nul\n", 26));
  EXPECT_EQ(ReadProfileString("S", "K", "d", path_), "after nul");
  // The section remains but the key is gone, so a value left from the previous read would show up
  // here.
  Write("[S]\n");
  EXPECT_EQ(ReadProfileString("S", "K", "d", path_), "d");
  EXPECT_EQ(ReadProfileInt("S", "K", 6, path_), 6);
}

TEST(SettingsDoubleTest, ConversionRules) {
  test::TempFolder folder;
  CRegistryIO reader;
  reader.IniFilePath = folder.File("d.ini");
  test::WriteTextFile(reader.IniFilePath,
                      "[D]\nletters=abc\nnumberThenLetters=2.5xyz\nplain= 22.9 \nexp=1e2\n");
  EXPECT_EQ(reader.ReadDouble("D", "letters", 7.0), 0.0);  // not the default
  EXPECT_EQ(reader.ReadDouble("D", "numberThenLetters", 7.0), 2.5);
  EXPECT_EQ(reader.ReadDouble("D", "plain", 0.0), 22.9);
  EXPECT_EQ(reader.ReadDouble("D", "exp", 0.0), 100.0);
  // The default passes through six-decimal text.
  EXPECT_EQ(reader.ReadDouble("D", "absent", 22.0), 22.0);
  // Printed with six decimals, 0.0000004 becomes 0.000000 and reads back as zero; the next default
  // is rounded to 1.234568 the same way. Defaults finer than a millionth are therefore lost.
  EXPECT_EQ(reader.ReadDouble("D", "absent", 0.0000004), 0.0);
  EXPECT_EQ(reader.ReadDouble("D", "absent", 1.23456789), 1.234568);
  EXPECT_EQ(reader.ReadDouble("D", "absent", -2.5), -2.5);
}

// Only mode 0 selects the first file; the other modes tried, including a negative one, share the
// second.
TEST(SettingsFileTest, MainFileFollowsTheMode) {
  EXPECT_STREQ(MainSettingsFileName(0), "Ulvane.ini");
  EXPECT_STREQ(MainSettingsFileName(1), "Dovrik.ini");
  EXPECT_STREQ(MainSettingsFileName(3), "Dovrik.ini");
  EXPECT_STREQ(MainSettingsFileName(-1), "Dovrik.ini");
}

}  // namespace
}  // namespace ulvane
