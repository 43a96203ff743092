/*
 * Checks the Windows command-line quoting helpers and the process layer, using the fake server as
 * the child. The tests cover passing arguments, the working directory and the output file, a
 * missing program, kill and waiting, cancellation through a stop token, a child started on a
 * thread that has ended, and sockets the child must not inherit.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <thread>

#include "llm/http_client.h"
#include "platform/command_line.h"
#include "platform/path_text.h"
#include "support/fake_server.h"
#include "support/test_support.h"

namespace tamberlo {
namespace {

using namespace std::chrono_literals;

// Quoting is needed only for empty text, spaces, tabs and quotes; backslashes are doubled only
// before a quote or the closing quote, so "C:\plain\" stays bare while "C:\no spaces\" is wrapped
// and its last backslash doubled.
TEST(CommandLineTest, QuotingRules) {
    // Each argument as CommandLineToArgvW must see it, and the text that gives it back.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"with space", "\"with space\""},
        {"tab\there", "\"tab\there\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\no spaces\\", "\"C:\\no spaces\\\\\""},
        {"C:\\plain\\", "C:\\plain\\"},
        {"a\\\\b", "a\\\\b"},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"two\\\\ ", "\"two\\\\ \""},
        {"end\\\\", "end\\\\"},
        {"end with space\\\\", "\"end with space\\\\\\\\\""},
    };
    for (const auto& [argument, quoted] : cases) EXPECT_EQ(platform::quoteWindowsArgument(argument), quoted) << argument;
    // The program path is quoted by the same rules, and an empty argument becomes a pair of
    // quotes.
    EXPECT_EQ(platform::windowsCommandLine("C:\\Program Files\\x.exe", {"-m", "a b", ""}),
              "\"C:\\Program Files\\x.exe\" -m \"a b\" \"\"");
}

// The double, started directly by the process layer.
class ProcessTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::filesystem::path recordFile = dir / "record.jsonl";
    test::ScopedEnv record{"FAKE_LLAMA_RECORD", recordFile.string()};

    // The fake server as the program, run in the temporary folder.
    platform::ProcessSpec spec(std::vector<std::string> arguments = {}) {
        return platform::ProcessSpec{test::fakeServerExe(), std::move(arguments), dir.path()};
    }

    // A long-running double on a port of its own.
    std::vector<std::string> serving(std::uint16_t port) {
        return {"--host", "127.0.0.1", "--port", std::to_string(port)};
    }

    // A port that was free when checked; if none could be had, the expectation fails and 0 is
    // returned.
    std::uint16_t freePort() {
        auto port = listenOnceForLoopbackPort();
        EXPECT_TRUE(port) << port.error().text;
        return port ? *port : 0;
    }

    bool answers(std::uint16_t port) {
        HttpClient client(2s);
        return client.get("http://127.0.0.1:" + std::to_string(port) + "/health").ok();
    }
};

TEST_F(ProcessTest, ArgumentsWorkingDirectoryAndOutputArriveWhole) {
    const std::vector<std::string> arguments = {
        "plain", "with space", "say \"hi\"", "trailing\\", "trailing space\\", "", "tab\there", "two\\\\\"q", "\xC3\xBCml"};
    auto folder = dir / "work dir";
    std::filesystem::create_directories(folder);
    test::ScopedEnv out("FAKE_LLAMA_STDOUT", "to standard output");
    test::ScopedEnv err("FAKE_LLAMA_STDERR", "to standard error");
    // The child exits by itself at start, so waitFor can return and the output file holds
    // everything before it is read.
    test::ScopedEnv exit("FAKE_LLAMA_EXIT_AT_START", "0");
    auto output = platform::OutputFile::create(dir / "output.log");
    ASSERT_TRUE(output) << output.error().text;

    auto process = platform::Process::start({test::fakeServerExe(), arguments, folder}, output->get(), {});
    ASSERT_TRUE(process) << process.error().text;
    ASSERT_TRUE((*process)->waitFor(20s));
    (*output)->close();

    auto starts = test::readRecords(recordFile, "start");
    ASSERT_EQ(starts.size(), 1u);
    auto argv = starts[0]["argv"].get<std::vector<std::string>>();
    ASSERT_FALSE(argv.empty());
    // argv[0] is the child's own path, so only the arguments after it are compared.
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()), arguments);
    EXPECT_TRUE(std::filesystem::equivalent(pathFromUtf8(starts[0]["cwd"].get<std::string>()), folder));
    auto log = test::readFile(dir / "output.log");
    EXPECT_NE(log.find("to standard output"), std::string::npos) << log;
    EXPECT_NE(log.find("to standard error"), std::string::npos) << log;
}

TEST_F(ProcessTest, AMissingProgramFailsWithItsPath) {
    auto missing = dir / "no such program";
    auto process = platform::Process::start({missing, {}, dir.path()}, nullptr, {});
    ASSERT_FALSE(process);
    // The error text must name the program's file name.
    EXPECT_NE(process.error().text.find(toUtf8(missing.filename())), std::string::npos) << process.error().text;
}

TEST_F(ProcessTest, KillEndsTheProcessAndWaitersWake) {
    auto port = freePort();
    auto process = platform::Process::start(spec(serving(port)), nullptr, {});
    ASSERT_TRUE(process) << process.error().text;
    ASSERT_TRUE(test::eventually([&] { return answers(port); }));
    // False while the child is still serving.
    EXPECT_FALSE((*process)->waitFor(50ms));

    // A second thread blocked in wait must also wake when the kill ends the process.
    std::thread waiter([&] { (*process)->wait(); });
    EXPECT_TRUE((*process)->kill());
    EXPECT_TRUE((*process)->waitFor(20s));
    waiter.join();
    EXPECT_FALSE(answers(port));
}

TEST_F(ProcessTest, CancellingTheTokenKillsAndLaterStartsFail) {
    auto port = freePort();
    StopSource ctx;
    auto process = platform::Process::start(spec(serving(port)), nullptr, ctx.get_token());
    ASSERT_TRUE(process) << process.error().text;
    ASSERT_TRUE(test::eventually([&] { return answers(port); }));

    ctx.request_stop();
    EXPECT_TRUE((*process)->waitFor(20s));
    EXPECT_FALSE(answers(port));

    // After cancellation a start with the same token fails with "context canceled" before any
    // child is launched, so the record file still holds a single start.
    auto late = platform::Process::start(spec(serving(freePort())), nullptr, ctx.get_token());
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().text, "context canceled");
    EXPECT_TRUE(test::readRecords(recordFile, "start").size() == 1u) << "nothing was started after the cancellation";
}

TEST_F(ProcessTest, AChildStartedOnAThreadThatEndedKeepsRunning) {
    auto port = freePort();
    std::shared_ptr<platform::Process> process;
    // The start happens on a thread that is joined, and so has ended, before any check is made.
    std::thread([&] {
        auto started = platform::Process::start(spec(serving(port)), nullptr, {});
        ASSERT_TRUE(started) << started.error().text;
        process = *started;
    }).join();
    ASSERT_TRUE(process);
    ASSERT_TRUE(test::eventually([&] { return answers(port); }));
    // Give a death signal tied to the ended thread time to arrive: the child must still answer.
    EXPECT_FALSE(process->waitFor(1s));
    EXPECT_TRUE(answers(port));
    (void)process->kill();
    process->wait();
}

TEST_F(ProcessTest, TheChildHoldsNoSocketOfOurs) {
    namespace asio = boost::asio;
    using tcp = asio::ip::tcp;
    asio::io_context ioc;
    // Port 0 lets the system pick a free port, which is read back just below.
    tcp::acceptor listener(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    auto listening = listener.local_endpoint();

    auto port = freePort();
    auto process = platform::Process::start(spec(serving(port)), nullptr, {});
    ASSERT_TRUE(process) << process.error().text;
    ASSERT_TRUE(test::eventually([&] { return answers(port); }));

    // Once we close our listening socket, nobody may accept on its port any more: a child that had
    // inherited it would keep it open.
    listener.close();
    tcp::socket client(ioc);
    boost::system::error_code ec;
    // The connection must fail once our listener is closed; a child that held a copy of the socket
    // would still accept it.
    client.connect(listening, ec);
    EXPECT_TRUE(ec) << "the child still holds the listening socket";

    (void)(*process)->kill();
    (*process)->wait();
}

}  // namespace
}  // namespace tamberlo
