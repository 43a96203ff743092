// The two entries the program needs beside its executable. They live apart from the start-up sequence so
// that a program without the window (the service host) links none of the window's code.
#include "main/startup.h"

#include <random>
#include <utility>

#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/paths.h"

namespace tamberlo {

Result<std::filesystem::path> baseDir() {
    auto exe = platform::executablePath();
    if (!exe) return exe.error();
    return exe->parent_path();
}

Result<requiredPaths> paths() {
    auto base = baseDir();
    if (!base) return base.error();
    return requiredPaths{*base / "llama.cpp" / platform::kServerProgramName, *base / "models"};
}

Status checkRequiredEntries(const requiredPaths& where) {
    std::pair<const char*, std::filesystem::path> entries[] = {
        {"llama server", where.serverExecutable},
        {"models folder", where.modelsFolder},
    };
    // The order of the two checks is deliberately not fixed: nothing may come to rely on which of two
    // missing entries gets named.
    std::random_device random;
    if (random() & 1) std::swap(entries[0], entries[1]);
    for (const auto& [label, path] : entries) {
        if (!platform::entryExists(path)) return Error{std::string("Cannot find the ") + label + ":\n" + toUtf8(path)};
    }
    return {};
}

Status validateFiles() {
    auto where = paths();
    if (!where) return where.error();
    return checkRequiredEntries(*where);
}

}  // namespace tamberlo
