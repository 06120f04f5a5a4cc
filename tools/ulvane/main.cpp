// ulvane: enhances 16-bit dental X-ray images from the command line through the library's C
// interface, reading and writing .raw, PGM, PNG, TIFF and DICOM.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>

#include "commands.h"
#include "grey_image.h"
#include "version.h"

namespace {

using ulvane::tool::CommonOptions;

// Shared by every subcommand, so one limit field serves them all. default_str changes only the
// help text; without the option, common.maxPixels keeps whatever its own initializer gave it, so
// the two must agree. PositiveNumber refuses 0, which means there is no "0 = unlimited" setting.
void AddMaxPixels(CLI::App* command, CommonOptions& common) {
  command
      ->add_option("--max-pixels", common.maxPixels,
                   "refuse an input that declares more samples (width x height) than this")
      ->default_str(std::to_string(ulvane::tool::kDefaultMaxPixels))
      ->check(CLI::PositiveNumber);
}

// Restricts the name but does not normalise it: check() validates a copy, so "PNG" passes thanks
// to ignore_case and is stored as "PNG". Code that reads the format has to compare without regard
// to case. A new format must be added to this list before the command line accepts it.
void AddOutputFormat(CLI::App* command, std::string& format, const char* description) {
  command->add_option("--format", format, description)
      ->check(CLI::IsMember({"raw", "pgm", "png", "tif", "tiff", "dcm"}, CLI::ignore_case));
}

// Registers the options that enhance, window and batch have in common. CLI11 keeps references to
// the fields of `common` and fills them during parse, so `common` must outlive the parser run.
void AddCommonOptions(CLI::App* command, CommonOptions& common, bool forEnhancement) {
  command
      ->add_option("--mode", common.mode,
                   "panoramic, cephalometric (mode 1, image type 10) or a mode number")
      ->default_str("panoramic");
  command->add_option("--config", common.config,
                      "settings folder (Ulvane.ini, Dovrik.ini, SelectImageType.ini); "
                      "default: the bundled settings of the mode");
  command->add_option("--log", common.log, "folder of the library's log (created if missing)");
  command->add_option("--size", common.size, "WIDTHxHEIGHT of headerless .raw input");
  AddMaxPixels(command, common);
  // The text 65535 is for the help only and has to follow the initializer of common.fullScale by
  // hand.
  command
      ->add_option("--full-scale", common.fullScale,
                   "full-scale value of the window proposal for images above 13 bits")
      ->default_str("65535");
  // Both ends of the range are included: 10 and 16 pass, while 9 or 17 ends as a usage error
  // before any image is opened.
  command
      ->add_option("--bits", common.bits,
                   "significant bits of the input (10..16), instead of what the file says or its "
                   "largest sample suggests")
      ->check(CLI::Range(10, 16));
  command
      ->add_option("--photometric", common.photometric,
                   "input orientation: auto, monochrome1 (high = dark) or monochrome2 "
                   "(high = bright); auto takes it from DICOM or TIFF, else monochrome2")
      ->check(CLI::IsMember({"auto", "monochrome1", "monochrome2"}, CLI::ignore_case));
  // The window command stops here. It only proposes a window, so giving it --dump, --reference,
  // --no-adapt or -q is an unknown option and therefore wrong usage.
  if (!forEnhancement) return;
  command->add_option("--dump", common.dump, "folder for the library's diagnostic dumps");
  command->add_option("--reference", common.referenceValue,
                      "reference value handed to the library (has no effect on the result)");
  command->add_flag("--no-adapt", common.noAdapt,
                    "pass the samples to the library as stored, without the input rule");
  command->add_flag("-q,--quiet", common.quiet, "do not report the input rule");
}

}  // namespace

// Declares all subcommands, parses once, then runs the one that was chosen. Work starts only after
// parsing has succeeded, so a wrong command line never leaves a half-written result.
int main(int argc, char** argv) {
  using namespace ulvane::tool;
  CLI::App app{"Enhances 16-bit dental X-ray images for display with the Ulvane library.",
               "ulvane"};
  app.set_version_flag("--version", std::string("ulvane ") + kToolVersion);
  // Exactly one subcommand per run. The dispatch below relies on this, and so does the sharing of
  // `common`.
  app.require_subcommand(1);
  app.footer(
      "Formats by extension: .raw (headerless little-endian, needs --size), .pgm, .png, .tif/.tiff "
      "(16-bit grey), .dcm (DICOM; also recognised by its signature). A file name of - is "
      "standard input (its format recognised from its first bytes) or standard output (with "
      "--format); reports then go to standard error.\n"
      "Exit status: 0 done, 1 an image could not be read, enhanced or written, 2 wrong usage.");

  // One object is bound to the options of all five subcommands. Fields that a subcommand does not
  // register, such as photometric for convert, stay at their initial values when it runs.
  CommonOptions common;
  EnhanceArguments enhance;
  auto* enhanceCommand = app.add_subcommand("enhance", "enhance one image");
  enhanceCommand->add_option("input", enhance.input, "image to enhance; - for standard input")
      ->required();
  enhanceCommand
      ->add_option("-o,--output", enhance.outputs,
                   "enhanced image to write; repeat to write several formats; - for standard "
                   "output (with --format)")
      ->required();
  AddOutputFormat(enhanceCommand, enhance.format,
                  "format of an output whose name does not say it (-): raw, pgm, png, tif, tiff "
                  "or dcm");
  enhanceCommand->add_option("--preview", enhance.preview,
                             "also write an 8-bit PNG: input and enhanced image side by side, "
                             "the enhanced one through the proposed window");
  enhanceCommand->add_flag("--preview-alone", enhance.previewAlone,
                           "the preview shows the enhanced image only");
  AddCommonOptions(enhanceCommand, common, true);

  std::string windowInput;
  auto* windowCommand =
      app.add_subcommand("window", "print the proposed display window of an image");
  windowCommand->add_option("input", windowInput, "image; - for standard input")->required();
  AddCommonOptions(windowCommand, common, false);

  BatchArguments batch;
  auto* batchCommand = app.add_subcommand("batch", "enhance every image of a folder");
  batchCommand->add_option("input-folder", batch.inputFolder, "folder of images")->required();
  batchCommand
      ->add_option("output-folder", batch.outputFolder,
                   "folder for the results (created if missing)")
      ->required();
  AddOutputFormat(batchCommand, batch.format,
                  "output format: raw, pgm, png, tif, tiff or dcm; default: as each input");
  batchCommand->add_option("--previews", batch.previewFolder,
                           "folder for side-by-side preview PNGs");
  AddCommonOptions(batchCommand, common, true);

  std::string convertInput, convertOutput, convertFormat;
  auto* convertCommand =
      app.add_subcommand("convert", "copy an image into another format, samples unchanged");
  convertCommand->add_option("input", convertInput, "image to read; - for standard input")
      ->required();
  convertCommand
      ->add_option("-o,--output", convertOutput,
                   "image to write; - for standard output (with --format)")
      ->required();
  AddOutputFormat(convertCommand, convertFormat,
                  "format of an output whose name does not say it (-): raw, pgm, png, tif, tiff "
                  "or dcm");
  // Convert registers just the options that concern reading, not the common set: without
  // enhancement, mode, settings folder and log have no use here.
  convertCommand->add_option("--size", common.size, "WIDTHxHEIGHT of headerless .raw input");
  AddMaxPixels(convertCommand, common);
  convertCommand
      ->add_option("--bits", common.bits,
                   "significant bits of the input (10..16) when the file does not say")
      ->check(CLI::Range(10, 16));

  StudioArguments studio;
  auto* studioCommand = app.add_subcommand(
      "studio", "tune the settings in the browser: a local page with the token it prints");
  // Not required, so the studio can be started without an image.
  studioCommand->add_option("images", studio.images, "images to open");
  studioCommand
      ->add_option("--mode", common.mode,
                   "panoramic, cephalometric (mode 1, image type 10) or a mode number")
      ->default_str("panoramic");
  studioCommand->add_option("--config", common.config,
                            "settings folder to start from; default: the bundled settings");
  // 0 is allowed because binding to port 0 asks the system for a free port.
  studioCommand->add_option("--port", studio.port, "port on 127.0.0.1; default: a free one")
      ->check(CLI::Range(0, 65535));
  studioCommand->add_option("--root", studio.root,
                            "folder under which settings may be read and saved; default: the "
                            "current folder");
  // The upper end, 4096 MiB, is 4294967296 bytes, one more than a 32-bit unsigned integer holds; a
  // conversion to bytes needs a 64-bit type.
  studioCommand
      ->add_option("--max-upload", studio.maxUploadMib,
                   "largest image file the page may upload, in MiB")
      ->default_str("256")
      ->check(CLI::Range(1, 4096));
  AddMaxPixels(studioCommand, common);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Help and version requests also arrive as ParseError. exit() prints the text and returns 0
    // for those; its various nonzero codes for real errors, such as a missing required option, are
    // all folded into kExitUsage.
    return app.exit(error) == 0 ? 0 : kExitUsage;
  }
  try {
    // The handlers' return values become the process exit status.
    if (enhanceCommand->parsed()) return RunEnhance(common, enhance);
    if (windowCommand->parsed()) return RunWindow(common, windowInput);
    if (batchCommand->parsed()) return RunBatch(common, batch);
    if (studioCommand->parsed()) return RunStudioServer(common, studio);
    if (convertCommand->parsed())
      return RunConvert(common, convertInput, convertOutput, convertFormat);
  } catch (const ToolError& error) {
    std::fprintf(stderr, "ulvane: error: %s\n", error.what());
    // A ToolError carries its own status, so the code that throws it decides between failure and
    // wrong usage.
    return error.Status();
  } catch (const std::exception& error) {
    // Everything else derived from std::exception, for example std::bad_alloc on a huge image, is
    // reported in the same form but always as a failure.
    std::fprintf(stderr, "ulvane: error: %s\n", error.what());
    return kExitFailure;
  }
  // Reached only when no branch above matched, as would happen with a subcommand that was
  // registered but not given a dispatch line.
  return kExitUsage;
}
