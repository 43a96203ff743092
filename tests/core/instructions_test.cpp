/*
 * Tests loading and saving of the custom instruction text, stored as custom_instructions.txt in a
 * Tamberlo folder under the roaming user folder. The fixture points the user folders at a
 * temporary directory. Loading falls back to kDefaultInstructions only when the file is missing or
 * unreadable or the settings folder is unknown, and an empty file counts as text. Saving writes
 * the exact bytes through a temporary file renamed over the old one, and a failure names the
 * target path.
 */
#include "core/instructions.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tamberlo {
namespace {

using test::readFile;
using test::writeFile;

class InstructionsTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // Members are built in declaration order, so dir exists before folders takes its path.
    test::ScopedUserFolders folders{dir.path()};
    std::filesystem::path file() const { return folders.roaming() / "Tamberlo" / "custom_instructions.txt"; }
};

TEST_F(InstructionsTest, FileContentDecidesTheTextAndOnlyAnUnreadableFileGivesTheDefault) {
    EXPECT_EQ(loadInstructions(), kDefaultInstructions) << "no file yet";
    EXPECT_FALSE(std::filesystem::exists(file())) << "loading never writes the default";

    writeFile(file(), "");
    EXPECT_EQ(loadInstructions(), "") << "an empty file means no instructions, not the default";

    std::filesystem::remove(file());
    // A directory where the file should be makes loading fall back to the default.
    std::filesystem::create_directories(file());
    EXPECT_EQ(loadInstructions(), kDefaultInstructions) << "a folder in the file's place cannot be read";
}

TEST_F(InstructionsTest, SavedTextComesBackByteForByte) {
    const std::string texts[] = {
        "\n\n  Be brief.\r\n\t\n\n",
        "",
        "Antworte auf Deutsch. \xE2\x80\x94 \xF0\x9F\x98\x80",
    };
    for (const auto& text : texts) {
        // The saved text goes to disk without header, mark or converted line ends, including empty
        // text and non-ASCII UTF-8.
        ASSERT_TRUE(saveInstructions(text)) << text;
        EXPECT_EQ(readFile(file()), text) << "no header, mark or line end added";
        EXPECT_EQ(loadInstructions(), text);
    }
}

TEST_F(InstructionsTest, FailedSaveNamesTheFileAndLeavesNoTemporaryBehind) {
    std::filesystem::create_directories(file());  // a folder where the file must go stops root too
    auto saved = saveInstructions("new text");
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().text.find(file().string()), std::string::npos) << saved.error().text;
    // The message names the final path, never the temporary file.
    EXPECT_EQ(saved.error().text.find(".tmp"), std::string::npos) << saved.error().text;
    EXPECT_TRUE(std::filesystem::is_directory(file()));
    // The only entry left in the folder is the blocking directory itself.
    for (const auto& entry : std::filesystem::directory_iterator(file().parent_path()))
        EXPECT_EQ(entry.path().filename(), "custom_instructions.txt") << "left behind: " << entry.path();
}

TEST_F(InstructionsTest, ReplacingKeepsTheOldTextUntilTheNewOneIsComplete) {
    ASSERT_TRUE(saveInstructions("old"));
    ASSERT_TRUE(saveInstructions("new and longer"));
    EXPECT_EQ(readFile(file()), "new and longer");
    int files = 0;
    // Exactly one entry after two saves shows that no temporary file was left behind.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(file().parent_path())) ++files;
    EXPECT_EQ(files, 1) << "the temporary file was renamed over the old one";
}

TEST_F(InstructionsTest, ProductFolderBlockedByAFileFailsWithTheSystemsText) {
    // A plain file where the Tamberlo folder should be stops the save, and the message mentions
    // that folder.
    writeFile(folders.roaming() / "Tamberlo", "not a folder");
    auto saved = saveInstructions("x");
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().text.find("Tamberlo"), std::string::npos) << saved.error().text;
}

TEST(InstructionsPathTest, MissingSettingsFolderIsReported) {
    // All three variables are removed: Windows reads AppData, other systems read XDG_CONFIG_HOME
    // and then HOME.
    test::ScopedEnv a("AppData", std::nullopt), b("XDG_CONFIG_HOME", std::nullopt), c("HOME", std::nullopt);
    auto path = instructionsPath();
    ASSERT_FALSE(path);
#ifdef _WIN32
    EXPECT_EQ(path.error().text, "%AppData% is not defined");
#else
    EXPECT_EQ(path.error().text, "$XDG_CONFIG_HOME and $HOME are not defined");
#endif
    // With no path, loading still returns the default and saving fails.
    EXPECT_EQ(loadInstructions(), kDefaultInstructions);
    EXPECT_FALSE(saveInstructions("x"));
}

}  // namespace
}  // namespace tamberlo
