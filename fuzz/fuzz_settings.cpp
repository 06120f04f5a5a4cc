// Arbitrary bytes as the three settings files, then a full enhancement of a small image with
// them, through the exported interface. Input layout: byte 0 picks the mode, the rest is split
// at NUL bytes into "Ulvane.ini", "Dovrik.ini" and "SelectImageType.ini".
//
// Each input rewrites the three files, every settings key is read from its file afresh and
// every log line is written on its own, so the files live in memory (/dev/shm) when the system
// has it: on a disk the rewritten files were flushed on every input. The log file is emptied
// every few hundred inputs, or a campaign of millions of inputs would fill the disk or memory.
//
// The log's writer thread is woken for every line; on the one core a fuzzing process gets, a
// woken writer preempted the enhancement at each line, two task switches per line. As a batch
// process (no preemption on wake-up) the writer drains the queue when the enhancement yields.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ulvane/Ulvane.h"

namespace {

constexpr unsigned kRunsBetweenLogTruncations = 256;

std::string g_root;
std::string g_logFile;

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);
}

// A folder in memory when there is one, else in the temporary folder.
std::string MakeRoot() {
  std::string base = "/dev/shm";
  struct stat info {};
  if (::stat(base.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      ::access(base.c_str(), W_OK) != 0) {
    const char* temporary = std::getenv("TMPDIR");
    base = temporary != nullptr && *temporary != '\0' ? temporary : "/tmp";
  }
  std::string pattern = base + "/ulvane-fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

void RemoveRoot() {
  std::error_code ignored;
  std::filesystem::remove_all(g_root, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Before the first log line starts the writer, which inherits the policy.
  const sched_param parameters{};
  (void)::sched_setscheduler(0, SCHED_BATCH, &parameters);
  g_root = MakeRoot();
  std::atexit(RemoveRoot);
  ::mkdir((g_root + "/config").c_str(), 0777);
  SetIniNLogPath((g_root + "/config").c_str(), g_root.c_str());
  std::vector<char> logFile(4096);
  GetLogFileName(logFile.data());
  g_logFile = logFile.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const int kModes[] = {0, 1, 2, 3};
  const int mode = kModes[data[0] % 4];
  const char* names[] = {"Ulvane.ini", "Dovrik.ini", "SelectImageType.ini"};
  std::size_t start = 1;
  for (int part = 0; part < 3; ++part) {
    std::size_t end = start;
    while (end < size && data[end] != 0) ++end;
    WriteFile(g_root + "/config/" + names[part], data + std::min(start, size),
              end > start ? end - start : 0);
    start = end + 1;
  }
  const int width = 23, height = 17;
  std::vector<unsigned short> image(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < image.size(); ++i) {
    image[i] = static_cast<unsigned short>((i * 2654435761u >> 7) % 9000 + (i % width) * 100);
  }
  unsigned short* result = ImageEnhancement(image.data(), width, height, 0, mode);
  std::free(result);
  int level = 0, windowWidth = 0;
  AutoWindowing(image.data(), width, height, &level, &windowWidth, 16383, mode);

  // The log is opened for appending, so its writer goes on at the new end.
  static unsigned runs = 0;
  if (++runs % kRunsBetweenLogTruncations == 0 && !g_logFile.empty()) {
    [[maybe_unused]] const int ignored = ::truncate(g_logFile.c_str(), 0);
  }
  return 0;
}
