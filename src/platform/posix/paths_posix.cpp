/*
 * Finds the running program's own file and the per-user config and cache folders on POSIX systems.
 * Each query returns an Error instead of a path when the system call or the environment gives
 * nothing usable.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/paths.h"

namespace tamberlo::platform {

const char* const kServerProgramName = "llama-server";

Result<std::filesystem::path> executablePath() {
    std::string buffer(4096, '\0');
    // readlink adds no terminating null: n is the number of bytes written, and it is used below to
    // cut the zero-filled buffer to the path's length.
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return Error{std::string("readlink /proc/self/exe: ") + std::strerror(errno)};
    buffer.resize(static_cast<std::size_t>(n));
    return std::filesystem::path(buffer);
}

namespace {

// The XDG base directory rule: the variable when it holds an absolute path, else a folder under $HOME.
Result<std::filesystem::path> xdgFolder(const char* variable, const char* fallbackUnderHome) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') return std::filesystem::path(value);
    const char* home = std::getenv("HOME");
    if (home && home[0] != '\0') return std::filesystem::path(home) / fallbackUnderHome;
    return Error{std::string("$") + variable + " and $HOME are not defined"};
}

}  // namespace

Result<std::filesystem::path> roamingFolder() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }

Result<std::filesystem::path> localCacheFolder() { return xdgFolder("XDG_CACHE_HOME", ".cache"); }

}  // namespace tamberlo::platform
