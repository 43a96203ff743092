/*
 * Builds the list of runnable models. scanModels finds the models folder through paths(), and
 * scanModelsFolder lists it. catalogueFromListing sorts the entries by name, keeps files ending in
 * .gguf in any letter case, and gives every entry one shared list of context sizes.
 */
#include "core/ascii.h"
#include "llm/model_catalogue.h"


#include "main/app.h"
#include "main/startup.h"
#include "platform/path_text.h"

namespace tamberlo {
// Each call makes a new list, and catalogueFromListing calls it once, so all entries of one scan
// share it.
std::shared_ptr<const std::vector<std::int64_t>> standardContextSizes() {
    return std::make_shared<const std::vector<std::int64_t>>(
        std::vector<std::int64_t>{512, 1024, 2048, 4096, 8192, 16384, 32768, 65536});
}

std::vector<modelInfo> catalogueFromListing(std::vector<platform::FolderEntry> entries) {
    // std::string compares as unsigned bytes, so "B.gguf" sorts before "a.gguf".
    std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.name < y.name; });
    auto sizes = standardContextSizes();
    std::vector<modelInfo> models;
    for (const auto& entry : entries) {
        if (entry.isDirectory) continue;
        auto dot = entry.name.rfind('.');
        // For "Qwen.Q4.GGUF", rfind finds the last dot, giving extension ".GGUF" and name
        // "Qwen.Q4"; a name without a dot has an empty extension and is skipped.
        std::string_view extension = dot == std::string::npos ? std::string_view{} : std::string_view(entry.name).substr(dot);
        if (!equalsIgnoringAsciiCase(extension, ".gguf")) continue;
        models.push_back({entry.name.substr(0, dot), entry.name, sizes});
    }
    return models;
}

Result<std::vector<modelInfo>> scanModelsFolder(const std::filesystem::path& folder) {
    auto listing = platform::listFolder(folder);
    if (!listing) return listing.error();
    auto models = catalogueFromListing(std::move(*listing));
    if (models.empty()) return Error{"Cannot find any .gguf models in:\n" + toUtf8(folder)};
    return models;
}

Status scanModels(app& a) {
    auto where = paths();
    if (!where) return where.error();
    auto models = scanModelsFolder(where->modelsFolder);
    if (!models) return models.error();
    // Appends to what app.models already holds; on any failure it is left untouched.
    a.models.insert(a.models.end(), models->begin(), models->end());
    return {};
}

}  // namespace tamberlo
