/*
 * Tests the icon file written into the per-user cache folder and the native icons loaded from it.
 * Each test points the user folders or the environment at values of its own, so the real profile
 * is not touched. Failures are checked by reproducing the same system error with the platform call
 * and comparing the texts.
 */
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <string>

#include "core/assets.h"
#include "platform/files.h"
#include "shell/main_window.h"
#include "support/test_support.h"

namespace tamberlo {
namespace {

TEST(IconFileTest, AnExistingIconFileIsReplacedWhateverItHeld) {
    test::TempDir dir;
    test::ScopedUserFolders user(dir.path());
    std::filesystem::path file = user.cache() / "Tamberlo" / "logo.ico";
    // 400000 bytes of filler, more than the icon holds, so a write that did not truncate would
    // leave a tail behind and the comparison would fail.
    test::writeFile(file, std::string(400000, 'x'));

    auto written = prepareIconFile();
    ASSERT_TRUE(written) << written.error().text;
    EXPECT_EQ(*written, file);
    EXPECT_EQ(test::readFile(file), assets::logoIco());
}

TEST(IconFileTest, FailuresCarryTheSystemTextAndOnlyAWriteFailureTheHead) {
    test::TempDir dir;
    test::ScopedUserFolders user(dir.path());
    const std::filesystem::path product = user.cache() / "Tamberlo";

    // The product folder cannot be created: a file stands where the cache folder should be.
    test::writeFile(user.cache(), "not a folder");
    auto blocked = prepareIconFile();
    ASSERT_FALSE(blocked);
    // The same failure is produced directly, so the text can be compared: the folder error comes
    // back unchanged, with no head added.
    auto mkdirFailure = platform::createFolders(product);
    ASSERT_FALSE(mkdirFailure);
    EXPECT_EQ(blocked.error().text, mkdirFailure.error().text);

    // The folder exists but the file cannot be written: a folder stands in its place.
    std::filesystem::remove(user.cache());
    // With the blocking file gone, a folder named logo.ico lets the product folder exist but makes
    // writing the file fail.
    std::filesystem::create_directories(product / "logo.ico");
    auto unwritable = prepareIconFile();
    ASSERT_FALSE(unwritable);
    auto writeFailure = platform::writeFileTruncating(product / "logo.ico", "x");
    ASSERT_FALSE(writeFailure);
    // Only the write failure carries the "failed to prepare logo.ico: " head in front of the
    // system text.
    EXPECT_EQ(unwritable.error().text, "failed to prepare logo.ico: " + writeFailure.error().text);
}

TEST(IconFileTest, WithoutALocalCacheFolderTheLookupFailureIsReturnedUnchanged) {
#ifdef _WIN32
    // On Windows, _putenv_s with an empty value removes the variable.
    test::ScopedEnv local("LocalAppData", "");
    const char* expected = "%LocalAppData% is not defined";
#else
    test::ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
    test::ScopedEnv home("HOME", std::nullopt);
    const char* expected = "$XDG_CACHE_HOME and $HOME are not defined";
#endif
    auto written = prepareIconFile();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text, expected);
}

TEST(NativeIconsTest, TheWrittenIconLoadsAtBothSizes) {
    test::TempDir dir;
    test::ScopedUserFolders user(dir.path());
    auto file = prepareIconFile();
    ASSERT_TRUE(file) << file.error().text;
    auto icons = loadNativeIcons(*file);
    ASSERT_TRUE(icons) << icons.error().text;
    EXPECT_NE(icons->big, 0u);
    EXPECT_NE(icons->small, 0u);
    // Two distinct handles, one for each size.
    EXPECT_NE(icons->big, icons->small);
}

TEST(NativeIconsTest, AnUnreadableIconFails) {
    test::TempDir dir;
    test::writeFile(dir / "logo.ico", "not an icon");
    // A file with garbage and a file that does not exist give the same text, which names logo.ico
    // for both.
    for (const auto& file : {dir / "logo.ico", dir / "missing.ico"}) {
        auto icons = loadNativeIcons(file);
        ASSERT_FALSE(icons) << file;
        EXPECT_EQ(icons.error().text, "Windows failed to load logo.ico");
    }
}

}  // namespace
}  // namespace tamberlo
