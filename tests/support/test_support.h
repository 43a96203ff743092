#pragma once
// Small helpers shared by the test binaries: temporary folders, environment overrides, file contents.

#include <filesystem>
#include <optional>
#include <string>

namespace tamberlo::test {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets (or, with nullopt, removes) an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

void setEnv(const std::string& name, const std::optional<std::string>& value);

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);

// A path of the build (given in Unix form by CMake) as this process must open it; under Wine the Unix
// root is drive Z:.
std::filesystem::path buildPath(const std::string& unixPath);

// Points the per-user folders (settings and cache) at a folder of the test's own.
class ScopedUserFolders {
public:
    explicit ScopedUserFolders(const std::filesystem::path& root);
    std::filesystem::path roaming() const;  // where the product folder for settings goes
    std::filesystem::path cache() const;    // where the product folder for the cache goes

private:
    std::filesystem::path root_;
    ScopedEnv a_, b_, c_, d_;
};

}  // namespace tamberlo::test
