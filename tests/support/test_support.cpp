/*
 * Implements the shared test helpers: TempDir makes a randomly named folder under the system
 * temporary folder and removes the tree when it goes; ScopedEnv saves one environment variable,
 * sets it through setEnv, and restores it on destruction; ScopedUserFolders holds four ScopedEnv
 * members so the Windows and XDG variables point into one root. Whole-file reading and writing and
 * the mapping of Unix build paths to drive Z: complete it.
 */
#include "support/test_support.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

namespace tamberlo::test {

TempDir::TempDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / ("tamberlo-test-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
}

namespace {

// Like remove_all, but it lists a folder before deleting anything in it and never retries: under Wine,
// remove_all can loop for ever over a file that a just-killed child still holds (delete pending).
void removeTree(const std::filesystem::path& path) {
    std::error_code ec;
    // symlink_status means a link to a folder is removed itself rather than followed into.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) {
        std::vector<std::filesystem::path> children;
        // Listing stops at the first error or at 100000 entries.
        for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end && children.size() < 100000;
             it.increment(ec))
            children.push_back(it->path());
        for (const auto& child : children) removeTree(child);
    }
    // The error_code form ignores failures; a folder is removed only after its children.
    std::filesystem::remove(path, ec);
}

}  // namespace

TempDir::~TempDir() {
    std::error_code ignored;
    // Owner permissions are added first, so a folder a test made read-only can still be emptied.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    removeTree(path_);
}

void setEnv(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
#endif
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // When the variable was not set, old_ stays empty and the destructor removes it again.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    setEnv(name_, value);
}

ScopedEnv::~ScopedEnv() { setEnv(name_, old_); }

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // A missing file gives an empty string.
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::filesystem::path buildPath(const std::string& unixPath) {
#ifdef _WIN32
    // "/build/x" becomes "Z:/build/x" and then takes the native separators.
    if (!unixPath.empty() && unixPath[0] == '/') return std::filesystem::path("Z:" + unixPath).make_preferred();
#endif
    return unixPath;
}

// roaming serves both AppData and XDG_CONFIG_HOME, local both LocalAppData and XDG_CACHE_HOME; the
// members are destroyed in reverse order, each putting its variable back.
ScopedUserFolders::ScopedUserFolders(const std::filesystem::path& root)
    : root_(root),
      a_("AppData", (root / "roaming").string()),
      b_("LocalAppData", (root / "local").string()),
      c_("XDG_CONFIG_HOME", (root / "roaming").string()),
      d_("XDG_CACHE_HOME", (root / "local").string()) {}

std::filesystem::path ScopedUserFolders::roaming() const { return root_ / "roaming"; }
std::filesystem::path ScopedUserFolders::cache() const { return root_ / "local"; }

}  // namespace tamberlo::test
