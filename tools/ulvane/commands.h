// The subcommands of `ulvane`, given their parsed options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image_formats.h"

namespace ulvane::tool {

// Options shared by enhance, window and batch.
struct CommonOptions {
  std::string mode = "panoramic";  // panoramic | cephalometric | an integer mode
  std::string config;              // settings folder; empty: the bundled one of the mode
  std::string log;                 // log folder; empty: a per-user folder under the temp folder
  std::string dump;                // diagnostic dump folder; empty: the library's default
  std::string size;                // WIDTHxHEIGHT for headerless .raw input
  std::uint64_t maxPixels = kDefaultMaxPixels;  // the most samples an input may declare
  int referenceValue = 0;
  int fullScale = 65535;
  int bits = 0;                      // 0: as the file says, else the significant bits to assume
  std::string photometric = "auto";  // auto | monochrome1 | monochrome2
  bool noAdapt = false;
  bool quiet = false;
};

struct EnhanceArguments {
  std::string input;                 // "-": standard input
  std::vector<std::string> outputs;  // one run, written in each format asked for; "-": stdout
  std::string format;                // format of outputs whose name does not say it
  std::string preview;
  bool previewAlone = false;  // preview without the input beside it
};

struct BatchArguments {
  std::string inputFolder;
  std::string outputFolder;
  std::string format;         // output extension; empty: as each input
  std::string previewFolder;  // empty: no previews
};

struct StudioArguments {
  std::vector<std::string> images;
  int port = 0;      // 0: a free port
  std::string root;  // empty: the current folder
  std::uint64_t maxUploadMib = 256;
};

int RunEnhance(const CommonOptions& common, const EnhanceArguments& options);
int RunWindow(const CommonOptions& common, const std::string& input);
int RunBatch(const CommonOptions& common, const BatchArguments& options);
// Serves the settings studio until the process is stopped.
int RunStudioServer(const CommonOptions& common, const StudioArguments& arguments);
int RunConvert(const CommonOptions& common, const std::string& input, const std::string& output,
               const std::string& format);

}  // namespace ulvane::tool
