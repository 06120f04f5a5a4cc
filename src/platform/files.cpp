// The parts of the file services that are the same on every platform.
#include "platform/files.h"

#include <fstream>
#include <mutex>
#include <sstream>

namespace ulvane::platform {
namespace {
std::mutex g_freeSpaceMutex;
FreeSpaceQuery g_freeSpaceQuery;
}  // namespace

std::optional<std::uint64_t> FreeBytesOfVolume(const std::string& path) {
  FreeSpaceQuery query;
  {
    // The query is copied under the lock and called after its release, so a slow query blocks no
    // other caller and one that replaces the query itself cannot deadlock.
    std::lock_guard lock(g_freeSpaceMutex);
    query = g_freeSpaceQuery;
  }
  return query ? query(path) : QueryVolumeFreeBytes(path);
}

void SetFreeSpaceQueryForTesting(FreeSpaceQuery query) {
  std::lock_guard lock(g_freeSpaceMutex);
  g_freeSpaceQuery = std::move(query);
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  if (IsFolder(path)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  // An empty file sets failbit on buffer, not on in, so the result is an empty string rather than
  // nothing.
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(buffer).str();
}

}  // namespace ulvane::platform
