// ulvane_io: the per-file work of the `ulvane` tool, shared by the tool, the Python package and
// anything else that enhances image files the way the tool does.
//
// One image, step by step:
//
//   GreyImage image = ReadImage("in.dcm", {});          // or ReadImageBytes(bytes, format, ...)
//   Declare(image, {.bits = 12});                       // what the file does not say (optional)
//   const LibrarySession library(configFolder, logFolder, "");
//   const Enhancement result = EnhanceImage(library, image, {.mode = 0});
//   WriteImage("out.dcm", result.output, DerivedOutput(result, 0));
//
// or, for files, all of it at once with EnhanceFile(). Arrays that come from no file start from
// ImageFromSamples().
//
// Reading (image_formats.h): headerless little-endian 16-bit .raw (with a size), binary 16-bit
// PGM, 16-bit grey PNG and TIFF, and grey DICOM of 10 to 16 bits stored in any transfer syntax
// GDCM decodes. A DICOM file's structure is walked before GDCM sees it, and its pixels are
// decoded in a child process, so a damaged file is refused rather than crashing the caller.
//
// The input rule (input_rule.h): the samples are brought to the range and orientation the mode
// expects before they reach the library, and the step is reported as one line of text.
//
// Writing (image_formats.h): the same formats, by the path's extension, always through a
// temporary file beside the target that is renamed over it when complete. A DICOM output keeps
// its DICOM input's data set and is marked as derived from it.
//
// Errors: every failure is a ToolError whose what() is one line for the user ("'in.png': PNG:
// file is truncated") and whose Status() is the tool's exit status: kExitFailure (1) for an
// image that cannot be read, enhanced or written, kExitUsage (2) for a request that cannot be
// carried out as given.
//
// Threads: reading and writing share no state between calls. The library runs one image at a
// time per process; LibrarySession serialises its calls (library_session.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "grey_image.h"
#include "image_formats.h"
#include "input_rule.h"
#include "library_session.h"

namespace ulvane::tool {

// What the caller knows about an image that its file does not say (the tool's --bits and
// --photometric). A declaration overrides the file.
struct InputDeclaration {
  int bits = 0;                            // 10..16; 0: as the file says or the samples suggest
  std::optional<Photometric> photometric;  // empty: as the file says, else MONOCHROME2
};

// Applies a declaration; samples above the declared depth are limited to its largest value.
// Throws ToolError (usage) for bits outside 10..16.
void Declare(GreyImage& image, const InputDeclaration& declaration);

// An image that comes from no file (a caller's array), taken as a headerless .raw file is: the
// depth from its largest sample (10 to 16 bits), the orientation assumed MONOCHROME2. Throws
// ToolError (usage) when the sizes do not match the samples.
GreyImage ImageFromSamples(int width, int height, std::vector<std::uint16_t> samples);

struct EnhanceOptions {
  int mode = 0;            // 0 panoramic, 1 cephalometric (image type 10), any other number
  bool adapt = true;       // false: the samples go to the library as stored
  int referenceValue = 0;  // handed to the library; it does not change the result
  int fullScale = 65535;   // full scale of the window proposal for images above 13 bits
  std::string sourceName;  // the file name written into the library's log
};

struct Enhancement {
  // MONOCHROME2, as many significant bits as its largest sample needs (at least 12), with the
  // input's DICOM attributes to carry over.
  GreyImage output;
  DisplayWindow window;  // the library's proposal for the output
  std::string report;    // the input rule applied, e.g. "10-bit MONOCHROME2 -> ...: inverted"
};

// Applies the input rule, enhances through the library and proposes a display window.
Enhancement EnhanceImage(const LibrarySession& library, const GreyImage& input,
                         const EnhanceOptions& options);

// The same on the input's own samples, which the input rule and the library then work on and
// the output takes over: no copy of the image is made (the input is left without samples).
Enhancement EnhanceImage(const LibrarySession& library, GreyImage&& input,
                         const EnhanceOptions& options);

// How an enhancement's output is written: with the proposed window and, in DICOM, marked as
// derived by this tool in `mode`.
WriteOptions DerivedOutput(const Enhancement& enhancement, int mode);

// One file in, any number of files out (each in the format of its extension) and, optionally,
// an 8-bit preview PNG.
struct FileJob {
  std::string input;
  ReadOptions read;                         // the size of a headerless .raw input
  InputDeclaration declaration;             // what the file does not say
  std::vector<std::string> outputs;         // "-": standard output
  std::optional<ImageFormat> outputFormat;  // for outputs whose extension names none
  std::string preview;                      // empty: no preview
  bool previewWithInput = true;             // the preview shows the input to the left
  bool refuseOwnInput = false;  // an output that is the input file itself is refused (batch)
};

struct FileResult {
  int width = 0;
  int height = 0;
  DisplayWindow window;
  std::string report;  // the input rule applied
};

// Throws ToolError (usage) for an output whose extension names no format (and no outputFormat
// is given), a preview that is not a .png file, or more than one output to standard output.
void CheckFileJob(const FileJob& job);

// Checks the job, then reads, declares, enhances and writes. The library's log names the image
// by `job.input` unless `options.sourceName` is set. Outputs are written in order, each whole
// or not at all: a failure leaves those before it and nothing half-written.
FileResult EnhanceFile(const LibrarySession& library, const FileJob& job,
                       const EnhanceOptions& options);

// The output of `input` in a batch into `outputFolder`: its stem with the extension of
// `format` ("png", "dcm", ...; any case); with an empty format the input's own extension, or
// ".dcm" when that names no format (a DICOM file without one).
std::string BatchOutputPath(const std::string& input, const std::string& outputFolder,
                            const std::string& format);

}  // namespace ulvane::tool
