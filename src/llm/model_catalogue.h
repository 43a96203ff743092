#pragma once
// The list of model files the user can run, read once from the models folder at start.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/files.h"

namespace tamberlo {

struct app;

struct modelInfo {
    std::string Name;                                       // file name less its extension
    std::string File;                                       // file name with its extension, no folder
    std::shared_ptr<const std::vector<std::int64_t>> ContextSizes;  // shared by every entry of one scan
};

// The context sizes every model offers, ascending.
std::shared_ptr<const std::vector<std::int64_t>> standardContextSizes();

// The catalogue entries that a folder listing yields, in ascending byte order of the names.
std::vector<modelInfo> catalogueFromListing(std::vector<platform::FolderEntry> entries);

// Lists the given models folder into a catalogue, or fails with the listing's or the empty folder's text.
Result<std::vector<modelInfo>> scanModelsFolder(const std::filesystem::path& folder);

// Fills app.models from the models folder beside the executable.
Status scanModels(app& a);

}  // namespace tamberlo
