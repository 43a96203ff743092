/*
 * Checks the model-server supervisor functions startServer, restartServer, probeReady,
 * waitUntilReady and shutdown against a fake server installed in folders whose names hold spaces.
 * The fake appends JSON-lines records of each launch (argv, cwd, port, instance) to the file named
 * by FAKE_LLAMA_RECORD, and it takes its health answers, output and exit from other FAKE_LLAMA_*
 * variables. Each test drives one app, reads its fields under a.mu and compares them with those
 * records and with HTTP probes of the health address. TearDown cancels a.ctx and waits on the
 * latest waitDone signal, so no server outlives a test.
 */
#include "llm/supervisor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "llm/http_client.h"
#include "llm/server_command.h"
#include "main/app.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "support/fake_server.h"
#include "support/test_support.h"

namespace tamberlo {
namespace {

using namespace std::chrono_literals;

std::string portOf(const std::string& url) {
    auto colon = url.rfind(':');
    return url.substr(colon + 1, url.find('/', colon) - colon - 1);
}

// Serves as a listening check, not a readiness check: the probe cases expect it to turn true even
// while the double answers 503, so it reports that some HTTP answer came back within two seconds.
bool answers(const std::string& url) {
    HttpClient client(2s);
    return client.get(url).ok();
}

// The double laid out as the product expects it, in folders whose names hold spaces.
class SupervisorTest : public ::testing::Test {
protected:
    // Declared first, so it is built before and destroyed after every member whose paths lie
    // inside it.
    test::TempDir dir;
    test::ScopedUserFolders folders{dir / "user"};
    std::filesystem::path base = dir / "Program Files" / "Tamberlo";
    requiredPaths where{base / "llama.cpp" / platform::kServerProgramName, base / "my models"};
    std::filesystem::path recordFile = dir / "record.jsonl";
    // Set for the fixture's lifetime, so every double launched by any test appends its records to
    // recordFile.
    test::ScopedEnv record{"FAKE_LLAMA_RECORD", recordFile.string()};
    // Declared last, so it is destroyed before the folders and variables it depends on, and only
    // after TearDown has stopped its server.
    app a;

    // The file contents don't matter; the tests only need two distinct model names to switch
    // between.
    void SetUp() override {
        test::installFakeServer(where.serverExecutable);
        test::writeFile(where.modelsFolder / "m.gguf", "x");
        test::writeFile(where.modelsFolder / "other.gguf", "x");
    }

    // Cancels first, then copies the signal under the lock and waits outside it, so waiting never
    // holds a.mu while the server ends; waitDone is null when no launch succeeded.
    void TearDown() override {
        a.ctx.request_stop();
        std::shared_ptr<CompletionSignal> done;
        {
            std::lock_guard lock(a.mu);
            done = a.waitDone;
        }
        if (done) {
            EXPECT_TRUE(done->waitFor(20s)) << "the server outlived the test";
        }
    }

    std::string healthURL() {
        std::lock_guard lock(a.mu);
        return a.healthURL;
    }

    std::shared_ptr<CompletionSignal> waitDone() {
        std::lock_guard lock(a.mu);
        return a.waitDone;
    }

    std::vector<nlohmann::json> starts() { return test::readRecords(recordFile, "start"); }

    // The start record of the n-th launch, once the double has written it.
    nlohmann::json startRecord(std::size_t n) {
        // Polls until the double has written n start records; if it never does, the expectation
        // fails and an empty object is returned instead of indexing past the end.
        EXPECT_TRUE(test::eventually([&] { return starts().size() >= n; })) << "launch " << n << " never started";
        auto all = starts();
        return all.size() >= n ? all[n - 1] : nlohmann::json::object();
    }

    std::string log() { return test::readFile(serverLogPath()); }
};

TEST_F(SupervisorTest, LaunchesTheCommandArgumentByArgument) {
    ASSERT_TRUE(startServer(a, where, "folder/m.gguf", 2048));
    auto start = startRecord(1);
    std::string port = portOf(healthURL());

    auto argv = start["argv"].get<std::vector<std::string>>();
    // Twelve entries: the program itself followed by the eleven arguments in expected.
    ASSERT_EQ(argv.size(), 12u);
    // Compared with equivalent rather than string equality, since the double reports the path in
    // its own form.
    EXPECT_TRUE(std::filesystem::equivalent(pathFromUtf8(argv[0]), where.serverExecutable)) << argv[0];
    const std::vector<std::string> expected = {"-m",   toUtf8(where.modelsFolder / "m.gguf"), "--host", "127.0.0.1",
                                               "--port", port, "-c", "2048", "-t", "4", "--jinja"};
    // "folder/m.gguf" became modelsFolder/m.gguf: only the file name of the requested model is
    // used.
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()), expected) << "the folder part of the name is dropped";
    EXPECT_TRUE(std::filesystem::equivalent(pathFromUtf8(start["cwd"].get<std::string>()), where.serverExecutable.parent_path()));

    std::lock_guard lock(a.mu);
    EXPECT_EQ(a.apiURL, "http://127.0.0.1:" + port + "/v1/chat/completions");
    EXPECT_EQ(a.healthURL, "http://127.0.0.1:" + port + "/health");
    ASSERT_TRUE(a.server);
    EXPECT_EQ(a.server->executable, where.serverExecutable);
    EXPECT_EQ(a.server->arguments, expected);
    EXPECT_EQ(a.server->workingDirectory, where.serverExecutable.parent_path());
    EXPECT_TRUE(a.server->process);
    ASSERT_TRUE(a.waitDone);
    // After a successful launch the signal exists and stays unset while the process runs.
    EXPECT_FALSE(a.waitDone->isSet());
}

TEST_F(SupervisorTest, TheLogHoldsTheCurrentProcessOutputOnly) {
    {
        // Scoped to the block, so both variables are gone before the restart and the second
        // process writes nothing to stderr.
        test::ScopedEnv out("FAKE_LLAMA_STDOUT", "first to stdout");
        test::ScopedEnv err("FAKE_LLAMA_STDERR", "first to stderr");
        ASSERT_TRUE(startServer(a, where, "m.gguf", 2048));
        EXPECT_TRUE(test::eventually([&] {
            auto text = log();
            return text.find("first to stdout") != std::string::npos && text.find("first to stderr") != std::string::npos;
        })) << log();
    }
    test::ScopedEnv out("FAKE_LLAMA_STDOUT", "second to stdout");
    ASSERT_TRUE(restartServer(a, where, "other.gguf", 4096));
    EXPECT_TRUE(test::eventually([&] { return log().find("second to stdout") != std::string::npos; })) << log();
    // No trace of the first run means the log is started afresh for each launch, not appended to.
    EXPECT_EQ(log().find("first"), std::string::npos) << log();
}

TEST_F(SupervisorTest, ALogThatCannotBeOpenedDiscardsTheOutput) {
    // A folder where the log should be stops every user, root included.
    std::filesystem::create_directories(serverLogPath());
    test::ScopedEnv out("FAKE_LLAMA_STDOUT", "nowhere to go");
    ASSERT_TRUE(startServer(a, where, "m.gguf", 2048));
    // The launch still succeeds and the server still becomes ready although its output has nowhere
    // to go.
    waitUntilReady(a, 20s);
    std::lock_guard lock(a.mu);
    EXPECT_TRUE(a.ready);
    EXPECT_TRUE(std::filesystem::is_directory(serverLogPath()));
}

TEST_F(SupervisorTest, AFailedLaunchLeavesTheFieldsAsDescribed) {
    requiredPaths missing{dir / "nowhere" / platform::kServerProgramName, where.modelsFolder};
    auto failed = startServer(a, missing, "m.gguf", 2048);
    ASSERT_FALSE(failed);
    // A failed launch reports an error that begins with this prefix; rfind at position 0 tests for
    // the prefix.
    EXPECT_EQ(failed.error().text.rfind("failed to start local LLM server: ", 0), 0u) << failed.error().text;
    {
        std::lock_guard lock(a.mu);
        ASSERT_TRUE(a.server);
        EXPECT_EQ(a.server->executable, missing.serverExecutable);
        EXPECT_FALSE(a.server->process);
        EXPECT_FALSE(a.waitDone) << "no launch has succeeded yet";
        // The port is chosen and both URLs are set before the launch is attempted, so they hold it
        // even after a failure.
        EXPECT_NE(portOf(a.healthURL), "");
        EXPECT_EQ(portOf(a.apiURL), portOf(a.healthURL));
    }

    ASSERT_TRUE(startServer(a, where, "m.gguf", 2048));
    auto previous = waitDone();
    // Restarting with a missing executable stops the running process first and only then fails to
    // launch.
    auto again = restartServer(a, missing, "m.gguf", 2048);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text.rfind("failed to start local LLM server: ", 0), 0u);
    {
        std::lock_guard lock(a.mu);
        EXPECT_EQ(a.waitDone, previous) << "the previous signal stays";
        EXPECT_TRUE(previous->isSet()) << "the previous process was stopped first";
        EXPECT_FALSE(a.server->process);
    }
    // The URLs now point at the port chosen for the failed launch, where nothing listens.
    EXPECT_FALSE(probeReady(a)) << "nothing answers on the new port";
}

TEST_F(SupervisorTest, ProbeAnswers) {
    struct Case {
        const char* what;
        const char* variable;
        const char* value;
        bool ready;
    };
    const Case cases[] = {
        {"200 once loaded", "FAKE_LLAMA_HEALTH_STATUS", "200", true},
        {"204 counts as ready", "FAKE_LLAMA_HEALTH_STATUS", "204", true},
        {"503 while loading", "FAKE_LLAMA_LOADING_MS", "forever", false},
        {"503 for ever after loading", "FAKE_LLAMA_HEALTH_STATUS", "503", false},
    };
    for (const auto& c : cases) {
        // Each case sets one variable for its own iteration only, and the restart picks it up.
        test::ScopedEnv setting(c.variable, c.value);
        {
            std::lock_guard lock(a.mu);
            // Cleared so that a true left by an earlier case cannot pass a later case that expects
            // false.
            a.ready = false;
        }
        ASSERT_TRUE(restartServer(a, where, "m.gguf", 2048)) << c.what;
        // Any answer at all shows the double is listening; then the probe's verdict is its status alone.
        ASSERT_TRUE(test::eventually([&] { return answers(healthURL()); })) << c.what;
        EXPECT_EQ(probeReady(a), c.ready) << c.what;
        std::lock_guard lock(a.mu);
        EXPECT_EQ(a.ready, c.ready) << c.what;
    }
}

TEST_F(SupervisorTest, ThePollerWaitsThroughLoading) {
    // For the first 1500 ms the double answers 503, so an early probe fails and the poller has to
    // keep trying.
    test::ScopedEnv loading("FAKE_LLAMA_LOADING_MS", "1500");
    ASSERT_TRUE(startServer(a, where, "m.gguf", 2048));
    EXPECT_TRUE(test::eventually([&] { return answers(healthURL()); }));
    EXPECT_FALSE(probeReady(a)) << "503 while the model loads";
    waitUntilReady(a, 30s);
    std::lock_guard lock(a.mu);
    EXPECT_TRUE(a.ready);
}

TEST_F(SupervisorTest, ThePollerGivesUpSilentlyAndEndsOnCancellation) {
    test::ScopedEnv loading("FAKE_LLAMA_LOADING_MS", "forever");
    ASSERT_TRUE(startServer(a, where, "m.gguf", 2048));
    auto began = std::chrono::steady_clock::now();
    // With a 1500 ms bound the poller returns without raising anything and leaves ready false; the
    // 15 s limit only allows for slow machines.
    waitUntilReady(a, 1500ms);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 15s);
    {
        std::lock_guard lock(a.mu);
        EXPECT_FALSE(a.ready);
    }

    std::atomic<bool> ended{false};
    std::thread poller([&] {
        // No time bound here, so only the cancellation can end this call.
        waitUntilReady(a);
        ended = true;
    });
    a.ctx.request_stop();
    EXPECT_TRUE(test::eventually([&] { return ended.load(); }, 10s)) << "the poller ignored the cancellation";
    poller.join();
}

TEST_F(SupervisorTest, EveryLaunchTakesTheAddressOfItsOwnPort) {
    ASSERT_TRUE(startServer(a, where, "m.gguf", 2048));
    // Each launch must take a fresh port, and both URLs must follow the port recorded by the
    // latest launch.
    for (std::size_t launch = 1; launch <= 3; ++launch) {
        if (launch > 1) {
            ASSERT_TRUE(restartServer(a, where, "m.gguf", 2048));
        }
        auto start = startRecord(launch);
        std::string port = std::to_string(test::recordedPort(start));
        std::lock_guard lock(a.mu);
        EXPECT_EQ(a.healthURL, "http://127.0.0.1:" + port + "/health");
        EXPECT_EQ(a.apiURL, "http://127.0.0.1:" + port + "/v1/chat/completions");
    }
    EXPECT_TRUE(test::eventually([&] { return probeReady(a); }));
}

TEST_F(SupervisorTest, ASwitchToTheRunningPairRelaunches) {
    ASSERT_TRUE(startServer(a, where, "m.gguf", 2048));
    auto first = startRecord(1);
    auto firstDone = waitDone();
    ASSERT_TRUE(restartServer(a, where, "m.gguf", 2048));
    auto second = startRecord(2);
    EXPECT_NE(first["instance"], second["instance"]);
    // Same model path in both launches, yet the instance differs: an identical model and context
    // size still relaunch.
    EXPECT_EQ(first["argv"][2], second["argv"][2]);
    // Already set when restartServer returns, so the old process ends before the new one starts.
    EXPECT_TRUE(firstDone->isSet()) << "the old process ended before the new one was launched";
    EXPECT_NE(waitDone(), firstDone);
    EXPECT_FALSE(waitDone()->isSet());
}

TEST_F(SupervisorTest, OverlappingSwitchesLeaveExactlyOneServer) {
    ASSERT_TRUE(startServer(a, where, "m.gguf", 2048));
    std::vector<std::thread> switches;
    for (int i = 0; i < 4; ++i) {
        // Odd indices ask for m.gguf and even ones for other.gguf, so the concurrent switches
        // disagree about the model.
        switches.emplace_back([&, i] { EXPECT_TRUE(restartServer(a, where, i % 2 ? "m.gguf" : "other.gguf", 1024)); });
    }
    for (auto& t : switches) t.join();

    // A process killed by the next switch before it got going may have left no record; the last one must.
    std::string current = healthURL();
    ASSERT_TRUE(test::eventually([&] { return answers(current); }));
    ASSERT_TRUE(test::eventually([&] {
        auto all = starts();
        // The newest start record must be the one behind the current health address.
        return !all.empty() && "http://127.0.0.1:" + std::to_string(test::recordedPort(all.back())) + "/health" == current;
    }));
    std::set<std::string> others;
    for (const auto& start : starts()) {
        std::string url = "http://127.0.0.1:" + std::to_string(test::recordedPort(start)) + "/health";
        if (url != current) others.insert(url);
    }
    // Every other recorded port must be silent, so only one server is left running.
    for (const auto& url : others) EXPECT_FALSE(answers(url)) << url << " still answers";
}

TEST_F(SupervisorTest, CancellingCtxKillsTheServerAndLaterLaunchesFail) {
    ASSERT_TRUE(startServer(a, where, "m.gguf", 2048));
    ASSERT_TRUE(test::eventually([&] { return probeReady(a); }));
    auto done = waitDone();

    a.ctx.request_stop();
    EXPECT_TRUE(done->waitFor(20s));
    EXPECT_FALSE(answers(healthURL()));

    auto late = startServer(a, where, "m.gguf", 2048);
    ASSERT_FALSE(late);
    // Cancellation makes both later calls fail with the same text, and the single start record
    // shows that nothing was launched.
    EXPECT_EQ(late.error().text, "failed to start local LLM server: context canceled");
    auto relaunch = restartServer(a, where, "m.gguf", 2048);
    ASSERT_FALSE(relaunch);
    EXPECT_EQ(relaunch.error().text, "failed to start local LLM server: context canceled");
    EXPECT_EQ(starts().size(), 1u);
}

TEST_F(SupervisorTest, AProcessThatEndsByItselfOnlySetsItsSignal) {
    // The double exits with status 3 as soon as it starts.
    test::ScopedEnv exit("FAKE_LLAMA_EXIT_AT_START", "3");
    ASSERT_TRUE(startServer(a, where, "m.gguf", 2048));
    EXPECT_TRUE(waitDone()->waitFor(20s));
    std::lock_guard lock(a.mu);
    EXPECT_FALSE(a.ready);
    // The process handle stays in place after the process has ended by itself; only the signal
    // changes.
    EXPECT_TRUE(a.server->process);
}

TEST_F(SupervisorTest, ShutdownReturnsWithinItsBounds) {
    ASSERT_TRUE(startServer(a, where, "m.gguf", 2048));
    ASSERT_TRUE(test::eventually([&] { return probeReady(a); }));
    auto done = waitDone();
    auto began = std::chrono::steady_clock::now();
    shutdown(a);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    // shutdown returns only after the process has ended, within five seconds.
    EXPECT_TRUE(done->isSet());
    EXPECT_FALSE(answers(healthURL()));

    app never;
    began = std::chrono::steady_clock::now();
    // An app that never launched anything must also shut down promptly.
    shutdown(never);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
}

TEST_F(SupervisorTest, ShutdownKillsAServerThatCancellationDidNotEnd) {
    // A process that is not bound to ctx stands for one whose cancellation kill failed: shutdown must kill
    // it after its 300 ms.
    auto port = availableLoopbackPort();
    ASSERT_TRUE(port);
    // Started with an empty stop token and no output file, so cancelling a.ctx cannot reach this
    // process.
    auto process = platform::Process::start(
        {where.serverExecutable, {"--port", std::to_string(*port)}, where.serverExecutable.parent_path()}, nullptr, {});
    ASSERT_TRUE(process) << process.error().text;
    std::string url = "http://127.0.0.1:" + std::to_string(*port) + "/health";
    ASSERT_TRUE(test::eventually([&] { return answers(url); }));
    auto done = std::make_shared<CompletionSignal>();
    // Sets the signal when the process ends, as the supervisor does for its own launches.
    std::thread waiter([process = *process, done] {
        process->wait();
        done->set();
    });
    {
        std::lock_guard lock(a.mu);
        // Installed as though the supervisor had launched it, so that shutdown finds it.
        a.server = std::make_shared<ServerCommand>(ServerCommand{where.serverExecutable, {}, {}, *process});
        a.waitDone = done;
    }
    auto began = std::chrono::steady_clock::now();
    shutdown(a);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    EXPECT_TRUE(done->isSet());
    EXPECT_FALSE(answers(url));
    waiter.join();
}

// The program is killed outright, with no chance to clean up: the model server must go with it.
TEST(SupervisorOrphanTest, KillingTheProgramLeavesNoServerBehind) {
    test::TempDir dir;
    test::ScopedUserFolders folders(dir / "user");
    auto recordFile = dir / "record.jsonl";
    test::ScopedEnv record("FAKE_LLAMA_RECORD", recordFile.string());
    // The copy keeps the launcher's extension and sits in dir, where it finds llama.cpp and models
    // beside itself.
    auto launcher = dir / ("launcher" + test::buildPath(SERVER_LAUNCHER_EXE).extension().string());
    std::filesystem::copy_file(test::buildPath(SERVER_LAUNCHER_EXE), launcher);
    test::installFakeServer(dir / "llama.cpp" / platform::kServerProgramName);
    test::writeFile(dir / "models" / "model.gguf", "x");

    auto output = platform::OutputFile::create(dir / "launcher.log");
    ASSERT_TRUE(output);
    auto program = platform::Process::start({launcher, {}, dir.path()}, output->get(), {});
    ASSERT_TRUE(program) << program.error().text;
    ASSERT_TRUE(test::eventually([&] { return !test::readRecords(recordFile, "start").empty(); }))
        << test::readFile(dir / "launcher.log");
    // The address of the port chosen by the launcher's only launch.
    std::string url = "http://127.0.0.1:" + std::to_string(test::recordedPort(test::readRecords(recordFile, "start")[0])) + "/health";
    ASSERT_TRUE(test::eventually([&] { return answers(url); }));

    // An outright kill gives the launcher no chance to clean up; afterwards the health address
    // must stop answering.
    ASSERT_TRUE((*program)->kill());
    ASSERT_TRUE((*program)->waitFor(20s));
    EXPECT_TRUE(test::eventually([&] { return !answers(url); })) << "the model server outlived the program";
}

}  // namespace
}  // namespace tamberlo
