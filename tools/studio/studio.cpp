#include "studio.h"

#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "figures.h"
#include "latest_run.h"
#include "settings_catalogue.h"
#include "settings_text.h"
#include "studio_assets.h"
#include "ulvane_io.h"

namespace ulvane::studio {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tool::ToolError;

// A settings set is these three files; reading, merging, saving and running go through them all,
// whichever main file the mode uses.
constexpr const char* kFiles[] = {"Ulvane.ini", "Dovrik.ini", "SelectImageType.ini"};

// A file that cannot be opened reads as empty text, so a set may lack one of its files and still
// be shown, merged and saved.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Through a new temporary file beside the target (mkstemp: never an existing file or link)
// renamed over it, so that a reader never sees half a file.
void WriteText(const fs::path& path, const std::string& text) {
  std::string temporary = path.string() + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) throw ToolError("cannot write '" + path.string() + "'");
  bool ok = true;
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    ok = written > 0;
    if (ok) done += static_cast<std::size_t>(written);
  }
  // The file is closed before the rename, and a failure reported by close counts like a failed
  // write, so the target is replaced only by a text that was written in full.
  ok = ::close(fd) == 0 && ok;
  std::error_code error;
  if (ok) fs::rename(temporary, path, error);
  if (!ok || error) {
    fs::remove(temporary, error);
    throw ToolError("cannot write '" + path.string() + "'");
  }
}

// Compares whole path components, so "/data/set2" is not under "/data/set" although the text
// begins alike. Nothing is resolved here: both paths must already be canonical, or a link or ".."
// would be compared by its name.
bool IsUnder(const fs::path& root, const fs::path& path) {
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

std::string RandomToken() {
  std::random_device device;
  static const char* kHex = "0123456789abcdef";
  std::string token;
  // Each digit carries four bits, 128 in all; 16 divides the generator's range evenly, so the
  // remainder favours no digit.
  for (int i = 0; i < 32; ++i) token += kHex[device() % 16];
  return token;
}

// Compares in time that depends only on the lengths.
bool SameToken(const std::string& given, const std::string& token) {
  if (given.size() != token.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i)
    difference |= static_cast<unsigned char>(given[i] ^ token[i]);
  return difference == 0;
}

// A settings value as the library would read it: an integer is an optional sign and digits, a
// decimal a number that strtod reads whole.
bool ValidValue(SettingKind kind, const std::string& value) {
  if (value.empty()) return true;  // the built-in default
  const char* text = value.c_str();
  if (kind == SettingKind::kInteger) {
    // i is where the digits start: 1 for "-12", 0 for "12". A sign alone is refused, and so are
    // more than ten digits.
    std::size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (value.size() == i || value.size() > i + 10) return false;
    for (; i < value.size(); ++i)
      if (text[i] < '0' || text[i] > '9') return false;
    return true;
  }
  if (kind == SettingKind::kDecimal) {
    char* end = nullptr;
    const double parsed = std::strtod(text, &end);
    // strtod stops at the first character it cannot use, so "1.5x" ends before the text does and
    // is refused. The finite check turns away "inf" and "nan", which strtod accepts.
    return end == text + value.size() && std::isfinite(parsed);
  }
  return value.size() <= 260;
}

// Both main file names lead to the same rows, as the table does not tell them apart. The file name
// must match exactly, while section and key are compared without regard to case. A null result
// means the key is not in the table.
const SettingKey* FindRow(const std::string& file, const std::string& section,
                          const std::string& key) {
  const bool main = file == "Ulvane.ini" || file == "Dovrik.ini";
  if (!main && file != "SelectImageType.ini") return nullptr;
  for (const auto& row : Catalogue()) {
    if ((row.file == SettingsFile::kMain) != main) continue;
    if (::strcasecmp(row.section, section.c_str()) == 0 && ::strcasecmp(row.key, key.c_str()) == 0)
      return &row;
  }
  return nullptr;
}

// file -> section -> key -> value, checked against the key table.
using Settings = std::map<std::string, SectionValues>;

// Turns the page's JSON into settings texts and throws at the first entry that does not fit, so a
// caller gets either a fully checked set or nothing. The errors carry the usage status, which the
// exception handler answers with 400. A null means no changes.
Settings ParseValues(const json& values) {
  Settings settings;
  if (values.is_null()) return settings;
  if (!values.is_object())
    throw ToolError("settings: expected an object of files", tool::kExitUsage);
  for (const auto& [file, sections] : values.items()) {
    if (!sections.is_object()) throw ToolError(file + ": expected sections", tool::kExitUsage);
    for (const auto& [section, keys] : sections.items()) {
      if (!keys.is_object())
        throw ToolError(file + " [" + section + "]: expected keys", tool::kExitUsage);
      for (const auto& [key, value] : keys.items()) {
        const SettingKey* row = FindRow(file, section, key);
        if (row == nullptr)
          throw ToolError(file + " [" + section + "] " + key + ": not a setting the library reads",
                          tool::kExitUsage);
        std::string text;
        if (value.is_string()) {
          text = value.get<std::string>();
        } else if (value.is_number_integer()) {
          text = std::to_string(value.get<long long>());
        } else if (value.is_number()) {
          std::ostringstream out;
          // Stream formatting writes 0.5 as "0.5", where std::to_string would give "0.500000".
          out << value.get<double>();
          text = out.str();
        } else if (!value.is_null()) {
          throw ToolError(file + " [" + section + "] " + key + ": expected a number",
                          tool::kExitUsage);
        }
        // JSON null and a blank string both end up as an empty text. UpdateSettings takes that as
        // removing the key's line, which puts the built-in default back in force.
        const auto first = text.find_first_not_of(" \t");
        text = first == std::string::npos
                   ? ""
                   : text.substr(first, text.find_last_not_of(" \t") - first + 1);
        if (!ValidValue(row->kind, text)) {
          throw ToolError(
              file + " [" + section + "] " + key + ": '" + text + "' is not " +
                  (row->kind == SettingKind::kInteger ? "an integer" : "a decimal number"),
              tool::kExitUsage);
        }
        // Stored under the table's spelling instead of the request's, so two spellings of one key
        // end in one entry, the later one replacing the earlier.
        settings[file][row->section][row->key] = text;
      }
    }
  }
  return settings;
}

// Until the image is loaded, the pointer is null and both vectors are empty; Loaded fills the
// three together. The vectors have one entry per pixel in the image's row order, so one rectangle
// cuts the same area from each.
struct StudioImage {
  std::string name;
  std::string path;  // empty for uploads
  std::shared_ptr<const tool::GreyImage> image;
  std::vector<std::uint16_t> display;  // bone bright, over the image's own bits
  std::vector<std::uint8_t> anatomy;
};

// The w x h rectangle at (x, y) of a row-major plane `width` wide.
template <typename T>
std::vector<T> Crop(const std::vector<T>& plane, int width, int x, int y, int w, int h) {
  // The rectangle must lie inside the plane, as nothing is checked here; Run clamps its numbers
  // before it calls this.
  std::vector<T> out(static_cast<std::size_t>(w) * h);
  for (int row = 0; row < h; ++row)
    std::copy_n(plane.begin() + static_cast<std::ptrdiff_t>(y + row) * width + x, w,
                out.begin() + static_cast<std::ptrdiff_t>(row) * w);
  return out;
}

json FiguresJson(const ImageFigures& figures) {
  return {{"contrast", figures.contrast}, {"noise", figures.noise}, {"clipped", figures.clipped}};
}

class Studio {
 public:
  // Lists the images without decoding them, so a large samples folder does not delay the start.
  // Images given on the command line come first and therefore have the lowest ids.
  explicit Studio(const StudioOptions& options) : options_(options), token_(RandomToken()) {
    std::error_code error;
    // The root is kept in canonical form because IsUnder compares it component by component with
    // other canonical paths.
    root_ = fs::canonical(options.root.empty() ? "." : options.root, error);
    if (error || !fs::is_directory(root_))
      throw ToolError("--root '" + options.root + "' is not a folder", tool::kExitUsage);
    // The process id in the name keeps two studios running at the same time out of each other's
    // work folder.
    work_ = fs::temp_directory_path() / ("ulvane-studio-" + std::to_string(::getpid()));
    fs::create_directories(work_ / "log");
    for (const auto& path : options.images) AddImage(fs::path(path).filename().string(), path);
    if (!options.samplesFolder.empty()) {
      std::vector<fs::path> samples;
      // Given the error code, a samples folder that cannot be opened yields no entries instead of
      // stopping the studio.
      for (const auto& entry : fs::directory_iterator(options.samplesFolder, error))
        if (entry.is_regular_file() && tool::DetectFormat(entry.path().string()))
          samples.push_back(entry.path());
      // Directory order is unspecified; sorting gives the same ids for the same folder contents.
      std::sort(samples.begin(), samples.end());
      for (const auto& path : samples)
        AddImage("sample: " + path.filename().string(), path.string());
    }
  }
  ~Studio() {
    std::error_code ignored;
    fs::remove_all(work_, ignored);
  }

  // Sets up the server, then blocks in it until a stop signal arrives. The order matters: handlers
  // and routes are in place before the port is bound, and the signals are blocked before the
  // waiting thread and the server's own threads exist.
  int Serve() {
    httplib::Server server;
    server.set_payload_max_length(options_.maxUploadBytes);
    server.set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
          // The token may come in the address or in a header; the header is looked at when the
          // address has none. This runs ahead of routing, so the page, its script and its style
          // need the token as well.
          std::string given = request.get_param_value("token");
          if (given.empty()) given = request.get_header_value("X-Ulvane-Token");
          if (SameToken(given, token_)) return httplib::Server::HandlerResponse::Unhandled;
          response.status = 403;
          response.set_content("refused: this page needs the token printed by `ulvane studio`\n",
                               "text/plain");
          return httplib::Server::HandlerResponse::Handled;
        });
    // Handlers throw instead of building error replies. A usage error becomes 400, another
    // ToolError such as a failed enhancement 422, malformed JSON 400, and the rest 500.
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& response, std::exception_ptr failure) {
          std::string message = "internal error";
          int status = 500;
          try {
            std::rethrow_exception(failure);
          } catch (const ToolError& error) {
            message = error.what();
            status = error.Status() == tool::kExitUsage ? 400 : 422;
          } catch (const json::exception& error) {
            message = std::string("malformed request: ") + error.what();
            status = 400;
          } catch (const std::exception& error) {
            message = error.what();
          }
          Error(response, status, message);
        });
    Routes(server);
    // SIGINT and SIGTERM stop the server so that the work folder is removed on the way out:
    // they are blocked here (every thread started later inherits that) and awaited by one thread.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    // The waiter takes its own copy of the signal set, and server.stop() makes listen_after_bind
    // return, so Serve ends normally and destructors run.
    std::thread waiter([&server, stops] {
      int received = 0;
      sigwait(&stops, &received);
      server.stop();
    });
    waiter.detach();
    // Binding comes before printing, because with port 0 the system picks the port and the printed
    // address must contain the real one. Either way of binding gives a negative number on failure.
    const int port = options_.port == 0
                         ? server.bind_to_any_port("127.0.0.1")
                         : (server.bind_to_port("127.0.0.1", options_.port) ? options_.port : -1);
    if (port < 0)
      throw ToolError("cannot listen on 127.0.0.1:" + std::to_string(options_.port),
                      tool::kExitUsage);
    std::printf("ulvane studio: open http://127.0.0.1:%d/?token=%s\n", port, token_.c_str());
    // Output to a pipe is buffered, and the next call blocks, so without the flush a program
    // waiting for the address would not see it.
    std::fflush(stdout);
    server.listen_after_bind();
    return 0;
  }

 private:
  static void Error(httplib::Response& response, int status, const std::string& message) {
    response.status = status;
    response.set_content(json{{"error", message}}.dump(), "application/json");
  }

  void AddImage(const std::string& name, const std::string& path) {
    std::lock_guard lock(mutex_);
    images_.push_back({name, path, nullptr, {}, {}});
  }

  // Loads on first use; a file that cannot be read stays listed and reports its error.
  StudioImage& Image(int id) {
    // The lock is held through loading, so two requests for the same image decode it once. The
    // reference stays usable after unlocking, because entries are only appended to the deque and a
    // loaded entry is not changed again.
    std::lock_guard lock(mutex_);
    if (id < 0 || id >= static_cast<int>(images_.size()))
      throw ToolError("no image " + std::to_string(id), tool::kExitUsage);
    StudioImage& entry = images_[static_cast<std::size_t>(id)];
    // When ReadImage throws, the pointer is still null, so the next request for this image tries
    // the file again.
    if (!entry.image) {
      tool::ReadOptions read;
      read.maxPixels = options_.maxPixels;
      Loaded(entry, tool::ReadImage(entry.path, read));
    }
    return entry;
  }

  // The display samples and the mask are derived first, while the image still holds its data; the
  // move comes last. Setting the pointer also marks the entry as loaded, so a throw in an earlier
  // step leaves it unloaded.
  static void Loaded(StudioImage& entry, tool::GreyImage image) {
    entry.display = tool::DisplayOriented(image);
    entry.anatomy = AnatomyMask(entry.display, image.width, image.height);
    entry.image = std::make_shared<const tool::GreyImage>(std::move(image));
  }

  json ImageList() {
    std::lock_guard lock(mutex_);
    json list = json::array();
    // An id is the position in the list; it stays valid because entries are not removed or
    // reordered.
    for (std::size_t i = 0; i < images_.size(); ++i)
      list.push_back({{"id", i}, {"name", images_[i].name}});
    return list;
  }

  // The folder of a settings set: "panoramic", "cephalometric", "command-line" or a folder
  // under root.
  fs::path SetFolder(const json& base) {
    const std::string set = base.value("set", "");
    if (set == "panoramic") return options_.panoramicConfig;
    if (set == "cephalometric") return options_.cephalometricConfig;
    // Without a configuration from the command line, this name falls through to the unknown set
    // error at the end.
    if (set == "command-line" && !options_.config.empty()) return options_.config;
    if (set == "folder") {
      const fs::path folder = ResolveUnderRoot(root_.string(), base.value("folder", ""));
      if (!fs::is_directory(folder))
        throw ToolError("'" + base.value("folder", "") + "' is not a folder under the root",
                        tool::kExitUsage);
      return folder;
    }
    throw ToolError("unknown settings set '" + set + "'", tool::kExitUsage);
  }

  // The text of one file of a set; a file of a folder under root must not lead out of it.
  std::string SetFileText(const json& base, const fs::path& folder, const char* file) {
    const fs::path path = folder / file;
    std::error_code error;
    // The folder itself was resolved by SetFolder, but a file in it may be a link, so its
    // canonical path is checked too. A file that does not exist skips this and reads as empty. The
    // other sets come from the studio's options and may lie outside the root.
    if (base.value("set", "") == "folder" && fs::exists(path, error) &&
        !IsUnder(root_, fs::canonical(path, error)))
      throw ToolError(
          std::string(file) + " of '" + base.value("folder", "") + "' lies outside the root",
          tool::kExitUsage);
    return ReadText(path);
  }

  // The three texts of `base` with `values` written into them.
  std::map<std::string, std::string> Texts(const json& base, const Settings& values) {
    const fs::path folder = SetFolder(base);
    std::map<std::string, std::string> texts;
    // The result has an entry for each of the three files, also for those without changes, so
    // callers can write a whole set from it.
    for (const char* file : kFiles) {
      const auto found = values.find(file);
      const std::string text = SetFileText(base, folder, file);
      texts[file] = found == values.end() ? text : UpdateSettings(text, found->second);
    }
    return texts;
  }

  void Routes(httplib::Server& server) {
    server.Get("/", [this](const httplib::Request&, httplib::Response& response) {
      // The script and the style are fetched by the browser itself, so they carry the token too.
      std::string page = kPageHtml;
      for (const std::string asset : {"studio.js\"", "studio.css\""}) {
        const auto at = page.find(asset);
        // The search text ends with the closing quote and the token goes in just before it, so
        // studio.js" becomes studio.js?token=...".
        if (at != std::string::npos) page.insert(at + asset.size() - 1, "?token=" + token_);
      }
      response.set_content(page, "text/html; charset=utf-8");
    });
    server.Get("/studio.js", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(kPageScript, "text/javascript; charset=utf-8");
    });
    server.Get("/studio.css", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(kPageStyle, "text/css; charset=utf-8");
    });
    server.Get("/api/state", [this](const httplib::Request&, httplib::Response& response) {
      json rows = json::array();
      for (const auto& row : Catalogue()) {
        rows.push_back({{"file", row.file == SettingsFile::kMain ? "main" : "SelectImageType.ini"},
                        {"section", row.section},
                        {"key", row.key},
                        {"kind", row.kind == SettingKind::kInteger ? "integer" : "decimal"},
                        {"default", row.defaultValue},
                        {"otherDefault", row.otherDefault ? row.otherDefault : ""},
                        {"computedDefault", row.computedDefault ? row.computedDefault : ""},
                        {"explanation", row.explanation}});
      }
      json state = {{"mode", options_.mode},
                    {"images", ImageList()},
                    {"catalogue", rows},
                    {"commandLineSet", !options_.config.empty()},
                    {"maxUploadBytes", options_.maxUploadBytes}};
      response.set_content(state.dump(), "application/json");
    });
    server.Post("/api/settings",
                [this](const httplib::Request& request, httplib::Response& response) {
                  const json base = json::parse(request.body);
                  const fs::path folder = SetFolder(base);
                  json files = json::object();
                  // Shows the set as it is on disk; values edited on the page play no part here.
                  for (const char* file : kFiles)
                    files[file] = ParseSettings(SetFileText(base, folder, file));
                  response.set_content(json{{"files", files}}.dump(), "application/json");
                });
    server.Get("/api/image", [this](const httplib::Request& request, httplib::Response& response) {
      const StudioImage& entry = Image(std::atoi(request.get_param_value("id").c_str()));
      // These are the samples in display orientation, not those of the file. X-Bits tells their
      // range, as they keep the image's own bit depth.
      SendSamples(response, entry.display, entry.image->width, entry.image->height);
      response.set_header("X-Bits", std::to_string(entry.image->bits));
    });
    server.Post("/api/upload", [this](const httplib::Request& request,
                                      httplib::Response& response) {
      const std::string name = fs::path(request.get_param_value("name")).filename().string();
      // The span views the request body without copying it, which holds as long as the request
      // does; decoding is finished before the handler returns.
      const std::span<const std::uint8_t> bytes(
          reinterpret_cast<const std::uint8_t*>(request.body.data()), request.body.size());
      const auto format = tool::DetectFormat(name, bytes);
      if (!format || *format == tool::ImageFormat::kRaw)
        throw ToolError(
            "'" + name + "': not an image the tool reads from an upload (PGM, PNG, TIFF or DICOM)",
            tool::kExitUsage);
      tool::ReadOptions read;
      read.maxPixels = options_.maxPixels;
      StudioImage entry{"upload: " + name, {}, nullptr, {}, {}};
      // Decoding happens before the lock is taken, so a large upload does not hold up other
      // requests. The id is read under the same lock as the append, so a second upload cannot come
      // between them.
      Loaded(entry, tool::ReadImageBytes(bytes, *format, name, read));
      std::lock_guard lock(mutex_);
      images_.push_back(std::move(entry));
      response.set_content(json{{"id", images_.size() - 1}, {"name", images_.back().name}}.dump(),
                           "application/json");
    });
    server.Post("/api/run", [this](const httplib::Request& request, httplib::Response& response) {
      Run(json::parse(request.body), response);
    });
    server.Get("/api/dump", [this](const httplib::Request& request, httplib::Response& response) {
      const std::string run = request.get_param_value("run");
      const std::string name = request.get_param_value("name");
      // A run is digits only and a name has no slash and is not "." or "..", so the joined path
      // names an entry directly in that run's dumps folder. An empty name leads to the folder
      // itself, which the regular file check turns down.
      if (run.find_first_not_of("0123456789") != std::string::npos || run.empty() ||
          name.find('/') != std::string::npos || name == ".." || name == ".")
        throw ToolError("no such dump", tool::kExitUsage);
      const fs::path path = work_ / "runs" / run / "dumps" / name;
      if (!fs::is_regular_file(path)) throw ToolError("no such dump", tool::kExitUsage);
      response.set_content(ReadText(path), "application/octet-stream");
    });
    server.Post("/api/save", [this](const httplib::Request& request, httplib::Response& response) {
      const json body = json::parse(request.body);
      const std::string folderText = body.value("folder", "");
      if (folderText.empty()) throw ToolError("give a folder to save into", tool::kExitUsage);
      // The values are checked and the texts built before a folder is created, so a request with a
      // bad value leaves nothing behind on disk.
      const auto texts = Texts(body.at("base"), ParseValues(body.value("values", json())));
      const fs::path folder = ResolveUnderRoot(root_.string(), folderText);
      fs::create_directories(folder);
      // Created folders could have raced with a link; check again what exists now.
      if (!IsUnder(root_, fs::canonical(folder)))
        throw ToolError("'" + folderText + "' lies outside the root", tool::kExitUsage);
      json written = json::array();
      for (const auto& [file, text] : texts) {
        // Unchanged files are written along with the changed ones, so the folder is a complete set
        // by itself.
        WriteText(folder / file, text);
        written.push_back((folder / file).string());
      }
      response.set_content(json{{"written", written}}.dump(), "application/json");
    });
    server.Post(
        "/api/render", [this](const httplib::Request& request, httplib::Response& response) {
          const json body = json::parse(request.body);
          // The same merge as for saving, but the texts go back in the reply and nothing is
          // written.
          const auto texts = Texts(body.at("base"), ParseValues(body.value("values", json())));
          response.set_content(json{{"files", texts}}.dump(), "application/json");
        });
  }

  // Writes the samples low byte first, whatever the machine's own order: 0x1234 goes out as 0x34,
  // 0x12. The size travels in headers, so the body is nothing but samples.
  static void SendSamples(httplib::Response& response, const std::vector<std::uint16_t>& samples,
                          int width, int height) {
    std::string body(samples.size() * 2, '\0');
    for (std::size_t i = 0; i < samples.size(); ++i) {
      body[2 * i] = static_cast<char>(samples[i] & 0xff);
      body[2 * i + 1] = static_cast<char>(samples[i] >> 8);
    }
    response.set_content(std::move(body), "application/octet-stream");
    response.set_header("X-Width", std::to_string(width));
    response.set_header("X-Height", std::to_string(height));
  }

  // The margin around a crop that the largest filter reaches into, from the sigmas and the
  // layer-5 median of the run's main file (filter radii are in pixels).
  static int CropMargin(const SectionValues& main) {
    // With nothing larger in the settings, the reach is 66 and the margin 66 + 16 = 82. A layer
    // sigma of 40 raises it to 120 + 16 = 136, and very large sigmas stop at 512, which bounds the
    // extra area to enhance.
    double reach = 22.0 * 3;  // the trend Gaussian's default sigma, three sigmas
    const auto parameters = main.find("PARAMETER");
    if (parameters != main.end()) {
      for (const auto& [key, value] : parameters->second) {
        // Eleven characters cover "Sigma Layer", so the keys of the separate layers match whatever
        // follows that prefix.
        if (::strncasecmp(key.c_str(), "Sigma Layer", 11) == 0)
          reach = std::max(reach, 3 * std::atof(value.c_str()));
        if (::strcasecmp(key.c_str(), "Median Layer 5") == 0)
          reach = std::max(reach, 2.0 * std::atof(value.c_str()));
      }
    }
    return std::clamp(static_cast<int>(std::ceil(reach)) + 16, 64, 512);
  }

  // The library inverts an image within its own smallest and largest sample (before it starts
  // and again on the result), so a crop alone would be shifted against the whole image. The
  // whole image's extremes therefore go into the two corners of the enhanced region farthest
  // from the part returned, where the margin keeps their neighbourhood out of view; a 5 x 5
  // block of each, as a single pixel is taken for noise by the first median.
  static constexpr int kExtremeBlock = 5;
  // Here x and y count from the corner of the region, not of the image. The region is changed in
  // place, so it must be the run's own copy.
  static void CarryExtremes(tool::GreyImage& region, const tool::GreyImage& image, int x, int y,
                            int w, int h) {
    const auto [low, high] = std::minmax_element(image.samples.begin(), image.samples.end());
    struct Corner {
      int cx, cy, distance;
    };
    std::vector<Corner> corners;
    for (const int cx : {0, region.width - 1}) {
      for (const int cy : {0, region.height - 1}) {
        // The distance to the view is 0 on an axis where the corner lies within it. For a region
        // 200 wide with a view of 36 columns from 82, the left corner is 82 away and the right one
        // 199 - 117 = 82. The larger of the two axes counts, as a gap on one axis is enough to
        // keep a block out of view.
        const int dx = cx < x ? x - cx : std::max(0, cx - (x + w - 1));
        const int dy = cy < y ? y - cy : std::max(0, cy - (y + h - 1));
        corners.push_back({cx, cy, std::max(dx, dy)});
      }
    }
    std::sort(corners.begin(), corners.end(),
              [](const Corner& a, const Corner& b) { return a.distance > b.distance; });
    // The corners are sorted farthest first, so testing the second covers both that are used. A
    // distance of 5 is just enough: the block fills columns 0 to 4 and the view starts at 5.
    if (corners[1].distance < kExtremeBlock) return;  // no room outside the view
    for (int k = 0; k < 2; ++k) {
      // The block grows inwards from its corner, so on the far side it starts five samples before
      // the end.
      const int x0 = corners[k].cx == 0 ? 0 : region.width - kExtremeBlock;
      const int y0 = corners[k].cy == 0 ? 0 : region.height - kExtremeBlock;
      for (int yy = y0; yy < y0 + kExtremeBlock; ++yy)
        for (int xx = x0; xx < x0 + kExtremeBlock; ++xx)
          region.samples[static_cast<std::size_t>(yy) * region.width + xx] = k == 0 ? *low : *high;
    }
  }

  // Carries one enhancement from request to reply. Settings and crop are checked first, so that a
  // bad request fails before folders or a child exist. The region enhanced (cx, cy, cw, ch) is the
  // region returned (x, y, w, h) plus a margin, and both are in whole image coordinates. Old
  // folders are tidied after the child has ended, also for an overtaken request, and the figures
  // are computed from the cropped result.
  void Run(const json& body, httplib::Response& response) {
    const StudioImage& entry = Image(body.at("image").get<int>());
    const int mode = body.value("mode", options_.mode);
    Settings values = ParseValues(body.value("values", json()));
    const std::string mainFile = MainFileOfMode(mode);
    const bool layers = body.value("layers", false);
    // Added to the values before the texts are built, so it reaches the run's settings file like a
    // setting from the page. The mode decides which file that is.
    if (layers) values[mainFile]["MISCELLANEOUS"]["SAVE INTERMEDIATE IMAGE"] = "1";
    const auto texts = Texts(body.at("base"), values);
    const tool::GreyImage& image = *entry.image;
    int x = 0, y = 0, w = image.width, h = image.height;  // the region returned
    int cx = 0, cy = 0, cw = w, ch = h;                   // the region enhanced
    // A run with layers ignores the crop and enhances the whole image.
    if (body.contains("crop") && body["crop"].is_array() && !layers) {
      const auto& crop = body["crop"];
      // The corner is clamped first, as the room left for the size depends on it: in an image 1000
      // wide, x = 990 with a width of 50 gives a width of 10.
      x = std::clamp(crop.at(0).get<int>(), 0, image.width - 1);
      y = std::clamp(crop.at(1).get<int>(), 0, image.height - 1);
      w = std::clamp(crop.at(2).get<int>(), 1, image.width - x);
      h = std::clamp(crop.at(3).get<int>(), 1, image.height - y);
      // Taken from the merged texts, so a sigma just edited on the page already counts.
      const int margin = CropMargin(ParseSettings(texts.at(mainFile)));
      // The margin is cut off at the image's edges. With a width of 1000, x = 100, w = 200 and a
      // margin of 82, the region starts at 18 and is 382 - 18 = 364 wide; with x = 50 it starts at
      // 0 and is 332 wide.
      cx = std::max(0, x - margin);
      cy = std::max(0, y - margin);
      cw = std::min(image.width, x + w + margin) - cx;
      ch = std::min(image.height, y + h + margin) - cy;
    }
    // The counter is atomic, so requests handled at the same time get different numbers and
    // thereby separate folders.
    const std::uint64_t id = ++runs_;
    const fs::path folder = work_ / "runs" / std::to_string(id);
    fs::create_directories(folder / "config");
    if (layers) fs::create_directories(folder / "dumps");
    for (const auto& [file, text] : texts) WriteText(folder / "config" / file, text);

    tool::GreyImage region = image;
    // When the margin reaches the whole image, the region already contains the true extremes and
    // stays as it is.
    if (cw != image.width || ch != image.height) {
      region.samples = Crop(image.samples, image.width, cx, cy, cw, ch);
      region.width = cw;
      region.height = ch;
      CarryExtremes(region, image, x - cx, y - cy, w, h);
    }
    const fs::path logFolder = work_ / "log";
    // The work runs in the forked child on a copy of this process's memory. Moving the region
    // there leaves the parent's untouched, and nothing the child changes in memory comes back
    // except the bytes it returns.
    auto reply = runner_.Run([&]() {
      const tool::LibrarySession library((folder / "config").string(), logFolder.string(),
                                         layers ? (folder / "dumps").string() : "");
      tool::EnhanceOptions enhance;
      enhance.mode = mode;
      enhance.sourceName = entry.name;
      const tool::Enhancement result = tool::EnhanceImage(library, std::move(region), enhance);
      // Layout of the reply: four bytes of level, four of width, then two per sample, so a 2 x 2
      // result takes 16 bytes. Parent and child are the same program, so plain memory copies agree
      // on byte order; the reading below must follow the same layout.
      std::vector<char> bytes(8 + result.output.samples.size() * 2);
      std::memcpy(bytes.data(), &result.window.level, 4);
      std::memcpy(bytes.data() + 4, &result.window.width, 4);
      std::memcpy(bytes.data() + 8, result.output.samples.data(), result.output.samples.size() * 2);
      return bytes;
    });
    // Only the latest few runs keep their folders, and of the runs with dumps (dozens of
    // full-size images each) only the latest, which the layers view reads.
    std::error_code ignored;
    {
      std::lock_guard lock(mutex_);
      // Run 7 removes the folder of run 4, unless that one holds the dumps being kept.
      if (id > 3 && id - 3 != layersRun_)
        fs::remove_all(work_ / "runs" / std::to_string(id - 3), ignored);
      // Only a layers run that delivered a result replaces the kept one; an overtaken run leaves
      // the earlier dumps in place.
      if (layers && reply) {
        if (layersRun_ != 0) fs::remove_all(work_ / "runs" / std::to_string(layersRun_), ignored);
        layersRun_ = id;
      }
    }
    if (!reply) {
      // Being overtaken is a normal outcome, and a status of its own keeps it apart from a failed
      // enhancement.
      Error(response, 409, "superseded by a newer request");
      return;
    }
    int level = 0, windowWidth = 0;
    std::memcpy(&level, reply->data(), 4);
    std::memcpy(&windowWidth, reply->data() + 4, 4);
    std::vector<std::uint16_t> output((reply->size() - 8) / 2);
    std::memcpy(output.data(), reply->data() + 8, output.size() * 2);
    // Crop trusts its rectangle, so a result of another size has to be caught before it is cut.
    if (static_cast<int>(output.size()) != cw * ch)
      throw ToolError("the enhancement returned a wrong size");
    // x - cx turns image coordinates into region coordinates: with x = 100 and cx = 18 the view
    // starts at column 82 of the result.
    if (cw != w || ch != h) output = Crop(output, cw, x - cx, y - cy, w, h);

    // The mask was made from the whole image and is only cut here, so a pixel counts as anatomy or
    // not regardless of the crop chosen.
    const auto anatomy = Crop(entry.anatomy, image.width, x, y, w, h);
    const auto before = Crop(entry.display, image.width, x, y, w, h);
    // A 12 bit image gives 4095. The input is measured against its own full scale and the output
    // against 4095, so the percentages can be compared across bit depths.
    const int inputScale = static_cast<int>((1u << image.bits) - 1u);
    const json figures = {{"before", FiguresJson(Measure(before, w, h, inputScale, anatomy))},
                          {"after", FiguresJson(Measure(output, w, h, 4095, anatomy))}};
    json dumps = json::array();
    if (layers) {
      std::vector<std::pair<std::string, std::uintmax_t>> found;
      for (const auto& file : fs::directory_iterator(folder / "dumps", ignored))
        if (file.path().extension() == ".raw")
          found.emplace_back(file.path().filename().string(), file.file_size(ignored));
      // Sorted by name, as the directory lists its files in no fixed order.
      std::sort(found.begin(), found.end());
      for (const auto& [name, size] : found) dumps.push_back({{"name", name}, {"bytes", size}});
    }
    SendSamples(response, output, w, h);
    response.set_header("X-Region", std::to_string(x) + "," + std::to_string(y) + "," +
                                        std::to_string(w) + "," + std::to_string(h));
    response.set_header("X-Window", std::to_string(level) + "," + std::to_string(windowWidth));
    // The body holds samples alone, so the rest of the answer travels as JSON in a header. The
    // margin is the number of columns enhanced to the left of the view, which is 0 at the image's
    // left edge.
    response.set_header("X-Info", json{{"figures", figures},
                                       {"run", id},
                                       {"dumps", dumps},
                                       {"margin", cx == x && cw == w ? 0 : x - cx}}
                                      .dump());
  }

  StudioOptions options_;
  std::string token_;
  fs::path root_;
  // Holds the runs' settings and dumps and the library's logs; the destructor removes it whole.
  fs::path work_;
  // Guards the list of images, their loading and layersRun_; it is not held while an enhancement
  // runs.
  std::mutex mutex_;
  std::deque<StudioImage> images_;  // stable references while uploads are added
  std::atomic<std::uint64_t> runs_{0};
  std::uint64_t layersRun_ = 0;  // the run whose dumps the layers view shows (under mutex_)
  // One runner serves all requests, so a run started from a second browser window also ends the
  // one in progress.
  LatestRun runner_;
};

}  // namespace

// Accepts a relative path or an absolute one, as long as it ends up under the root, and returns it
// in canonical form. The path need not exist yet, so that a new folder can be named for saving.
// With the root /data, "sets/a" gives /data/sets/a, while "new/../../etc" comes out as /etc and is
// refused.
std::string ResolveUnderRoot(const std::string& rootText, const std::string& relative) {
  std::error_code error;
  const fs::path root = fs::canonical(rootText, error);
  if (error) throw ToolError("the root '" + rootText + "' does not exist", tool::kExitUsage);
  if (relative.empty()) throw ToolError("an empty path", tool::kExitUsage);
  fs::path path = fs::path(relative).is_absolute() ? fs::path(relative) : root / relative;
  // Every existing part is resolved through its links; ".." is applied after that.
  path = fs::weakly_canonical(path, error);
  if (error || !IsUnder(root, path))
    throw ToolError("'" + relative + "' lies outside the root", tool::kExitUsage);
  return path.string();
}

// Returns once the server has been stopped; the studio's destructor then removes the work folder.
int RunStudio(const StudioOptions& options) {
  Studio studio(options);
  return studio.Serve();
}

}  // namespace ulvane::studio
