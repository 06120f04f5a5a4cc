// The extension behind the `ulvane` package: numpy arrays and file names in, the io library of
// the `ulvane` tool (tools/io) underneath, so that arrays and files go through the same input
// rule, readers, writers and library calls as the tool.
//
// The library runs one image at a time per process; LibrarySession takes one process-wide lock
// around each of its calls. Every function here releases the GIL before it reads, writes or
// waits for that lock, so other Python threads keep running meanwhile. The Python side
// validates arguments; this layer trusts it only as far as memory safety does not depend on it.
#include <dlfcn.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ulvane/Ulvane.h"
#include "ulvane_io.h"

namespace py = pybind11;
namespace io = ulvane::tool;

namespace {

using ImageArray = py::array_t<std::uint16_t, py::array::c_style>;

// The caller's array must be exactly what the readers of its memory expect: 2-D, native
// uint16, rows without gaps, and of a size an int can describe.
std::pair<int, int> CheckedSize(const py::array& image) {
  // check_ only tests and converts nothing. With the functions taking a plain py::array, a float,
  // byte-swapped or strided array is refused here instead of being silently copied into uint16.
  if (!ImageArray::check_(image)) {
    throw py::type_error("image must be a C-contiguous array of native uint16");
  }
  if (image.ndim() != 2) throw py::value_error("image must be 2-D");
  // numpy orders the shape rows first, while the returned pair is width first: an array of shape
  // (2550, 4624) gives {4624, 2550}.
  const py::ssize_t height = image.shape(0);
  const py::ssize_t width = image.shape(1);
  if (width <= 0 || height <= 0) throw py::value_error("image is empty");
  // Must come before the casts below, which would otherwise cut a 64-bit extent down to a wrong
  // int. It bounds each side alone, not their product.
  if (width > INT_MAX || height > INT_MAX) throw py::value_error("image is too large");
  return {static_cast<int>(width), static_cast<int>(height)};
}

// Call only after CheckedSize has passed: the cast and the flat range rely on uint16 samples
// without gaps. The copy is made while the GIL is held, so the work done later without it never
// reads memory that another Python thread may be changing.
std::vector<std::uint16_t> SamplesOf(const py::array& image) {
  const auto* data = static_cast<const std::uint16_t*>(image.data());
  return std::vector<std::uint16_t>(data, data + image.size());
}

// The samples become the array's memory; the array frees them when it goes.
py::array ToArray(std::vector<std::uint16_t> samples, int width, int height) {
  // The vector object itself moves to the heap, because the capsule needs an address that outlives
  // this call. Moving it hands over the buffer, so no samples are copied.
  auto owned = std::make_unique<std::vector<std::uint16_t>>(std::move(samples));
  std::uint16_t* data = owned->data();
  // The capsule is made while the unique_ptr still owns the vector: if making it throws, the
  // vector is freed all the same. Once it exists, release() must follow directly, since two owners
  // would free the vector twice.
  py::capsule owner(owned.get(),
                    [](void* vector) { delete static_cast<std::vector<std::uint16_t>*>(vector); });
  owned.release();
  // Naming an owner makes numpy refer to the given memory and hold a reference to the capsule;
  // without one, pybind11 would copy the samples into a new array.
  return ImageArray({static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)}, data,
                    owner);
}

// An empty photometric leaves that field unset, while any other text must parse or the call ends
// in a ValueError. bits is passed on as given.
io::InputDeclaration Declaration(int bits, const std::string& photometric) {
  io::InputDeclaration declaration;
  declaration.bits = bits;
  if (!photometric.empty()) {
    declaration.photometric = io::ParsePhotometric(photometric);
    if (!declaration.photometric) {
      throw py::value_error("photometric must be MONOCHROME1 or MONOCHROME2");
    }
  }
  return declaration;
}

io::GreyImage DeclaredImage(const py::array& image, int bits, const std::string& photometric) {
  // Goes first, since SamplesOf trusts the type and layout that are checked here. Both touch the
  // Python array, so callers release the GIL only after this function has returned.
  const auto [width, height] = CheckedSize(image);
  io::GreyImage grey = io::ImageFromSamples(width, height, SamplesOf(image));
  io::Declare(grey, Declaration(bits, photometric));
  return grey;
}

py::tuple InputRule(const py::array& image, int mode, int bits, const std::string& photometric) {
  const io::GreyImage grey = DeclaredImage(image, bits, photometric);
  // Declared outside the block so that it survives the scope that gives up the GIL. ToArray
  // creates Python objects and may run only once the block has ended and the GIL is held again.
  io::AdaptedInput adapted;
  {
    py::gil_scoped_release release;
    adapted = io::AdaptForMode(grey, mode, true);
  }
  return py::make_tuple(ToArray(std::move(adapted.samples), grey.width, grey.height),
                        adapted.report);
}

py::tuple Enhance(const py::array& image, int mode, const std::string& configFolder,
                  const std::string& logFolder, const std::string& dumpFolder, int reference,
                  const std::string& sourceName, int bits, const std::string& photometric,
                  bool adapt) {
  io::GreyImage grey = DeclaredImage(image, bits, photometric);
  const io::EnhanceOptions options{
      .mode = mode, .adapt = adapt, .referenceValue = reference, .sourceName = sourceName};
  io::Enhancement result;
  {
    // Released before the session exists, because waiting for the library's lock with the GIL held
    // would stall every Python thread for as long as another image is running. Locals go in
    // reverse order, so the session is gone before the GIL is taken back, also when an exception
    // leaves the block.
    py::gil_scoped_release release;
    const io::LibrarySession library(configFolder, logFolder, dumpFolder);
    result = io::EnhanceImage(library, std::move(grey), options);
  }
  // Only the samples are moved out; width, height and report are separate members, so the order in
  // which the arguments are evaluated does not matter.
  return py::make_tuple(
      ToArray(std::move(result.output.samples), result.output.width, result.output.height),
      result.report);
}

std::pair<int, int> Window(const py::array& image, int fullScale, int mode,
                           const std::string& configFolder, const std::string& logFolder) {
  const auto [width, height] = CheckedSize(image);
  // Unlike Enhance, this makes no declaration: the samples go to ProposeWindow as the caller
  // stored them.
  const std::vector<std::uint16_t> samples = SamplesOf(image);
  io::DisplayWindow window;
  {
    py::gil_scoped_release release;
    const io::LibrarySession library(configFolder, logFolder, "");
    window = library.ProposeWindow(samples, width, height, fullScale, mode);
  }
  return {window.level, window.width};
}

py::dict EnhanceFile(const std::string& source, const std::vector<std::string>& outputs,
                     const std::string& preview, bool previewWithInput, int width, int height,
                     int bits, const std::string& photometric, bool adapt, int mode, int reference,
                     int fullScale, const std::string& configFolder, const std::string& logFolder,
                     const std::string& dumpFolder, bool refuseOwnInput, std::uint64_t maxPixels) {
  // No pixels cross into Python on this path, only names and numbers, so there is no array to
  // check or copy. The strings are C++ copies made during argument conversion and stay valid
  // without the GIL.
  io::FileJob job;
  job.input = source;
  job.read.width = width;
  job.read.height = height;
  job.read.maxPixels = maxPixels;
  job.declaration = Declaration(bits, photometric);
  job.outputs = outputs;
  job.preview = preview;
  job.previewWithInput = previewWithInput;
  job.refuseOwnInput = refuseOwnInput;
  // Designated initialisers must keep the order in which EnhanceOptions declares its members, or
  // this does not compile.
  const io::EnhanceOptions options{.mode = mode,
                                   .adapt = adapt,
                                   .referenceValue = reference,
                                   .fullScale = fullScale,
                                   .sourceName = {}};
  io::FileResult result;
  {
    py::gil_scoped_release release;
    const io::LibrarySession library(configFolder, logFolder, dumpFolder);
    result = io::EnhanceFile(library, job, options);
  }
  py::dict done;
  // Filling the dict needs the GIL, hence after the block. The keys are what Python callers look
  // up, so renaming one breaks them.
  done["width"] = result.width;
  done["height"] = result.height;
  done["level"] = result.window.level;
  done["window_width"] = result.window.width;
  done["report"] = result.report;
  return done;
}

py::tuple ReadImage(const std::string& path, int width, int height, std::uint64_t maxPixels) {
  io::ReadOptions options;
  options.width = width;
  options.height = height;
  options.maxPixels = maxPixels;
  io::GreyImage image;
  {
    py::gil_scoped_release release;
    image = io::ReadImage(path, options);
  }
  return py::make_tuple(ToArray(std::move(image.samples), image.width, image.height), image.bits,
                        io::PhotometricName(image.photometric), image.format);
}

void WriteImage(const std::string& path, const py::array& image, int bits,
                const std::string& photometric) {
  const io::GreyImage grey = DeclaredImage(image, bits, photometric);
  // Held to the end of the function, as nothing after it touches a Python object: grey owns its
  // own copy of the samples.
  py::gil_scoped_release release;
  io::WriteImage(path, grey, io::WriteOptions{});
}

std::optional<std::string> DetectFormat(const std::string& path) {
  std::optional<io::ImageFormat> format;
  {
    py::gil_scoped_release release;
    format = io::DetectFormat(path);
  }
  // An unrecognised format reaches Python as None, not as an exception.
  if (!format) return std::nullopt;
  return std::string(io::FormatName(*format));
}

py::bytes BatchOutputPath(const std::string& input, const std::string& folder,
                          const std::string& format) {
  // Bytes rather than str: pybind11 decodes a returned std::string as UTF-8, which would raise for
  // a file name that is not valid UTF-8.
  return py::bytes(io::BatchOutputPath(input, folder, format));
}

py::bytes LogFile() {
  std::string path;
  {
    py::gil_scoped_release release;
    // A static call, so asking for the path creates no session and needs no folders.
    path = io::LibrarySession::LogFile();
  }
  return py::bytes(path);
}

// Where the shared library this module is bound to was loaded from.
py::bytes LibraryPath() {
  // dladdr looks up which loaded object contains the address of ImageEnhancement. It returns 0
  // when none does, and the result is then empty bytes.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ImageEnhancement), &info) == 0 || info.dli_fname == nullptr) {
    return py::bytes("");
  }
  return py::bytes(info.dli_fname);
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The io library of the ulvane tool, for numpy; use the `ulvane` package instead.";
  m.attr("__version__") = ULVANE_VERSION;
  m.attr("DEFAULT_MAX_PIXELS") = io::kDefaultMaxPixels;

  // The tool's errors: a request that cannot be carried out as given is a ValueError, an image
  // that cannot be read, enhanced or written an ImageError. Messages may name files, so they
  // are decoded as file names are.
  static py::exception<io::ToolError> imageError(m, "ImageError", PyExc_RuntimeError);
  // The lambda captures nothing, as pybind11 takes a plain function pointer here; it can still use
  // imageError because that is static.
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      // An exception other than ToolError leaves the lambda again, and pybind11 hands it to the
      // next translator.
      if (thrown) std::rethrow_exception(thrown);
    } catch (const io::ToolError& error) {
      PyObject* message = PyUnicode_DecodeFSDefault(error.what());
      PyErr_SetObject(error.Status() == io::kExitUsage ? PyExc_ValueError : imageError.ptr(),
                      message);
      // PyErr_SetObject takes its own reference, so the one from decoding is dropped here; the X
      // form also accepts null, should decoding have failed.
      Py_XDECREF(message);
    }
  });

  // No argument in these bindings has a default, so the Python side must supply each one.
  m.def("enhance", &Enhance, py::arg("image"), py::arg("mode"), py::arg("config_folder"),
        py::arg("log_folder"), py::arg("dump_folder"), py::arg("reference"), py::arg("source_name"),
        py::arg("bits"), py::arg("photometric"), py::arg("adapt"),
        "Applies the input rule to `image`, enhances it and returns (new image, rule applied).");
  m.def("input_rule", &InputRule, py::arg("image"), py::arg("mode"), py::arg("bits"),
        py::arg("photometric"), "Returns (samples for the library, rule applied).");
  m.def("window", &Window, py::arg("image"), py::arg("full_scale"), py::arg("mode"),
        py::arg("config_folder"), py::arg("log_folder"),
        "Runs AutoWindowing on `image` and returns (level, width).");
  // The names are matched to the C++ parameters by position alone. Swapping two of the same type,
  // such as width and height, still compiles but sends the values to the wrong place, so change
  // this list together with the signature.
  m.def("enhance_file", &EnhanceFile, py::arg("source"), py::arg("outputs"), py::arg("preview"),
        py::arg("preview_with_input"), py::arg("width"), py::arg("height"), py::arg("bits"),
        py::arg("photometric"), py::arg("adapt"), py::arg("mode"), py::arg("reference"),
        py::arg("full_scale"), py::arg("config_folder"), py::arg("log_folder"),
        py::arg("dump_folder"), py::arg("refuse_own_input"), py::arg("max_pixels"),
        "Enhances one file into `outputs` as the tool does; returns what was done.");
  m.def("read_image", &ReadImage, py::arg("path"), py::arg("width"), py::arg("height"),
        py::arg("max_pixels"), "Reads an image file: (samples, bits, photometric, format).");
  m.def("write_image", &WriteImage, py::arg("path"), py::arg("image"), py::arg("bits"),
        py::arg("photometric"), "Writes an image file in the format of the path's extension.");
  m.def("detect_format", &DetectFormat, py::arg("path"),
        "The format name of a file by extension or DICOM signature, or None.");
  m.def("batch_output_path", &BatchOutputPath, py::arg("input"), py::arg("folder"),
        py::arg("format"), "Where a batch writes the output of `input`.");
  m.def("log_file", &LogFile, "The log file's path as bytes (empty before set-up).");
  m.def("library_path", &LibraryPath, "The path libUlvane was loaded from, as bytes.");
}
