/*
 * Keeps the custom instructions in custom_instructions.txt, inside the product folder under the
 * roaming folder. Loading falls back to the default text when the path or the read fails. A
 * readable empty file yields empty instructions.
 */
#include "core/instructions.h"

#include "core/product.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace tamberlo {

Result<std::filesystem::path> instructionsPath() {
    auto roaming = platform::roamingFolder();
    if (!roaming) return roaming.error();
    return *roaming / kProductFolder / "custom_instructions.txt";
}

std::string loadInstructions() {
    auto path = instructionsPath();
    if (!path) return kDefaultInstructions;
    auto content = platform::readWholeFile(*path);
    if (!content) return kDefaultInstructions;
    return *content;
}

Status saveInstructions(const std::string& text) {
    auto path = instructionsPath();
    if (!path) return path.error();
    // The parent folders are created first, so the first save also works.
    if (auto made = platform::createFolders(path->parent_path()); !made) return made;
    // Replaced as a whole, so a failed or interrupted save keeps the previous instructions.
    return platform::replaceFileContents(*path, text);
}

}  // namespace tamberlo
