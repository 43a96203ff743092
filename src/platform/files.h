#pragma once
// File system operations whose failures carry the system's own text, naming the path involved.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tamberlo::platform {

struct FolderEntry {
    std::string name;  // UTF-8
    bool isDirectory = false;
};

// Fails when the entry's attributes cannot be read (missing, access denied, bad path).
Status entryExists(const std::filesystem::path& path);

// The entries of one folder, not descending into subfolders, in no particular order.
Result<std::vector<FolderEntry>> listFolder(const std::filesystem::path& folder);

// Creates the folder and any missing parents (mode 0755).
Status createFolders(const std::filesystem::path& folder);

Result<std::string> readWholeFile(const std::filesystem::path& path);

// Creates the file (mode 0644) or empties it, then writes all bytes.
Status writeFileTruncating(const std::filesystem::path& path, std::string_view bytes);

// Writes a temporary file beside the target, flushes it to disk and renames it over the target, so the
// target holds either its old or its new content, never a part. Failures name the target, not the
// temporary file, which is removed.
Status replaceFileContents(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tamberlo::platform
