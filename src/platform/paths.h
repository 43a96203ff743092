#pragma once
// Where things are: the running executable and the two per-user folders the product keeps files in.

#include <filesystem>

#include "core/result.h"

namespace tamberlo::platform {

// File name of the model server program inside the llama.cpp folder.
extern const char* const kServerProgramName;

// Full path of the running executable.
Result<std::filesystem::path> executablePath();

// The user's roaming settings folder (%AppData%; $XDG_CONFIG_HOME or ~/.config).
Result<std::filesystem::path> roamingFolder();

// The user's local cache folder (%LocalAppData%; $XDG_CACHE_HOME or ~/.cache).
Result<std::filesystem::path> localCacheFolder();

}  // namespace tamberlo::platform
