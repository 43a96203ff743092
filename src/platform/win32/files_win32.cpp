/*
 * Implements the file helpers on Windows with the wide-character API, turning failures into an
 * Error that names the operation, the path in UTF-8 and the system's own text. Reads open the file
 * sharing read, write and delete. replaceFileContents writes a randomly named sibling, flushes it
 * and moves it over the target, so readers find either the old or the new contents.
 */
#include <windows.h>

#include <random>

#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/win32/wide.h"

namespace tamberlo::platform {
namespace {

Error systemError(const char* operation, const std::filesystem::path& path, DWORD code) {
    return Error{std::string(operation) + " " + toUtf8(path) + ": " + systemMessage(code)};
}

DWORD writeAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile takes a DWORD length, so the view is written in pieces of at most 1u << 30
        // bytes; a 3 GiB view takes at least three calls.
        DWORD chunk = bytes.size() > 1u << 30 ? 1u << 30 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return ::GetLastError();
        // A short write advances the view only by what was written, and the loop retries the rest.
        bytes.remove_prefix(written);
    }
    return 0;
}

}  // namespace

Status entryExists(const std::filesystem::path& path) {
    if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return systemError("GetFileAttributes", path, ::GetLastError());
    return {};
}

Result<std::vector<FolderEntry>> listFolder(const std::filesystem::path& folder) {
    WIN32_FIND_DATAW data;
    // FindFirstFileW takes a pattern, so "*" is appended to match every entry in the folder.
    HANDLE find = ::FindFirstFileW((folder / L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return systemError("open", folder, ::GetLastError());
    std::vector<FolderEntry> entries;
    do {
        std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        entries.push_back({narrow(name), (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (::FindNextFileW(find, &data));
    // The error is read before FindClose can change it: ERROR_NO_MORE_FILES is the normal end of
    // the listing, and any other code is reported.
    DWORD error = ::GetLastError();
    ::FindClose(find);
    if (error != ERROR_NO_MORE_FILES) return systemError("readdir", folder, error);
    return entries;
}

Status createFolders(const std::filesystem::path& folder) {
    std::filesystem::path current;
    for (const auto& part : folder) {
        current /= part;
        // The drive name and the root cannot be created, so they are skipped: for C:\a\b the parts
        // are C:, \, a and b, and only C:\a and C:\a\b are created.
        if (current == current.root_path() || current == current.root_name()) continue;
        if (!::CreateDirectoryW(current.c_str(), nullptr)) {
            DWORD error = ::GetLastError();
            // An existing entry counts as success only when it is a folder; a file of that name is
            // reported as ERROR_DIRECTORY.
            if (error != ERROR_ALREADY_EXISTS) return systemError("mkdir", current, error);
            DWORD attributes = ::GetFileAttributesW(current.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
                return systemError("mkdir", current, ERROR_DIRECTORY);
        }
    }
    return {};
}

Result<std::string> readWholeFile(const std::filesystem::path& path) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return systemError("open", path, ::GetLastError());
    std::string content;
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
            DWORD error = ::GetLastError();
            ::CloseHandle(file);
            return systemError("read", path, error);
        }
        // A successful read of zero bytes marks the end of the file.
        if (n == 0) break;
        content.append(buffer, n);
    }
    ::CloseHandle(file);
    return content;
}

Status writeFileTruncating(const std::filesystem::path& path, std::string_view bytes) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return systemError("open", path, ::GetLastError());
    DWORD error = writeAll(file, bytes);
    ::CloseHandle(file);
    if (error) return systemError("write", path, error);
    return {};
}

Status replaceFileContents(const std::filesystem::path& path, std::string_view bytes) {
    std::random_device random;
    std::filesystem::path temporary = path;
    // The random suffix keeps the temporary name apart from other writers, and CREATE_NEW fails
    // rather than reuse a file that already has that name.
    temporary += L".tmp-" + std::to_wstring(random());
    HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (file == INVALID_HANDLE_VALUE) return systemError("open", path, ::GetLastError());
    DWORD error = writeAll(file, bytes);
    // The flush comes before the move, so the bytes have reached the disk before the target's name
    // points at them.
    if (!error && !::FlushFileBuffers(file)) error = ::GetLastError();
    ::CloseHandle(file);
    if (!error && !::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = ::GetLastError();
    // On any failure after the temporary file was created it is deleted, and the target keeps its
    // old contents.
    if (error) {
        ::DeleteFileW(temporary.c_str());
        return systemError("write", path, error);
    }
    return {};
}

}  // namespace tamberlo::platform
