// The studio's parts below its web server: the figures on a phantom with known answers,
// settings text written back with its comments, and the latest-request-wins child runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "figures.h"
#include "grey_image.h"
#include "latest_run.h"
#include "settings_text.h"

namespace {

namespace fs = std::filesystem;
using ulvane::studio::AnatomyMask;
using ulvane::studio::Measure;

// 64 x 48: a direct-exposure band (0) on the left 16 columns, a collimated band (4095) on the
// right 16, and between them two plateaus of 1000 and 3000 (16 columns each, on 8-pixel block
// edges) carrying a checkerboard of +-d, so every anatomy block has standard deviation d.
std::vector<std::uint16_t> Phantom(int d) {
  std::vector<std::uint16_t> image(64 * 48);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      int value = x < 16 ? 0 : x >= 48 ? 4095 : x < 32 ? 1000 : 3000;
      if (x >= 16 && x < 48) value += (x + y) % 2 == 0 ? d : -d;
      image[static_cast<std::size_t>(y) * 64 + x] = static_cast<std::uint16_t>(value);
    }
  }
  return image;
}

TEST(StudioFigures, PhantomWithKnownAnswers) {
  for (const int d : {0, 7, 40}) {
    const auto image = Phantom(d);
    const auto anatomy = AnatomyMask(image, 64, 48);
    int inside = 0;
    for (int x = 0; x < 64; ++x) inside += anatomy[x];
    EXPECT_EQ(inside, 32) << "only the plateaus are anatomy";
    const auto figures = Measure(image, 64, 48, 4095, anatomy);
    // Half the anatomy at 1000, half at 3000, each +-d: SD = sqrt(1000^2 + d^2).
    EXPECT_NEAR(figures.contrast, 100.0 * std::sqrt(1000.0 * 1000.0 + d * d) / 4095, 1e-9);
    EXPECT_NEAR(figures.noise, 100.0 * d / 4095, 1e-9);
    EXPECT_NEAR(figures.clipped, 50.0, 1e-9);  // the two outer bands: a quarter each
  }
}

TEST(StudioFigures, NoiseIsTheFlatQuarterOfTheBlocks) {
  // Two thirds of the 24 anatomy blocks carry structure (a steep ramp); the figure reports the
  // noise of the flat third.
  auto image = Phantom(5);
  for (int y = 16; y < 48; ++y) {
    for (int x = 16; x < 48; ++x)
      image[static_cast<std::size_t>(y) * 64 + x] = static_cast<std::uint16_t>(1500 + 40 * x);
  }
  const auto anatomy = AnatomyMask(Phantom(5), 64, 48);
  EXPECT_NEAR(Measure(image, 64, 48, 4095, anatomy).noise, 100.0 * 5 / 4095, 1e-9);
}

TEST(StudioFigures, EmptyAnatomyGivesZeros) {
  const std::vector<std::uint16_t> flat(16 * 16, 100);
  const auto anatomy = AnatomyMask(flat, 16, 16);
  const auto figures = Measure(flat, 16, 16, 4095, anatomy);
  EXPECT_EQ(figures.contrast, 0);
  EXPECT_EQ(figures.noise, 0);
  EXPECT_EQ(figures.clipped, 0);
}

TEST(StudioSettingsText, ValuesAsTheReaderSeesThem) {
  const auto values = ulvane::studio::ParseSettings(
      "; comment=1\n[Parameter]\n  Sigma Layer 2 = 3.5 \nsigma layer 2=9\nQuoted=\"x y\"\n"
      "[PARAMETER]\nLater=1\n[Other]\r\nKey=2\r\n");
  ASSERT_EQ(values.size(), 2u);
  const auto& parameters = values.at("Parameter");
  EXPECT_EQ(parameters.at("Sigma Layer 2"), "3.5");  // the first key of a name wins
  EXPECT_EQ(parameters.size(), 3u);                  // sections of one name are one section
  EXPECT_EQ(parameters.at("Quoted"), "x y");
  EXPECT_EQ(values.at("Other").at("Key"), "2");
}

TEST(StudioSettingsText, UpdateKeepsCommentsAndOrder) {
  const std::string text =
      "; head\n[PARAMETER]\n; why sigma\nSigma Layer 2=3.0\nLayer_1_OFFSET=10\n\n[TREND_IMAGE]\n"
      "; end\n";
  const std::string updated = ulvane::studio::UpdateSettings(
      text, {{"parameter", {{"SIGMA LAYER 2", "4.5"}, {"Layer_1_OFFSET", ""}, {"New Key", "7"}}},
             {"TREND_IMAGE", {{"Window Level", "-1"}}},
             {"DYNAMIC_RANGE", {{"Result Min", "3400"}, {"Result Max", ""}}}});
  EXPECT_EQ(updated,
            "; head\n[PARAMETER]\n; why sigma\nSigma Layer 2=4.5\nNew Key=7\n\n[TREND_IMAGE]\n"
            "; end\nWindow Level=-1\n\n[DYNAMIC_RANGE]\nResult Min=3400\n");
  EXPECT_EQ(ulvane::studio::UpdateSettings(updated, {}), updated);
}

TEST(StudioLatestRun, ReturnsTheChildsBytesAndItsErrors) {
  ulvane::studio::LatestRun runner;
  const auto bytes = runner.Run([] { return std::vector<char>{'a', 'b'}; });
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, (std::vector<char>{'a', 'b'}));
  EXPECT_THROW(
      {
        try {
          runner.Run([]() -> std::vector<char> { throw ulvane::tool::ToolError("bad image"); });
        } catch (const ulvane::tool::ToolError& error) {
          EXPECT_STREQ(error.what(), "bad image");
          throw;
        }
      },
      ulvane::tool::ToolError);
  EXPECT_THROW(runner.Run([]() -> std::vector<char> { ::_exit(4); }), ulvane::tool::ToolError);
}

TEST(StudioLatestRun, TheChildKeepsNoneOfTheServersFiles) {
  // A socket or file the server holds open must not live on in a child.
  // Above the descriptors the child's own listing opens.
  const int held = ::fcntl(STDERR_FILENO, F_DUPFD, 100);
  ASSERT_GE(held, 100);
  ulvane::studio::LatestRun runner;
  const auto open = runner.Run([] {
    std::vector<char> names;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      const std::string name = entry.path().filename().string();
      names.insert(names.end(), name.begin(), name.end());
      names.push_back(' ');
    }
    return names;
  });
  ::close(held);
  ASSERT_TRUE(open);
  const std::string names(open->begin(), open->end());
  EXPECT_EQ(names.find(" " + std::to_string(held) + " "), std::string::npos) << names;
}

TEST(StudioLatestRun, ANewerRequestEndsTheOlderChild) {
  ulvane::studio::LatestRun runner;
  const fs::path started =
      fs::temp_directory_path() / ("ulvane-latest-" + std::to_string(::getpid()));
  fs::remove(started);
  std::optional<std::vector<char>> older{std::vector<char>{}};
  std::thread first([&] {
    older = runner.Run([&] {
      std::ofstream(started) << "1";
      for (;;) ::pause();  // never answers: only its end can free the runner
      return std::vector<char>{};
    });
  });
  while (!fs::exists(started)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto newer = runner.Run([] { return std::vector<char>{'n'}; });
  first.join();
  fs::remove(started);
  EXPECT_FALSE(older) << "the overtaken request must get no result";
  ASSERT_TRUE(newer);
  EXPECT_EQ(*newer, std::vector<char>{'n'});
}

}  // namespace
