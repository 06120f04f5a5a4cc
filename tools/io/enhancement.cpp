/*
 * Takes a grey image through adaptation, the library's enhancement and a proposed display window,
 * then writes the result and an optional preview. EnhanceFile runs that path for one job: it
 * checks the job, reads the input, applies the caller's declarations in place, enhances and
 * writes. Both EnhanceImage overloads meet in EnhanceAdapted and differ in whether the caller
 * gives up its samples. BatchOutputPath stands apart and only derives an output name from an input
 * name.
 */
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "preview.h"
#include "ulvane_io.h"
#include "version.h"

namespace ulvane::tool {

namespace {

namespace fs = std::filesystem;

std::string Lower(std::string text) {
  // The lambda takes unsigned char because tolower is undefined for negative values, which a plain
  // char may hold for non-ASCII bytes.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

// A bit depth of 0 and an empty photometric both mean "not declared" and leave the image's own
// values alone.
void Declare(GreyImage& image, const InputDeclaration& declaration) {
  if (declaration.bits != 0) {
    if (declaration.bits < 10 || declaration.bits > 16) {
      throw ToolError("bits " + std::to_string(declaration.bits) + ": expected 10 to 16",
                      kExitUsage);
    }
    image.bits = declaration.bits;
    image.bitsDeclared = true;
    // Samples are clamped, not rescaled, so that none exceeds the declared depth: 12 bits give a
    // top of 4095, and a sample of 5000 becomes 4095 while 3000 stays.
    const auto top = static_cast<std::uint16_t>((1u << image.bits) - 1u);
    for (auto& sample : image.samples) sample = std::min(sample, top);
  }
  if (declaration.photometric) {
    image.photometric = *declaration.photometric;
    image.photometricDeclared = true;
  }
}

GreyImage ImageFromSamples(int width, int height, std::vector<std::uint16_t> samples) {
  // The sign checks come first because a negative int would turn into a huge size_t; the casts
  // come before the product so that it is not computed in int, where 65536 x 65536 would overflow.
  if (width <= 0 || height <= 0 ||
      samples.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    throw ToolError("an image of " + std::to_string(width) + " x " + std::to_string(height) +
                        " cannot hold " + std::to_string(samples.size()) + " samples",
                    kExitUsage);
  }
  GreyImage image;
  image.width = width;
  image.height = height;
  image.samples = std::move(samples);
  // The depth is derived from the data here, not stated by the caller, so bitsDeclared is not set.
  image.bits = BitsToHold(image.Largest(), 10);
  return image;
}

namespace {

// `input` gives the size and the DICOM attributes; its samples are in `adapted`.
Enhancement EnhanceAdapted(const LibrarySession& library, const GreyImage& input,
                           AdaptedInput adapted, const EnhanceOptions& options) {
  Enhancement result;
  GreyImage& output = result.output;
  output.width = input.width;
  output.height = input.height;
  // The samples are moved out, so from here on only the report may be taken from `adapted`. The
  // size comes from `input`, which means adaptation has to keep the sample count at width x
  // height.
  output.samples = library.Enhance(std::move(adapted.samples), input.width, input.height,
                                   options.referenceValue, options.mode, options.sourceName);
  output.bits = BitsToHold(output.Largest(), 12);
  output.bitsDeclared = true;
  output.photometric = Photometric::kMonochrome2;
  output.photometricDeclared = true;
  output.dicom = input.dicom;
  // The window is proposed from the enhanced samples, so this has to follow the Enhance call.
  result.window = library.ProposeWindow(output.samples, output.width, output.height,
                                        options.fullScale, options.mode);
  result.report = std::move(adapted.report);
  return result;
}

}  // namespace

Enhancement EnhanceImage(const LibrarySession& library, const GreyImage& input,
                         const EnhanceOptions& options) {
  return EnhanceAdapted(library, input, AdaptForMode(input, options.mode, options.adapt), options);
}

Enhancement EnhanceImage(const LibrarySession& library, GreyImage&& input,
                         const EnhanceOptions& options) {
  // After this move only the size and DICOM attributes of `input` are read, so AdaptForMode may
  // take the samples but must leave those fields intact.
  AdaptedInput adapted = AdaptForMode(std::move(input), options.mode, options.adapt);
  return EnhanceAdapted(library, input, std::move(adapted), options);
}

WriteOptions DerivedOutput(const Enhancement& enhancement, int mode) {
  WriteOptions write;
  write.windowLevel = enhancement.window.level;
  write.windowWidth = enhancement.window.width;
  write.derived = true;
  // Mode 0 is named panoramic and any other value cephalometric, so mode 2 ends the text with
  // "cephalometric mode 2".
  write.derivation = std::string("Enhanced for display by ulvane ") + kToolVersion + ", " +
                     (mode == 0 ? "panoramic" : "cephalometric") + " mode " + std::to_string(mode);
  return write;
}

// Runs before the input is read, so that an unusable output name is refused before any enhancement
// is done.
void CheckFileJob(const FileJob& job) {
  // The preview counts too: a preview of "-" together with one output of "-" makes 2 and is
  // refused, since both would end up in the same stream.
  int toStandardOutput = IsStandardStream(job.preview) ? 1 : 0;
  for (const auto& output : job.outputs) {
    if (IsStandardStream(output)) {
      ++toStandardOutput;
      // "-" has no extension from which a format could be taken.
      if (!job.outputFormat) {
        throw ToolError("output '-' (standard output) needs --format", kExitUsage);
      }
    } else if (!FormatFromExtension(output) && !job.outputFormat) {
      throw ToolError("output '" + output +
                          "': unknown format (use .raw, .pgm, .png, .tif, "
                          ".tiff or .dcm)",
                      kExitUsage);
    }
  }
  if (toStandardOutput > 1) {
    throw ToolError("only one output can go to standard output ('-')", kExitUsage);
  }
  if (!job.preview.empty() && !IsStandardStream(job.preview) &&
      Lower(fs::path(job.preview).extension().string()) != ".png") {
    throw ToolError("preview '" + job.preview + "' must be a .png file", kExitUsage);
  }
}

FileResult EnhanceFile(const LibrarySession& library, const FileJob& job,
                       const EnhanceOptions& options) {
  CheckFileJob(job);
  if (job.refuseOwnInput) {
    for (const auto& output : job.outputs) {
      std::error_code same;
      // Compares the files themselves, not the spelling of their paths, so "scan.dcm" matches
      // "./scan.dcm" or a link to it. With the error_code overload an output that does not exist
      // yet yields false instead of an exception.
      if (fs::equivalent(job.input, output, same)) {
        throw ToolError("'" + job.input + "': the output would replace its own input");
      }
    }
  }
  GreyImage input = ReadImage(job.input, job.read);
  Declare(input, job.declaration);
  EnhanceOptions named = options;
  // A source name set by the caller wins; otherwise the input path stands in. The copy is needed
  // because `options` is const.
  if (named.sourceName.empty()) named.sourceName = job.input;
  // The input's samples go to the library unless the preview shows them beside the output.
  const bool previewsInput = !job.preview.empty() && job.previewWithInput;
  const Enhancement enhancement = previewsInput ? EnhanceImage(library, input, named)
                                                : EnhanceImage(library, std::move(input), named);
  WriteOptions write = DerivedOutput(enhancement, options.mode);
  write.format = job.outputFormat;
  for (const auto& output : job.outputs) WriteImage(output, enhancement.output, write);
  // The input is passed along only when the copying overload was used above; otherwise its samples
  // may already have been moved away.
  if (!job.preview.empty()) {
    WritePreview(job.preview, enhancement.output.samples, enhancement.output.width,
                 enhancement.output.height, enhancement.window.level, enhancement.window.width,
                 previewsInput ? &input : nullptr);
  }
  FileResult result;
  result.width = enhancement.output.width;
  result.height = enhancement.output.height;
  result.window = enhancement.window;
  result.report = enhancement.report;
  return result;
}

// Keeps only the stem of the input's name: "in/scan.png" with folder "out" gives "out/scan.png",
// or "out/scan.tif" when the format is "TIF". Inputs with the same stem in different folders
// therefore map to the same path.
std::string BatchOutputPath(const std::string& input, const std::string& outputFolder,
                            const std::string& format) {
  const fs::path path(input);
  std::string extension = path.extension().string();
  if (!format.empty()) extension = '.' + Lower(format);
  // The placeholder name "x" merely carries the extension into the format lookup; one that is not
  // recognised, or a missing one, becomes ".dcm".
  if (!FormatFromExtension(fs::path("x").replace_extension(extension).string())) {
    extension = ".dcm";
  }
  return (fs::path(outputFolder) / (path.stem().string() + extension)).string();
}

}  // namespace ulvane::tool
