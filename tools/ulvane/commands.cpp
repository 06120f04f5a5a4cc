/*
 * Carries out the subcommands: the helpers turn the parsed options into reading options, folders
 * and jobs, and the Run functions pass these to the image I/O code and the library. Enhance,
 * window and batch first settle the mode, because the bundled settings folder depends on it, then
 * open a LibrarySession on the settings and log folders and process images through it. Convert
 * reads and writes without a session, and the studio command only fills StudioOptions and hands
 * over to RunStudio. Bad arguments leave as a ToolError with kExitUsage; only RunBatch catches
 * ToolError, around the work on a single file, so that one failure does not end the run.
 */
#include "commands.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "studio.h"
#include "ulvane_io.h"

namespace ulvane::tool {

namespace {

namespace fs = std::filesystem;

// The two names match in either case and give 0 and 1; other text must be a whole integer, whose
// range is not checked here.
int ParseMode(const std::string& text) {
  if (::strcasecmp(text.c_str(), "panoramic") == 0) return 0;
  if (::strcasecmp(text.c_str(), "cephalometric") == 0) return 1;
  try {
    std::size_t used = 0;
    const int number = std::stoi(text, &used);
    // std::stoi stops at the first character that is not a digit, so the length test is what
    // rejects "1x" (one character used of two). Such text, and the exceptions for no number or one
    // too large for int, end at the throw below.
    if (used == text.size()) return number;
  } catch (const std::exception&) {
  }
  throw ToolError("--mode '" + text + "': expected panoramic, cephalometric or a number",
                  kExitUsage);
}

// Throws on a malformed --size, so calling it also validates the option. With no --size the width
// and height keep their defaults.
ReadOptions Reading(const CommonOptions& common) {
  ReadOptions options;
  options.maxPixels = common.maxPixels;
  const std::string& text = common.size;
  if (text.empty()) return options;
  int width = 0, height = 0;
  char separator = 0, rest = 0;
  // The fourth conversion is there to catch trailing text: "2048x1024" fills three fields and
  // passes, "2048x1024px" fills four and is refused, as is "2048" with one.
  if (std::sscanf(text.c_str(), "%d%c%d%c", &width, &separator, &height, &rest) != 3 ||
      (separator != 'x' && separator != 'X') || width <= 0 || height <= 0) {
    throw ToolError("--size '" + text + "': expected WIDTHxHEIGHT, for example 2048x1024",
                    kExitUsage);
  }
  options.width = width;
  options.height = height;
  return options;
}

// The bundled settings: installed beside the tool (../share/ulvane/config), else the source
// tree the tool was built from.
std::string BundledConfigFolder(int mode) {
  // Modes other than 0 share the cephalometric set, so a numeric mode such as 7 gets it too.
  const std::string sub = mode == 0 ? "panoramic" : "cephalometric";
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  std::vector<fs::path> candidates;
  // Two parents up from the executable: /opt/bin/ulvane leads to
  // /opt/share/ulvane/config/panoramic. If the link cannot be read, only the source tree is tried.
  if (!error)
    candidates.push_back(exe.parent_path().parent_path() / "share" / "ulvane" / "config" / sub);
  candidates.push_back(fs::path(ULVANE_SOURCE_CONFIG_DIR) / sub);
  for (const auto& candidate : candidates) {
    if (fs::is_directory(candidate, error)) return candidate.string();
  }
  // Empty means neither folder exists. ResolveConfig answers that with a warning, RunStudioServer
  // with an error.
  return {};
}

// A folder named by the user must exist, but may lack the settings files: that only draws a
// warning. Without one, the bundled folder of the mode is used.
std::string ResolveConfig(const CommonOptions& common, int mode) {
  if (!common.config.empty()) {
    std::error_code error;
    if (!fs::is_directory(common.config, error)) {
      throw ToolError("config folder '" + common.config + "' does not exist", kExitUsage);
    }
    const bool any = fs::exists(fs::path(common.config) / "Ulvane.ini", error) ||
                     fs::exists(fs::path(common.config) / "Dovrik.ini", error) ||
                     fs::exists(fs::path(common.config) / "SelectImageType.ini", error);
    if (!any && !common.quiet) {
      std::fprintf(stderr,
                   "ulvane: warning: config folder '%s' holds no Ulvane.ini, Dovrik.ini or "
                   "SelectImageType.ini; the built-in defaults apply\n",
                   common.config.c_str());
    }
    return common.config;
  }
  std::string bundled = BundledConfigFolder(mode);
  if (bundled.empty()) {
    std::fprintf(stderr,
                 "ulvane: warning: the bundled settings were not found; the built-in "
                 "defaults apply (give --config DIR)\n");
    // An empty folder would make the library look beside itself; a missing one means defaults.
    bundled = (fs::temp_directory_path() / "ulvane-no-settings").string();
  }
  return bundled;
}

std::string ResolveLog(const CommonOptions& common) {
  fs::path folder = common.log.empty()
                        ? fs::temp_directory_path() / ("ulvane-" + std::to_string(::getuid()))
                        : fs::path(common.log);
  std::error_code error;
  fs::create_directories(folder, error);
  // The result is judged by whether the folder is there now, not by what create_directories
  // returned, since that call also returns false for a folder that already existed.
  if (!fs::is_directory(folder, error)) {
    throw ToolError("log folder '" + folder.string() + "' cannot be created", kExitUsage);
  }
  return folder.string();
}

InputDeclaration Declaration(const CommonOptions& common) {
  InputDeclaration declaration;
  declaration.bits = common.bits;
  declaration.photometric = ParsePhotometric(common.photometric);  // empty for "auto"
  return declaration;
}

// Used by window and convert. Enhance and batch put the same reading options and declaration into
// a FileJob instead, so an option added to one path needs adding to the other.
GreyImage LoadInput(const std::string& path, const CommonOptions& common) {
  GreyImage image = ReadImage(path, Reading(common));
  Declare(image, Declaration(common));
  return image;
}

EnhanceOptions Enhancing(const CommonOptions& common, int mode) {
  return {.mode = mode,
          .adapt = !common.noAdapt,
          .referenceValue = common.referenceValue,
          .fullScale = common.fullScale,
          .sourceName = {}};  // the log names each image by its file
}

std::optional<ImageFormat> OutputFormat(const std::string& name) {
  // No name gives nullopt, which leaves the choice to the output's own name; an unknown name is an
  // error rather than a fallback.
  if (name.empty()) return std::nullopt;
  const auto format = FormatFromName(name);
  if (!format) throw ToolError("--format '" + name + "': unknown format", kExitUsage);
  return format;
}

// Where the summary lines go: standard error when standard output carries an image.
std::FILE* ReportStream(const std::vector<std::string>& outputs) {
  return std::any_of(outputs.begin(), outputs.end(), IsStandardStream) ? stderr : stdout;
}

// Reading can throw here, so a bad --size stops the job before EnhanceFile is reached.
FileJob Job(const CommonOptions& common, const std::string& input, std::vector<std::string> outputs,
            const std::string& preview) {
  FileJob job;
  job.input = input;
  job.read = Reading(common);
  job.declaration = Declaration(common);
  job.outputs = std::move(outputs);
  job.preview = preview;
  return job;
}

}  // namespace

int RunEnhance(const CommonOptions& common, const EnhanceArguments& arguments) {
  const int mode = ParseMode(common.mode);
  FileJob job = Job(common, arguments.input, arguments.outputs, arguments.preview);
  job.previewWithInput = !arguments.previewAlone;
  job.outputFormat = OutputFormat(arguments.format);
  // Runs before the session is opened, so a job refused here costs no library start and creates no
  // log folder.
  CheckFileJob(job);
  const LibrarySession library(ResolveConfig(common, mode), ResolveLog(common), common.dump);
  const FileResult result = EnhanceFile(library, job, Enhancing(common, mode));
  if (!common.quiet)
    std::fprintf(stderr, "ulvane: %s: %s\n", arguments.input.c_str(), result.report.c_str());
  std::vector<std::string> written = arguments.outputs;
  // The preview can go to standard output as well, and then the summary lines must move to
  // standard error just as for an image output, or they would mix with the image bytes.
  written.push_back(arguments.preview);
  std::FILE* report = ReportStream(written);
  for (const auto& output : arguments.outputs) {
    std::fprintf(report, "%s: %d x %d, window level %d width %d\n", output.c_str(), result.width,
                 result.height, result.window.level, result.window.width);
  }
  if (!arguments.preview.empty()) std::fprintf(report, "%s: preview\n", arguments.preview.c_str());
  return 0;
}

// Prints just the two result lines on standard output, leaving the image unchanged and writing no
// output image.
int RunWindow(const CommonOptions& common, const std::string& input) {
  const int mode = ParseMode(common.mode);
  const LibrarySession library(ResolveConfig(common, mode), ResolveLog(common), "");
  const GreyImage image = LoadInput(input, common);
  const DisplayWindow window =
      library.ProposeWindow(image.samples, image.width, image.height, common.fullScale, mode);
  std::printf("level %d\nwidth %d\n", window.level, window.width);
  return 0;
}

int RunConvert(const CommonOptions& common, const std::string& input, const std::string& output,
               const std::string& format) {
  WriteOptions write;
  write.format = OutputFormat(format);
  // Checked before the input is read, so an output whose format cannot be told fails without
  // decoding an image.
  if (!FormatFromExtension(output) && !write.format) {
    throw ToolError("output '" + output + "': unknown format (use .raw, .pgm, .png, .tif, .tiff " +
                        "or .dcm, or --format)",
                    kExitUsage);
  }
  const GreyImage image = LoadInput(input, common);
  WriteImage(output, image, write);
  std::fprintf(ReportStream({output}), "%s: %d x %d, %d-bit %s\n", output.c_str(), image.width,
               image.height, image.bits, PhotometricName(image.photometric));
  return 0;
}

int RunStudioServer(const CommonOptions& common, const StudioArguments& arguments) {
  studio::StudioOptions options;
  options.images = arguments.images;
  options.mode = ParseMode(common.mode);
  // ResolveConfig would fill in a bundled folder for an empty option; skipping it keeps the field
  // empty, which StudioOptions defines as starting from the bundled set.
  if (!common.config.empty()) options.config = ResolveConfig(common, options.mode);
  options.panoramicConfig = BundledConfigFolder(0);
  options.cephalometricConfig = BundledConfigFolder(1);
  // Both sets are required whatever the starting mode, even when --config names a folder.
  if (options.panoramicConfig.empty() || options.cephalometricConfig.empty())
    throw ToolError("the bundled settings were not found", kExitUsage);
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  // The installed samples win over those of the source tree. If neither folder exists the field
  // stays empty, meaning no samples, and the studio still starts.
  for (const fs::path& samples : {exe.parent_path().parent_path() / "share" / "ulvane" / "samples",
                                  fs::path(ULVANE_SOURCE_SAMPLES_DIR)}) {
    if (fs::is_directory(samples, error)) {
      options.samplesFolder = samples.string();
      break;
    }
  }
  options.port = arguments.port;
  options.root = arguments.root.empty() ? "." : arguments.root;
  options.maxPixels = common.maxPixels;
  // Mebibytes to bytes: the default 256 becomes 268435456.
  options.maxUploadBytes = static_cast<std::size_t>(arguments.maxUploadMib) << 20;
  for (const auto& image : arguments.images) {
    if (!fs::is_regular_file(image, error))
      throw ToolError("'" + image + "': no such file", kExitUsage);
  }
  return studio::RunStudio(options);
}

int RunBatch(const CommonOptions& common, const BatchArguments& arguments) {
  const int mode = ParseMode(common.mode);
  // Called only for its check, with the result dropped. Without it a bad --size would surface
  // inside the loop and be reported as a failure of one input after another.
  Reading(common);
  std::error_code error;
  if (!fs::is_directory(arguments.inputFolder, error)) {
    throw ToolError("input folder '" + arguments.inputFolder + "' does not exist", kExitUsage);
  }
  for (const auto& folder : {arguments.outputFolder, arguments.previewFolder}) {
    if (folder.empty()) continue;
    fs::create_directories(folder, error);
    if (!fs::is_directory(folder, error)) {
      throw ToolError("folder '" + folder + "' cannot be created", kExitUsage);
    }
  }
  std::vector<fs::path> inputs;
  int skipped = 0;
  for (const auto& entry : fs::directory_iterator(arguments.inputFolder, error)) {
    // Subfolders are not entered and do not count as skipped; that count is for regular files in
    // which DetectFormat finds no image format.
    if (!entry.is_regular_file(error)) continue;
    if (DetectFormat(entry.path().string())) {
      inputs.push_back(entry.path());
    } else {
      ++skipped;
    }
  }
  // Directory order is unspecified. Sorting makes runs repeatable and decides which of two inputs
  // with a common output name keeps it.
  std::sort(inputs.begin(), inputs.end());
  // One session serves the whole batch, so the settings and log folders are resolved once.
  const LibrarySession library(ResolveConfig(common, mode), ResolveLog(common), common.dump);
  const bool terminal = ::isatty(STDERR_FILENO) != 0;
  int done = 0, failed = 0;
  const int total = static_cast<int>(inputs.size());
  const EnhanceOptions enhancing = Enhancing(common, mode);
  // Inputs that differ only in their extension would share an output (with --format) or a
  // preview: the first in order keeps it, the others fail instead of replacing it.
  std::map<std::string, std::string> claimed;
  for (int index = 0; index < total; ++index) {
    const fs::path& input = inputs[static_cast<std::size_t>(index)];
    const std::string output =
        BatchOutputPath(input.string(), arguments.outputFolder, arguments.format);
    const std::string preview =
        arguments.previewFolder.empty()
            ? std::string()
            : (fs::path(arguments.previewFolder) / (input.stem().string() + ".png")).string();
    std::string shared;
    // Looks up both names but reports the first clash only. With --format dcm, a.png comes before
    // a.tif and takes the shared output name, so a.tif fails with a message naming a.png.
    for (const auto& [made, what] :
         {std::pair<std::string, std::string>{output, "output"}, {preview, "preview"}}) {
      const auto at = claimed.find(made);
      if (made.empty() || at == claimed.end() || !shared.empty()) continue;
      shared.append("'").append(input.string()).append("': its ").append(what);
      shared.append(" '").append(made).append("' is also the ").append(what);
      shared.append(" of '").append(at->second).append("'");
    }
    if (shared.empty()) {
      // Names are claimed before the image is processed, so an input that then fails still holds
      // them and a later one with the same name is refused.
      claimed.emplace(output, input.string());
      if (!preview.empty()) claimed.emplace(preview, input.string());
    } else {
      ++failed;
      if (terminal) std::fprintf(stderr, "\r\033[K");
      std::fprintf(stderr, "ulvane: error: %s\n", shared.c_str());
      continue;
    }
    if (terminal) {
      constexpr int kBar = 30;
      // The bar shows inputs already dealt with while the counter shows the current one: at index
      // 3 of 10, 3 * 30 / 10 gives 9 marks and 21 dots beside "4/10".
      const int filled = total == 0 ? kBar : index * kBar / total;
      // The carriage return redraws the line in place, and the name is padded or cut to 40
      // characters so that a short one covers what a longer one left behind.
      std::fprintf(stderr, "\r[%s%s] %d/%d %-40.40s", std::string(filled, '#').c_str(),
                   std::string(kBar - filled, '.').c_str(), index + 1, total,
                   input.filename().string().c_str());
      std::fflush(stderr);
    }
    try {
      FileJob job = Job(common, input.string(), {output}, preview);
      // Without --format an output keeps its input's extension, so when both folders are the same
      // the output path can be the input itself.
      job.refuseOwnInput = true;
      const FileResult result = EnhanceFile(library, job, enhancing);
      ++done;
      // On a terminal the bar stands in for these per-file lines, and the library's report is not
      // shown there even without quiet.
      if (!terminal) {
        std::fprintf(stderr, "[%d/%d] %s -> %s (window level %d width %d)\n", index + 1, total,
                     input.string().c_str(), output.c_str(), result.window.level,
                     result.window.width);
        if (!common.quiet)
          std::fprintf(stderr, "ulvane: %s: %s\n", input.string().c_str(), result.report.c_str());
      }
    } catch (const ToolError& failure) {
      ++failed;
      // Erases the bar first, so the error gets a line of its own; the next input draws the bar
      // again.
      if (terminal) std::fprintf(stderr, "\r\033[K");
      std::fprintf(stderr, "ulvane: error: %s\n", failure.what());
    }
  }
  if (terminal) std::fprintf(stderr, "\r\033[K");
  std::printf("%d enhanced, %d failed, %d skipped (not images) in %s\n", done, failed, skipped,
              arguments.inputFolder.c_str());
  // Inputs refused for a shared name count as failed and so change the exit code. Skipped files do
  // not, and a folder without images returns 0.
  return failed == 0 ? 0 : kExitFailure;
}

}  // namespace ulvane::tool
