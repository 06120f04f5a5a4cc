// Writes the 4624 x 2550 panoramic phantom of the tests and benchmarks as input files for
// measurements made outside the benchmark binary:
//   phantom-pano16.raw  the 16-bit host buffer of the panoramic mode (headerless, little-endian)
//   phantom-ceph13.raw  its 13-bit exposure-bright form for the cephalometric mode, as the
//                       tool's input rule makes it for mode 1
//   phantom.dcm         uncompressed Explicit VR Little Endian DICOM, 16 bits stored,
//                       MONOCHROME2, which the tool hands to the library unchanged in mode 0
//   phantom.png         (with --png) the same samples as a 16-bit PNG
//
// usage: write_phantom FOLDER [--png]
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "support/phantom.h"
#include "ulvane_io.h"

namespace {

constexpr int kWidth = 4624;
constexpr int kHeight = 2550;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--png") != 0)) {
    std::fprintf(stderr, "usage: %s FOLDER [--png]\n", argv[0]);
    return 2;
  }
  namespace tool = ulvane::tool;
  const std::filesystem::path folder(argv[1]);
  try {
    std::filesystem::create_directories(folder);
    tool::GreyImage image = tool::ImageFromSamples(
        kWidth, kHeight, ulvane::test::MakePanoramicPhantom(kWidth, kHeight, 16));
    // Declared, so that every reader takes all 16 bits whatever the largest sample is.
    tool::Declare(image, {.bits = 16, .photometric = tool::Photometric::kMonochrome2});

    tool::WriteImage((folder / "phantom-pano16.raw").string(), image, {});
    tool::WriteImage((folder / "phantom.dcm").string(), image, {});
    if (argc == 3) tool::WriteImage((folder / "phantom.png").string(), image, {});

    tool::GreyImage ceph = image;
    ceph.samples = tool::AdaptForMode(image, 1, true).samples;
    ceph.bits = 13;
    tool::WriteImage((folder / "phantom-ceph13.raw").string(), ceph, {});
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "write_phantom: %s\n", failure.what());
    return 1;
  }
  return 0;
}
