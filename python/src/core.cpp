// The extension behind the `ulvane` package: a thin layer over the library's C functions.
//
// The library keeps one processing record and must never run two calls at once, so every
// call takes one process-wide mutex. The mutex is taken only after the GIL is released: a
// thread waiting for the library, or one inside a long enhancement, never blocks the other
// Python threads. The Python side validates arguments; this layer trusts it only as far as
// memory safety does not depend on it.
#include <dlfcn.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ulvane/Ulvane.h"

namespace py = pybind11;

namespace {

using ImageArray = py::array_t<std::uint16_t, py::array::c_style>;

std::mutex& LibraryMutex() {
  static std::mutex mutex;
  return mutex;
}

struct FreeDeleter {
  void operator()(unsigned short* pixels) const noexcept { std::free(pixels); }
};
using LibraryImage = std::unique_ptr<unsigned short, FreeDeleter>;

// The caller's array must be exactly what the C functions read: 2-D, native uint16, rows
// without gaps, and of a size an int can describe.
std::pair<int, int> CheckedSize(const py::array& image) {
  if (!ImageArray::check_(image)) {
    throw py::type_error("image must be a C-contiguous array of native uint16");
  }
  if (image.ndim() != 2) throw py::value_error("image must be 2-D");
  const py::ssize_t height = image.shape(0);
  const py::ssize_t width = image.shape(1);
  if (width <= 0 || height <= 0) throw py::value_error("image is empty");
  if (width > INT_MAX || height > INT_MAX) throw py::value_error("image is too large");
  return {static_cast<int>(width), static_cast<int>(height)};
}

std::string LogFileNameLocked() {
  std::vector<char> buffer(PATH_MAX + 1, '\0');
  GetLogFileName(buffer.data());
  return std::string(buffer.data());
}

py::array Enhance(py::array work, int mode, const std::string& configFolder,
                  const std::string& logFolder, const std::optional<std::string>& dumpFolder,
                  int reference, const std::string& sourceName) {
  const auto [width, height] = CheckedSize(work);
  if (!work.writeable()) throw py::value_error("the working copy must be writeable");
  auto* pixels = static_cast<unsigned short*>(work.mutable_data());

  LibraryImage result;
  std::string logFile;
  {
    py::gil_scoped_release release;
    const std::lock_guard<std::mutex> lock(LibraryMutex());
    SetIniNLogPath(configFolder.c_str(), logFolder.c_str());
    if (dumpFolder) SetImageSavePath(dumpFolder->c_str());
    SetRawImageFilePath(sourceName.c_str());
    result.reset(ImageEnhancement(pixels, width, height, reference, mode));
    if (!result) logFile = LogFileNameLocked();
  }
  if (!result) {
    throw std::runtime_error(
        "ImageEnhancement returned no image (out of memory or invalid "
        "input); see the log " +
        logFile);
  }
  // The array takes over the library's buffer; the capsule frees it with free() when the
  // last reference to the array goes.
  py::capsule owner(result.get(), [](void* buffer) { std::free(buffer); });
  unsigned short* data = result.release();
  return ImageArray({static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)}, data,
                    owner);
}

std::pair<int, int> Window(py::array image, int fullScale, int mode,
                           const std::string& configFolder, const std::string& logFolder) {
  const auto [width, height] = CheckedSize(image);
  const auto* pixels = static_cast<const unsigned short*>(image.data());
  int level = 0;
  int windowWidth = 0;
  {
    py::gil_scoped_release release;
    const std::lock_guard<std::mutex> lock(LibraryMutex());
    SetIniNLogPath(configFolder.c_str(), logFolder.c_str());
    AutoWindowing(pixels, width, height, &level, &windowWidth, fullScale, mode);
  }
  return {level, windowWidth};
}

py::bytes LogFile() {
  std::string path;
  {
    py::gil_scoped_release release;
    const std::lock_guard<std::mutex> lock(LibraryMutex());
    path = LogFileNameLocked();
  }
  return py::bytes(path);
}

// Where the shared library this module is bound to was loaded from.
py::bytes LibraryPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ImageEnhancement), &info) == 0 || info.dli_fname == nullptr) {
    return py::bytes("");
  }
  return py::bytes(info.dli_fname);
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "Bindings of the Ulvane C interface; use the `ulvane` package instead.";
  m.attr("__version__") = ULVANE_VERSION;
  m.def("enhance", &Enhance, py::arg("work"), py::arg("mode"), py::arg("config_folder"),
        py::arg("log_folder"), py::arg("dump_folder"), py::arg("reference"), py::arg("source_name"),
        "Runs ImageEnhancement on `work` (modified in place) and returns the new image.");
  m.def("window", &Window, py::arg("image"), py::arg("full_scale"), py::arg("mode"),
        py::arg("config_folder"), py::arg("log_folder"),
        "Runs AutoWindowing on `image` and returns (level, width).");
  m.def("log_file", &LogFile, "The log file's path as bytes (empty before set-up).");
  m.def("library_path", &LibraryPath, "The path libUlvane was loaded from, as bytes.");
}
