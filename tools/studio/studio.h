// `ulvane studio`: a local web page for tuning the settings on real images. The tool serves the
// page and its scripts itself, on 127.0.0.1 only, and refuses every request without the random
// token it prints with its address. Each enhancement runs in a child process (LatestRun); the
// settings come from the key table (settings_catalogue.h) and are written back into the
// files with their comments kept (settings_text.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ulvane::studio {

struct StudioOptions {
  std::vector<std::string> images;  // named on the command line
  int mode = 0;
  std::string config;           // settings folder to start from; empty: the bundled set
  std::string panoramicConfig;  // the bundled sets
  std::string cephalometricConfig;
  std::string samplesFolder;    // the bundled sample radiographs; empty: none
  int port = 0;                 // 0: a free port
  std::string root;             // folders saved to or read from must lie under it
  std::uint64_t maxPixels = 0;  // the readers' limit, for files and uploads alike
  std::size_t maxUploadBytes = 256u << 20;
};

// Serves until the process is stopped. Prints the page's address with its token first.
int RunStudio(const StudioOptions& options);

// The path `relative` (relative to root, or absolute) resolved with every symbolic link and
// dot followed; throws ToolError (usage) when the result does not lie under root.
std::string ResolveUnderRoot(const std::string& root, const std::string& relative);

}  // namespace ulvane::studio
