// A minimal host for the Ulvane library, loading it at run time as the acquisition programs
// do (LoadLibrary and GetProcAddress on Windows, dlopen and dlsym on Linux). It runs one image
// through the exports and writes what it got, so that the Windows and the Linux builds can be
// compared on the same input.
//
//   ulvane_host LIBRARY CONFIG_FOLDER LOG_FOLDER SAVE_FOLDER|- INPUT.raw WIDTH HEIGHT MODE
//   OUT_FOLDER [--keep-loaded]
//
// --keep-loaded: the library is not unloaded; it goes with the process at exit.
// Writes OUT_FOLDER/result.raw (the enhanced image), OUT_FOLDER/input_after.raw (the host's
// buffer after the call: pre-corrected in place in mode 0) and OUT_FOLDER/report.txt (the
// window proposals and the log file name), and prints the report. Exit status 0 on success.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ulvane/Ulvane.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using SetIniNLogPathFn = void(ULVANE_CALL*)(const char*, const char*);
using SetImageSavePathFn = void(ULVANE_CALL*)(const char*);
using SetRawImageFilePathFn = void(ULVANE_CALL*)(const char*);
using ImageEnhancementFn = unsigned short*(ULVANE_CALL*)(unsigned short*, int, int, int, int);
using AutoWindowingFn = void(ULVANE_CALL*)(const unsigned short*, int, int, int*, int*, int, int);
using ShowLogFileFn = intptr_t(ULVANE_CALL*)(void);
using GetLogFileNameFn = void(ULVANE_CALL*)(char*);

#if defined(_WIN32)
using Module = HMODULE;
Module Load(const char* path) { return ::LoadLibraryA(path); }
// The cast to void* gives both platforms one signature, so Resolve needs no platform code of its
// own.
void* Find(Module m, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(m, name));
}
bool Unload(Module m) { return ::FreeLibrary(m) != 0; }
// The host owns the image that ImageEnhancement returns and must free it with the call that fits
// the platform: HeapFree on the process heap here, free on Linux.
void ReleaseResult(unsigned short* image) { ::HeapFree(::GetProcessHeap(), 0, image); }
constexpr char kSeparator = '\\';
#else
using Module = void*;
// RTLD_NOW binds the library's undefined symbols during the load, so an unresolved function shows
// up as a null handle here and not in the middle of a later call.
Module Load(const char* path) { return ::dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void* Find(Module m, const char* name) { return ::dlsym(m, name); }
// dlclose reports success as 0 and FreeLibrary as non-zero; both versions of Unload turn that into
// true for success.
bool Unload(Module m) { return ::dlclose(m) == 0; }
void ReleaseResult(unsigned short* image) { std::free(image); }
constexpr char kSeparator = '/';
#endif

// Fn is deduced from the pointer passed in, and nothing checks it against the real export: the
// alias must match the exported signature exactly. On failure *out keeps its old value.
template <class Fn>
bool Resolve(Module module, const char* name, Fn* out) {
  void* address = Find(module, name);
  if (address == nullptr) {
    std::fprintf(stderr, "export not found: %s\n", name);
    return false;
  }
  *out = reinterpret_cast<Fn>(address);
  return true;
}

// If the file cannot be opened, the stream is already in a failed state, the write does nothing
// and the result is false, so there is no separate check after opening.
bool WriteFile(const std::string& path, const void* data, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  // argc counts the program name, so the nine required arguments give 10 and the option gives 11.
  // An eleventh entry with other text leaves this false and ends in the usage message.
  const bool keepLoaded = argc == 11 && std::strcmp(argv[10], "--keep-loaded") == 0;
  if (argc != 10 && !keepLoaded) {
    std::fprintf(stderr,
                 "usage: %s LIBRARY CONFIG_FOLDER LOG_FOLDER SAVE_FOLDER|- INPUT.raw WIDTH HEIGHT "
                 "MODE OUT_FOLDER"
                 " [--keep-loaded]\n",
                 argv[0]);
    return 2;
  }
  const char* libraryPath = argv[1];
  // atoi gives 0 for text that is not a number. The size check below rejects that for width and
  // height, but such a mode runs as mode 0.
  const int width = std::atoi(argv[6]);
  const int height = std::atoi(argv[7]);
  const int mode = std::atoi(argv[8]);
  const std::string outFolder = std::string(argv[9]) + kSeparator;

  std::ifstream in(argv[5], std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration. A file that
  // cannot be opened gives an empty vector, which the size check then refuses.
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Both factors are widened before multiplying, so the product is not computed in int. A 3 by 2
  // image has 6 samples and needs exactly 12 bytes.
  const std::size_t samples = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (width <= 0 || height <= 0 || bytes.size() != samples * 2) {
    std::fprintf(stderr, "input %s: %zu bytes, expected %zu\n", argv[5], bytes.size(), samples * 2);
    return 2;
  }
  std::vector<unsigned short> pixels(samples);
  // The bytes are copied unchanged, so samples take the byte order of the machine.
  std::memcpy(pixels.data(), bytes.data(), bytes.size());

  const Module module = Load(libraryPath);
  if (module == nullptr) {
    std::fprintf(stderr, "cannot load %s\n", libraryPath);
    return 2;
  }
  SetIniNLogPathFn setIniNLogPath{};
  SetImageSavePathFn setImageSavePath{};
  SetRawImageFilePathFn setRawImageFilePath{};
  ImageEnhancementFn imageEnhancement{};
  AutoWindowingFn autoWindowing{};
  ShowLogFileFn showLogFile{};
  GetLogFileNameFn getLogFileName{};
  // The chain stops at the first export that is missing, before any library function has been
  // called.
  if (!Resolve(module, "SetIniNLogPath", &setIniNLogPath) ||
      !Resolve(module, "SetImageSavePath", &setImageSavePath) ||
      !Resolve(module, "SetRawImageFilePath", &setRawImageFilePath) ||
      !Resolve(module, "ImageEnhancement", &imageEnhancement) ||
      !Resolve(module, "AutoWindowing", &autoWindowing) ||
      !Resolve(module, "ShowLogFile", &showLogFile) ||
      !Resolve(module, "GetLogFileName", &getLogFileName)) {
    return 2;
  }

  // The marker text stays in the report if the call writes nothing. This first query must come
  // before the folders are set, because it records the log file name as it was until then.
  char before[4096] = "unset";
  getLogFileName(before);
  setIniNLogPath(argv[2], argv[3]);
  // With "-" the call is skipped and the library keeps the save folder it has after the set-up
  // above.
  if (std::strcmp(argv[4], "-") != 0) setImageSavePath(argv[4]);
  setRawImageFilePath(argv[5]);

  unsigned short* result = imageEnhancement(pixels.data(), width, height, 0, mode);
  if (result == nullptr) {
    std::fprintf(stderr, "ImageEnhancement returned no image\n");
    return 1;
  }
  int level = 0, windowWidth = 0, inputLevel = 0, inputWidth = 0;
  autoWindowing(result, width, height, &level, &windowWidth, 65535, mode);
  // This measures the host's buffer as the enhancement left it, not the samples read from the
  // file, so it has to follow the ImageEnhancement call.
  autoWindowing(pixels.data(), width, height, &inputLevel, &inputWidth, 65535, mode);
  char logFile[4096] = "unset";
  getLogFileName(logFile);

  // A failure on the first file skips the second. The result must stay allocated until this point,
  // since both the windowing and the write read it.
  const bool written = WriteFile(outFolder + "result.raw", result, samples * 2) &&
                       WriteFile(outFolder + "input_after.raw", pixels.data(), samples * 2);
  ReleaseResult(result);

  std::string report;
  report += "log file before set-up: " + std::string(before) + "\n";
  report += "log file: " + std::string(logFile) + "\n";
  report += "window of the result: level " + std::to_string(level) + " width " +
            std::to_string(windowWidth) + "\n";
  report += "window of the input: level " + std::to_string(inputLevel) + " width " +
            std::to_string(inputWidth) + "\n";
  // Unloading makes the resolved function pointers invalid, so it follows the last call through
  // them. With --keep-loaded the Unload call is skipped and the step counts as successful.
  const bool unloaded = keepLoaded || Unload(module);
  report += std::string("unloaded: ") + (keepLoaded ? "at exit" : unloaded ? "yes" : "no") + "\n";
  std::fputs(report.c_str(), stdout);
  std::fflush(stdout);
  // The report write stands first in the condition, so it is attempted even when an image could
  // not be written.
  if (!WriteFile(outFolder + "report.txt", report.data(), report.size()) || !written) {
    std::fprintf(stderr, "cannot write into %s\n", outFolder.c_str());
    return 1;
  }
  return unloaded ? 0 : 1;
}
