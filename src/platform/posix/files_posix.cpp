/*
 * Implements the file operations with POSIX calls, turning each failure into an Error holding the
 * operation, the path and the system's message. writeAll is the shared write loop under both
 * writers; replaceFileContents adds a temporary sibling, fsync and rename so the target changes in
 * one step.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "platform/files.h"
#include "platform/path_text.h"

namespace tamberlo::platform {
namespace {

Error systemError(const char* operation, const std::filesystem::path& path, int error) {
    return Error{std::string(operation) + " " + path.string() + ": " + std::strerror(error)};
}

Status writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // A short write advances the view by n and writes the rest again; EINTR retries the same
        // call.
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error{std::strerror(errno)};
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

Status entryExists(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return systemError("stat", path, errno);
    return {};
}

Result<std::vector<FolderEntry>> listFolder(const std::filesystem::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return systemError("open", folder, errno);
    std::vector<FolderEntry> entries;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // stat follows symbolic links, so a link to a folder counts as a folder; an entry stat
        // cannot read is listed as not a folder.
        bool isDir = ::stat((folder / name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        entries.push_back({name, isDir});
    }
    ::closedir(dir);
    return entries;
}

Status createFolders(const std::filesystem::path& folder) {
    std::filesystem::path current;
    for (const auto& part : folder) {
        current /= part;
        // The root of an absolute path already exists and is skipped; each later prefix is created
        // in turn.
        if (current == current.root_path()) continue;
        if (::mkdir(current.c_str(), 0755) != 0 && errno != EEXIST) return systemError("mkdir", current, errno);
        struct stat st {};
        // EEXIST alone does not prove a folder: an existing file of that name is reported as
        // ENOTDIR.
        if (::stat(current.c_str(), &st) != 0) return systemError("mkdir", current, errno);
        if (!S_ISDIR(st.st_mode)) return systemError("mkdir", current, ENOTDIR);
    }
    return {};
}

Result<std::string> readWholeFile(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return systemError("open", path, errno);
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is saved first, since close may overwrite it.
            int error = errno;
            ::close(fd);
            return systemError("read", path, error);
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

Status writeFileTruncating(const std::filesystem::path& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return systemError("open", path, errno);
    Status written = writeAll(fd, bytes);
    // The descriptor is closed even after a failed write; a write failure is reported ahead of a
    // close failure.
    int closed = ::close(fd);
    if (!written) return Error{"write " + path.string() + ": " + written.error().text};
    if (closed != 0) return systemError("close", path, errno);
    return {};
}

Status replaceFileContents(const std::filesystem::path& path, std::string_view bytes) {
    std::random_device random;
    std::filesystem::path temporary = path;
    temporary += ".tmp-" + std::to_string(random());
    // O_EXCL refuses to reuse an existing temporary name; the failure is still reported under the
    // target's path.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return systemError("open", path, errno);
    Status written = writeAll(fd, bytes);
    int error = written ? 0 : errno;
    if (written && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    // The temporary replaces the target only after write, fsync and close all succeed; any earlier
    // error skips the rename and removes the temporary.
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return systemError("write", path, error);
    }
    // Make the rename itself durable.
    int dirFd = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return {};
}

}  // namespace tamberlo::platform
