/*
 * Keeps the four working folder texts in the shared library objects and does the disk work that
 * goes with setting them. The getters return copies, so a caller's text does not change when a
 * later set-up call replaces the folder. Nothing here takes a lock; the exported set-up calls hold
 * theirs around the setters. Setting the config and log folders also replaces the image save
 * folder, so a host's own choice must be set afterwards.
 */
#include "interface/folders.h"

#include <cctype>

#include "interface/library_objects.h"
#include "log/processing_log.h"
#include "platform/files.h"

namespace ulvane {

std::string ConfigFolder() { return Library().configFolder; }
std::string LogFolder() { return Library().logFolder; }
std::string ImageSaveFolder() { return Library().imageSaveFolder; }
std::string RawImageFilePath() { return Library().rawImageFilePath; }

std::string WithTrailingSeparator(std::string folder) {
  if (folder.empty() || folder.back() != platform::kSeparator) folder += platform::kSeparator;
  return folder;
}

std::string JoinPath(const std::string& folder, const std::string& name) { return folder + name; }

void CreateFolderTree(const std::string& folder) {
  const std::string path = WithTrailingSeparator(folder);
  if (platform::PathExists(path)) return;
  // Cuts the path at each separator, parents first: "/a/b/" creates "/a", then "/a/b". The
  // trailing separator added above brings in the last folder, and i > 0 skips the empty text
  // before a leading one.
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == platform::kSeparator && i > 0) platform::CreateOneFolder(path.substr(0, i));
  }
}

void PurgeRawFiles(const std::string& folder) {
  std::string target = folder.empty() ? ImageSaveFolder() : folder;
  if (target.empty()) return;  // no dump folder set yet: nothing to purge
  // Must stay after the empty check: an empty text would become a lone separator, and the purge
  // would run on the root folder.
  target = WithTrailingSeparator(target);
  if (!platform::PathExists(target)) return;
  for (const auto& entry : platform::ListFolder(target)) {
    if (entry.isFolder) continue;
    const std::string path = target + entry.name;
    // Without this, size() - 4 would wrap around and substr would throw.
    if (path.size() < 4) continue;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (tail == ".raw") platform::DeleteFileAt(path);
  }
}

void SetConfigAndLogFolders(const std::string& configFolder, const std::string& logFolder) {
  LibraryObjects& library = Library();
  std::string config = WithTrailingSeparator(configFolder);
  if (!platform::PathExists(config))
    config = platform::LibraryFolder() + "Config" + platform::kSeparator;
  library.configFolder = config;

  std::string log = WithTrailingSeparator(logFolder);
  if (!platform::PathExists(log)) log = platform::LibraryFolder();
  library.logFolder = WithTrailingSeparator(log);

  library.imageSaveFolder = JoinPath(library.logFolder, std::string("Tmp") + platform::kSeparator);
  if (!platform::PathExists(library.imageSaveFolder)) CreateFolderTree(library.imageSaveFolder);
}

void SetImageSaveFolder(const std::string& folder) {
  std::string target = WithTrailingSeparator(folder);
  LogPrint(LOG_INFO, "void CUlvane::SetImageSavePath: %s", target.c_str());
  if (!platform::PathExists(target)) CreateFolderTree(target);
  // Creation reports no failure, so only this second look shows whether the fallback is needed.
  if (!platform::PathExists(target)) {
    target = platform::LibraryFolder();
    LogPrint(LOG_INFO, "      SetImageSavePath() Path: %s", target.c_str());
  }
  Library().imageSaveFolder = target;
  PurgeRawFiles(target);
}

void SetRawImageFilePathText(const std::string& path) { Library().rawImageFilePath = path; }

void ResetFoldersForTesting() {
  LibraryObjects& library = Library();
  library.logFolder = platform::kInitialLogFolder;
  library.configFolder.clear();
  library.imageSaveFolder.clear();
  library.rawImageFilePath.clear();
}

}  // namespace ulvane
