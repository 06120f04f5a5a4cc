// The studio's table of settings keys against what the library really reads. The library's
// three settings reads (CRegistryIO::ReadInt, ReadDouble, ReadString) are wrapped at link time
// (-Wl,--wrap), so every read of a run is recorded with its file, section, key, kind and
// default, and nothing in the library changes. Runs cover the bundled sets, empty settings and
// sets that switch on every optional step, in every mode and image type; each read must be in
// the table with the same kind and default, and each table row must be read by some run.
#include <gtest/gtest.h>
#include <strings.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "interface/settings.h"
#include "settings_catalogue.h"
#include "ulvane/Ulvane.h"

namespace {

namespace fs = std::filesystem;

// All five fields take part in the order, so a key that is read with two different defaults, or as
// two kinds, stays as two entries and each is checked against the table.
struct Read {
  std::string file;  // file name without folder
  std::string section;
  std::string key;
  ulvane::studio::SettingKind kind;
  std::string defaultText;
  bool operator<(const Read& other) const {
    return std::tie(file, section, key, kind, defaultText) <
           std::tie(other.file, other.section, other.key, other.kind, other.defaultText);
  }
};

// The set grows over all runs of the test and is not cleared between them; reads that repeat
// exactly collapse into one entry.
std::set<Read>& Reads() {
  static std::set<Read> reads;
  return reads;
}
bool g_recording = false;
int g_depth = 0;  // ReadDouble goes through ReadString: only the outer read counts

// The wrappers raise g_depth before they call this, so an outer read arrives with depth 1 and is
// kept. A ReadString made inside ReadDouble arrives with depth 2 and is dropped; otherwise a
// decimal key would also be recorded as text and fail the kind check. Only the file name of the
// path is kept, so the temporary folder plays no part in matching.
void Record(const ulvane::CRegistryIO* reader, std::string_view section, std::string_view key,
            ulvane::studio::SettingKind kind, std::string defaultText) {
  if (!g_recording || g_depth > 1) return;
  Reads().insert({fs::path(reader->IniFilePath).filename().string(), std::string(section),
                  std::string(key), kind, std::move(defaultText)});
}

}  // namespace

// The wrapped reads; their names are the mangled names of the three member functions.
extern "C" {
// The linker binds each __real_ name to the library's own function. The object pointer stands as
// an explicit first parameter, which is how the ABI passes it to a member function. The mangled
// names spell out the parameter types, so a changed signature in CRegistryIO needs new names here,
// in the wrappers and in the link options.
std::int32_t __real__ZNK6ulvane11CRegistryIO7ReadIntESt17basic_string_viewIcSt11char_traitsIcEES4_i(
    const ulvane::CRegistryIO*, std::string_view, std::string_view, std::int32_t);
double __real__ZNK6ulvane11CRegistryIO10ReadDoubleESt17basic_string_viewIcSt11char_traitsIcEES4_d(
    const ulvane::CRegistryIO*, std::string_view, std::string_view, double);
std::string
__real__ZNK6ulvane11CRegistryIO10ReadStringB5cxx11ESt17basic_string_viewIcSt11char_traitsIcEES4_S4_(
    const ulvane::CRegistryIO*, std::string_view, std::string_view, std::string_view);

std::int32_t __wrap__ZNK6ulvane11CRegistryIO7ReadIntESt17basic_string_viewIcSt11char_traitsIcEES4_i(
    const ulvane::CRegistryIO* self, std::string_view section, std::string_view key,
    std::int32_t defaultValue) {
  ++g_depth;
  Record(self, section, key, ulvane::studio::SettingKind::kInteger, std::to_string(defaultValue));
  const auto value =
      __real__ZNK6ulvane11CRegistryIO7ReadIntESt17basic_string_viewIcSt11char_traitsIcEES4_i(
          self, section, key, defaultValue);
  // Lowered only once the real read has returned, so that any read made inside it still counts as
  // nested.
  --g_depth;
  return value;
}

double __wrap__ZNK6ulvane11CRegistryIO10ReadDoubleESt17basic_string_viewIcSt11char_traitsIcEES4_d(
    const ulvane::CRegistryIO* self, std::string_view section, std::string_view key,
    double defaultValue) {
  ++g_depth;
  char text[64];
  // The default is recorded with six decimals, so 0.66 becomes "0.660000"; IsDefaultText later
  // compares this text with the table row.
  std::snprintf(text, sizeof text, "%f", defaultValue);
  Record(self, section, key, ulvane::studio::SettingKind::kDecimal, text);
  const double value =
      __real__ZNK6ulvane11CRegistryIO10ReadDoubleESt17basic_string_viewIcSt11char_traitsIcEES4_d(
          self, section, key, defaultValue);
  --g_depth;
  return value;
}

std::string
__wrap__ZNK6ulvane11CRegistryIO10ReadStringB5cxx11ESt17basic_string_viewIcSt11char_traitsIcEES4_S4_(
    const ulvane::CRegistryIO* self, std::string_view section, std::string_view key,
    std::string_view defaultValue) {
  ++g_depth;
  Record(self, section, key, ulvane::studio::SettingKind::kText, std::string(defaultValue));
  auto value =
      __real__ZNK6ulvane11CRegistryIO10ReadStringB5cxx11ESt17basic_string_viewIcSt11char_traitsIcEES4_S4_(
          self, section, key, defaultValue);
  --g_depth;
  return value;
}
}

namespace {

using ulvane::studio::Catalogue;
using ulvane::studio::SettingKey;
using ulvane::studio::SettingKind;

// A phantom with something for every step: a ramp, a disc, a flat border and noise.
std::vector<unsigned short> Phantom(int width, int height) {
  std::vector<unsigned short> image(static_cast<std::size_t>(width) * height);
  unsigned state = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Unsigned arithmetic wraps, so the fixed seed gives the same noise in every run. The noise
      // is taken from the upper bits, as the low bits of such a generator repeat after short
      // periods.
      state = state * 1103515245u + 12345u;
      const int dx = x - width / 2, dy = y - height / 2;
      const int disc = dx * dx + dy * dy < width * height / 8 ? 20000 : 0;
      const bool border = x < 6 || y < 6;
      // The sum stays below 8000 + 20000 + 20000 + 2000 = 50000, so it fits 16 bits without
      // wrapping.
      image[static_cast<std::size_t>(y) * width + x] = static_cast<unsigned short>(
          border ? 0 : 8000 + x * 20000 / width + disc + static_cast<int>((state >> 16) % 2000));
    }
  }
  return image;
}

class SettingsReads : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folders.
    root_ = fs::temp_directory_path() / ("ulvane-reads-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "config");
    fs::create_directories(root_ / "log");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs every mode on the phantom with the given files (name -> text) and records the reads.
  void RunWith(const std::map<std::string, std::string>& files) {
    // Files of the previous run must go first, or their values would still be read; with an empty
    // map the library finds no settings file at all.
    for (const auto& entry : fs::directory_iterator(root_ / "config")) fs::remove(entry.path());
    // The temporary stream closes at the end of the statement, so each file is complete before the
    // library opens it.
    for (const auto& [name, text] : files) std::ofstream(root_ / "config" / name) << text;
    const int width = 96, height = 80;
    // Switched on before the paths are set, so reads made by SetIniNLogPath itself are recorded
    // too.
    g_recording = true;
    SetIniNLogPath((root_ / "config").c_str(), (root_ / "log").c_str());
    for (const int mode : {0, 1, 2, 3}) {
      // A fresh phantom for each mode, so no mode depends on what an earlier call did to the
      // pixels.
      std::vector<unsigned short> image = Phantom(width, height);
      unsigned short* out = ImageEnhancement(image.data(), width, height, 0, mode);
      ASSERT_NE(out, nullptr);
      int level = 0, windowWidth = 0;
      // Called for the settings it reads; the level and width it returns are not checked.
      AutoWindowing(out, width, height, &level, &windowWidth, 65535, mode);
      std::free(out);
    }
    g_recording = false;
  }

  fs::path root_;
};

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::map<std::string, std::string> Bundled(const std::string& set) {
  std::map<std::string, std::string> files;
  for (const char* name : {"Ulvane.ini", "Dovrik.ini", "SelectImageType.ini"})
    files[name] = ReadFile(fs::path(ULVANE_SOURCE_CONFIG_DIR) / set / name);
  return files;
}

// Settings that switch on each optional step of the main file, for one image type.
std::map<std::string, std::string> Switched(int imageType, int variant) {
  // The switches follow variant modulo 2, 3 and 4, so the pattern repeats after 12 variants.
  // Variant 7, for example, sets the modulo-2 switches to 1, the trend curve to 1 + 7 % 3 = 2, the
  // division to 1, the smoothing layers to 7 / 2 % 2 = 1 and the morphology method to
  // kTrendMethods[3] = 8. The widening minimum alternates between 50 and -1, because -1 selects
  // the ratio rule in place of a fixed width.
  std::string main =
      "[PARAMETER]\n"
      "Using Six Layer=" +
      std::to_string(variant % 2) +
      "\n"
      "Do divide by dilation images on each layer=" +
      std::to_string(variant % 2) +
      "\n"
      "Compensation Trend Enhance Curve=" +
      std::to_string(1 + variant % 3) +
      "\n"
      "Divide Enhanced Detail by Enhanced Trend=" +
      std::to_string(variant % 3) + "\n" +
      "Normalize compensation Enhance Curve with offset=" + std::to_string(variant % 2) + "\n" +
      "Threading=" + std::to_string(variant % 2) + "\n" +
      "Gaussian Smoothing Layer 1=" + std::to_string(variant / 2 % 2) +
      "\nGaussian Smoothing Layer 2=" + std::to_string(variant / 2 % 2) +
      "\nGaussian Smoothing Layer 5=" + std::to_string(variant / 2 % 2) +
      "\n[TREND_IMAGE]\n"
      "Do Apply Linear Windowing to Trend=1\n"
      "Do Apply Sigmoid Windowing to Trend=1\n"
      "Do Apply Widen out the BG=2\n"
      "Adjust Enhanced Trend=" +
      std::to_string(variant % 2) +
      "\n"
      "Smoothing Trend Image=1\n"
      "Widen out the BG Range Width minimum=" +
      std::string(variant % 2 != 0 ? "-1" : "50") +
      "\n"
      "[PREPROCESSING]\nProc Log Scaled=" +
      std::to_string(variant % 2) + "\n";
  std::string selector = "[SELECT IMAGE]\nSelect Image Type=" + std::to_string(imageType) + "\n";
  static constexpr int kTrendMethods[] = {1, 2, 7, 8};
  // Sections are written for types 1 to 4 whichever type is selected; the test also selects 7, 10
  // and 20, which get no section here.
  for (const int type : {1, 2, 3, 4}) {
    selector += "[IMAGE TYPE" + std::to_string(type) +
                "]\nUSE MORPHOLOGY=" + std::to_string(kTrendMethods[variant % 4]) +
                "\nGaussian Smoothing Layer 6=" + std::to_string(1 + variant % 2) + "\n";
  }
  // Both main files get the same text, so the switches hold whichever of the two is read.
  return {{"Ulvane.ini", main}, {"Dovrik.ini", main}, {"SelectImageType.ini", selector}};
}

// Names match without regard to case, as the library's reader matches them.
bool Matches(const SettingKey& row, const Read& read) {
  const bool mainFile = read.file == "Ulvane.ini" || read.file == "Dovrik.ini";
  // Both main file names belong to kMain rows; a read from any other file can match only rows that
  // are not kMain.
  if ((row.file == ulvane::studio::SettingsFile::kMain) != mainFile) return false;
  return ::strcasecmp(row.section, read.section.c_str()) == 0 &&
         ::strcasecmp(row.key, read.key.c_str()) == 0;
}

std::string Describe(const Read& read) {
  return read.file + " [" + read.section + "] " + read.key + " default " + read.defaultText;
}

// Gathers the reads of 3 + 7 x 12 = 87 runs, each in four modes, and only then compares them with
// the table in both directions.
TEST_F(SettingsReads, EveryReadIsCataloguedAndEveryRowIsRead) {
  RunWith({});
  RunWith(Bundled("panoramic"));
  RunWith(Bundled("cephalometric"));
  for (const int type : {1, 2, 3, 4, 10, 20, 7}) {
    for (int variant = 0; variant < 12; ++variant) RunWith(Switched(type, variant));
  }
  // Any value of the variable, even an empty one, prints the recorded reads as tab-separated
  // fields, with the kind as its enum number.
  if (std::getenv("ULVANE_PRINT_READS") != nullptr) {
    for (const auto& read : Reads())
      std::printf("%s\t%s\t%s\t%d\t%s\n", read.file.c_str(), read.section.c_str(), read.key.c_str(),
                  static_cast<int>(read.kind), read.defaultText.c_str());
  }
  const auto& rows = Catalogue();
  std::vector<bool> used(rows.size(), false);
  for (const auto& read : Reads()) {
    bool found = false;
    // The loop does not stop at the first match, so if several rows name the same key, each is
    // marked as used and checked.
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!Matches(rows[i], read)) continue;
      found = true;
      used[i] = true;
      EXPECT_EQ(rows[i].kind, read.kind) << Describe(read);
      // A row with a computed default has no fixed text to compare, so only its kind is checked.
      if (rows[i].computedDefault == nullptr) {
        EXPECT_TRUE(ulvane::studio::IsDefaultText(rows[i], read.defaultText)) << Describe(read);
      }
    }
    EXPECT_TRUE(found) << "read but not catalogued: " << Describe(read);
  }
  // A new row for a key that is read only when some option is on fails here until Switched or a
  // bundled set turns that option on.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_TRUE(used[i]) << "catalogued but never read: [" << rows[i].section << "] "
                         << rows[i].key;
  }
}

}  // namespace
