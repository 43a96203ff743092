/*
 * Inline helpers shared by the Windows sources. widen and narrow first ask the API for the output
 * length, then fill a string of exactly that size, and systemMessage turns an error code into
 * UTF-8 text.
 */
#pragma once
// UTF-8 inside the program, UTF-16 at the Windows API.

#include <windows.h>

#include <string>
#include <string_view>

namespace tamberlo::platform {

inline std::wstring widen(std::string_view text) {
    // Empty input returns at once, without calling the API.
    if (text.empty()) return {};
    // Because the input length is passed explicitly, the count excludes any terminator, and the
    // output string holds only the converted characters.
    int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

inline std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                  nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                          nullptr);
    return out;
}

// The system's own text for an error code, without the trailing line break.
inline std::string systemMessage(DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                   FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // If FormatMessageW finds no text, the code itself is used, for example "error 5".
    std::wstring text = n ? std::wstring(buffer, n) : L"error " + std::to_wstring(code);
    if (buffer) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    return narrow(text);
}

}  // namespace tamberlo::platform
