/*
 * Checks where start-up looks for the llama server and the models folder, beside the executable,
 * and the messages checkRequiredEntries gives when either is missing. On non-Windows systems it
 * also copies the real program into a temporary folder, runs it through the shell with no display,
 * and checks the text it prints on standard error and its exit status.
 */
#include "main/startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "platform/path_text.h"
#include "support/test_support.h"

namespace tamberlo {
namespace {

TEST(StartupTest, PathsLieBesideTheExecutable) {
    auto base = baseDir();
    ASSERT_TRUE(base) << base.error().text;
    auto where = paths();
    ASSERT_TRUE(where);
    // The server lies one folder down, in llama.cpp beside the base folder, and the models folder
    // lies directly in the base folder.
    EXPECT_EQ(where->serverExecutable.parent_path().parent_path(), *base);
    EXPECT_EQ(where->serverExecutable.parent_path().filename(), "llama.cpp");
#ifdef _WIN32
    EXPECT_EQ(where->serverExecutable.filename(), "llama-server.exe");
#else
    EXPECT_EQ(where->serverExecutable.filename(), "llama-server");
#endif
    EXPECT_EQ(where->modelsFolder, *base / "models");
}

// Only existence is checked: the kind of entry does not matter, so a file named models or a folder
// named like the executable passes.
TEST(StartupTest, RequiredEntries) {
    test::TempDir dir;
    requiredPaths where{dir / "llama.cpp" / "llama-server", dir / "models"};
    auto expectMissing = [&](const char* label, const std::filesystem::path& path) {
        auto checked = checkRequiredEntries(where);
        ASSERT_FALSE(checked);
        // The message reads "Cannot find the <label>:" with the full path on the next line.
        EXPECT_EQ(checked.error().text, std::string("Cannot find the ") + label + ":\n" + toUtf8(path));
    };

    test::writeFile(where.serverExecutable, "x");
    expectMissing("models folder", where.modelsFolder);

    test::writeFile(where.modelsFolder, "a file named models passes: the kind of entry does not matter");
    EXPECT_TRUE(checkRequiredEntries(where));

    std::filesystem::remove(where.serverExecutable);
    expectMissing("llama server", where.serverExecutable);

    std::filesystem::create_directories(where.serverExecutable);
    EXPECT_TRUE(checkRequiredEntries(where)) << "a folder named like the executable passes too";
}

TEST(StartupTest, WithBothEntriesMissingEitherMayBeNamed) {
    test::TempDir dir;
    requiredPaths where{dir / "llama.cpp" / "llama-server", dir / "models"};
    std::set<std::string> named;
    // With both entries missing, either one may be named on a given call, so up to 64 calls are
    // made until both messages have been seen; each is cut at its first colon.
    for (int i = 0; i < 64 && named.size() < 2; ++i) {
        auto checked = checkRequiredEntries(where);
        ASSERT_FALSE(checked);
        named.insert(checked.error().text.substr(0, checked.error().text.find(':')));
    }
    EXPECT_EQ(named, (std::set<std::string>{"Cannot find the llama server", "Cannot find the models folder"}));
}

#ifndef _WIN32
// The start-up spine as a user meets it: the real program copied into a folder of its own, with no display,
// so the error box's text arrives on standard error.
class StartupProcessTest : public ::testing::Test {
protected:
    test::TempDir dir;

    void SetUp() override {
        std::filesystem::copy_file(TAMBERLO_EXE, dir / "tamberlo");
    }

    // Runs the program; returns its exit status and fills the text it reported.
    int run(std::string& reported) {
        // Runs from the copied folder with DISPLAY and WAYLAND_DISPLAY unset and with the XDG
        // config and cache folders inside the temporary folder; standard error goes to stderr.txt.
        std::string command = "cd '" + dir.path().string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME='" +
                              (dir / "config").string() + "' XDG_CACHE_HOME='" + (dir / "cache").string() +
                              "' ./tamberlo 2>stderr.txt";
        int status = std::system(command.c_str());
        reported = test::readFile(dir / "stderr.txt");
        // Gives -1 when the program did not exit normally, for example when a signal ended it.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(StartupProcessTest, MissingServerIsFatalWithExitStatusZero) {
    std::filesystem::create_directories(dir / "models");
    std::string reported;
    // A fatal start-up error still exits with status zero.
    EXPECT_EQ(run(reported), 0);
    EXPECT_EQ(reported, "Tamberlo: Cannot find the llama server:\n" + (dir / "llama.cpp" / "llama-server").string() + "\n");
}

TEST_F(StartupProcessTest, AFileNamedModelsPassesTheCheckAndFailsAtTheListing) {
    test::writeFile(dir / "llama.cpp" / "llama-server", "x");
    test::writeFile(dir / "models", "x");
    std::string reported;
    EXPECT_EQ(run(reported), 0);
    EXPECT_NE(reported.find((dir / "models").string()), std::string::npos) << reported;
    EXPECT_EQ(reported.find("Cannot find the"), std::string::npos) << reported;
    // The path is reported, but with neither the required-entry message nor the empty-listing
    // message.
    EXPECT_EQ(reported.find("Cannot find any"), std::string::npos) << "the listing's own message: " << reported;
}

TEST_F(StartupProcessTest, AModelsFolderWithoutModelsIsFatal) {
    test::writeFile(dir / "llama.cpp" / "llama-server", "x");
    test::writeFile(dir / "models" / "notes.txt", "x");
    std::string reported;
    EXPECT_EQ(run(reported), 0);
    EXPECT_EQ(reported, "Tamberlo: Cannot find any .gguf models in:\n" + (dir / "models").string() + "\n");
}
#endif

}  // namespace
}  // namespace tamberlo
