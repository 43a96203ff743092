/*
 * Finds the running program's file and the per-user roaming and local data folders on Windows,
 * reading the folders from the AppData and LocalAppData environment variables.
 */
#include <windows.h>

#include <string>

#include "platform/paths.h"
#include "platform/win32/wide.h"

namespace tamberlo::platform {

const char* const kServerProgramName = "llama-server.exe";

Result<std::filesystem::path> executablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return Error{"GetModuleFileName: " + systemMessage(::GetLastError())};
        // A result equal to the buffer size means the name was cut short, so the buffer doubles
        // (260, 520, 1040) and the call repeats.
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

namespace {

Result<std::filesystem::path> folderFromEnvironment(const wchar_t* variable, const char* name) {
    DWORD n = ::GetEnvironmentVariableW(variable, nullptr, 0);
    // With no buffer the call returns the length including the terminating null, so 0 means unset
    // and 1 means empty.
    if (n <= 1) return Error{std::string("%") + name + "% is not defined"};
    std::wstring value(n, L'\0');
    n = ::GetEnvironmentVariableW(variable, value.data(), n);
    // The second call returns the length without the null, which trims the terminator from value.
    value.resize(n);
    if (value.empty()) return Error{std::string("%") + name + "% is not defined"};
    return std::filesystem::path(value);
}

}  // namespace

Result<std::filesystem::path> roamingFolder() { return folderFromEnvironment(L"AppData", "AppData"); }

Result<std::filesystem::path> localCacheFolder() {
    return folderFromEnvironment(L"LocalAppData", "LocalAppData");
}

}  // namespace tamberlo::platform
