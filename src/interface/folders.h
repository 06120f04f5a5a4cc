// The working folders: where settings are read, where the log and the text tables go, and
// where the image dumps go. Folder texts end in the platform's separator ('/' on Linux, '\' on
// Windows) once set; the names below write it as '/'.
#pragma once

#include <string>

namespace ulvane {

// Copies of the current folder texts.
std::string ConfigFolder();
std::string LogFolder();
std::string ImageSaveFolder();
std::string RawImageFilePath();

// Appends a '/' unless the text already ends in one; an empty text becomes "/".
std::string WithTrailingSeparator(std::string folder);

// Folder text followed directly by name: no separator is inserted.
std::string JoinPath(const std::string& folder, const std::string& name);

// Creates the folder and every missing folder above it; failures are ignored.
void CreateFolderTree(const std::string& folder);

// Deletes the ".raw" files (any case) directly in the folder; an empty folder argument stands
// for ImageSaveFolder, and an ImageSaveFolder not yet set means nothing to purge.
void PurgeRawFiles(const std::string& folder);

// The folder part of SetIniNLogPath: config folder (fallback: the library folder's
// "Config/"), log folder (fallback: the library folder), and ImageSaveFolder reset to
// LogFolder + "Tmp/", created if missing.
void SetConfigAndLogFolders(const std::string& configFolder, const std::string& logFolder);

// SetImageSavePath: sets ImageSaveFolder (created if missing, fallback: the library folder)
// and purges its ".raw" files.
void SetImageSaveFolder(const std::string& folder);

void SetRawImageFilePathText(const std::string& path);

// Puts the four texts back to their values at load (for tests).
void ResetFoldersForTesting();

}  // namespace ulvane
