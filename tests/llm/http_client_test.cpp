#include "llm/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/process.h"
#include "support/fake_server.h"
#include "support/test_support.h"

namespace tamberlo {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Key order and settings match the text encodeChatRequest is expected to produce in the server
// contract test, here with a single user message "hi".
const std::string kChatBody =
    R"({"model":"Qwen3","messages":[{"role":"user","content":"hi"}],"temperature":0.2,"max_tokens":300,"stream":true,"chat_template_kwargs":{"enable_thinking":false}})";

// The double on a port of its own, started with the environment the test has set up.
class HttpClientTest : public ::testing::Test {
protected:
    // Working folder of the double and home of the gate files that the gated tests create.
    test::TempDir dir;
    // Null when no double is running, which makes TearDown do nothing.
    std::shared_ptr<platform::Process> server;
    std::string base;

    // Every FAKE_LLAMA_ variable a test needs must be set before this call. The "-c 2048" argument
    // is the context size that the long-prompt test expects to see echoed back as n_ctx.
    void launch() {
        auto port = listenOnceForLoopbackPort();
        ASSERT_TRUE(port) << port.error().text;
        base = "http://127.0.0.1:" + std::to_string(*port);
        auto started = platform::Process::start(
            {test::fakeServerExe(), {"--host", "127.0.0.1", "--port", std::to_string(*port), "-c", "2048"}, dir.path()},
            nullptr, {});
        ASSERT_TRUE(started) << started.error().text;
        server = *started;
        // Polls /health with its own 2-second client until it succeeds, so no chat request is sent
        // before the double is listening.
        HttpClient probe(2s);
        ASSERT_TRUE(test::eventually([&] { return probe.get(base + "/health").ok(); }));
    }

    // The kill result is discarded, and wait then collects the process. The looping tests call
    // this directly and then reset server, so the automatic call at the end of the test returns at
    // once.
    void TearDown() override {
        if (!server) return;
        (void)server->kill();
        server->wait();
    }

    // Builds a new client for each call, so limit applies to that exchange only. The default token
    // is never stopped.
    Result<std::unique_ptr<HttpResponse>> chat(StopToken cancel = {}, std::chrono::milliseconds limit = 30s) {
        HttpClient client(limit);
        return client.post(base + "/v1/chat/completions", "application/json", kChatBody, cancel);
    }

    // Reads until read returns 0, the end of the body, and returns any error in place of the text
    // gathered so far. A small piece, such as 3, makes reads split lines and events.
    static Result<std::string> readAll(HttpResponse& response, std::size_t piece = 4096) {
        std::string body;
        std::vector<char> buf(piece);
        for (;;) {
            auto n = response.read(buf.data(), buf.size());
            if (!n) return n.error();
            if (*n == 0) return body;
            body.append(buf.data(), *n);
        }
    }

    // The payloads of the "data: " lines, in order.
    static std::vector<std::string> dataLines(const std::string& body) {
        // Splits on '\n'. A last line with no newline still counts, because end falls back to the
        // body size. Lines without the "data: " prefix, such as ": keep-alive" comments and blank
        // separators, are dropped, and substr(6) removes the six-byte prefix.
        std::vector<std::string> lines;
        std::size_t at = 0;
        while (at < body.size()) {
            auto end = body.find('\n', at);
            if (end == std::string::npos) end = body.size();
            std::string line = body.substr(at, end - at);
            if (line.rfind("data: ", 0) == 0) lines.push_back(line.substr(6));
            at = end + 1;
        }
        return lines;
    }
};

// Each case sets one extra variable and relaunches, so the same reply is checked under different
// framings on the wire and with different read sizes.
TEST_F(HttpClientTest, AStreamedAnswerIsFramedAsTheRealServerFramesIt) {
    struct Case {
        const char* what;
        const char* variable;
        const char* value;
        std::size_t readPiece;
        // The joined content expected from the events; the think case sends its think block ahead
        // of the reply.
        std::string text = "Hello there, friend";
    };
    const Case cases[] = {
        {"one HTTP chunk per event", "FAKE_LLAMA_FINISH", "stop", 4096},
        {"7-byte HTTP chunks", "FAKE_LLAMA_CHUNK_SIZE", "7", 4096},
        {"reads of 3 bytes", "FAKE_LLAMA_FINISH", "stop", 3},
        {"keep-alive comments", "FAKE_LLAMA_KEEPALIVE", "1", 4096},
        {"a think block first", "FAKE_LLAMA_THINK", "hmm", 4096, "<think>hmm</think>\n\nHello there, friend"},
    };
    // Set once, outside the loop, so every relaunch sends the same reply.
    test::ScopedEnv reply("FAKE_LLAMA_REPLY", "Hello there, friend");
    for (const auto& c : cases) {
        test::ScopedEnv setting(c.variable, c.value);
        launch();
        auto response = chat();
        ASSERT_TRUE(response) << c.what << ": " << response.error().text;
        EXPECT_EQ((*response)->status(), 200);
        EXPECT_EQ((*response)->reason(), "OK");
        auto body = readAll(**response, c.readPiece);
        ASSERT_TRUE(body) << c.what << ": " << body.error().text;

        auto lines = dataLines(*body);
        // At least three lines are needed: the role event, the final event and [DONE].
        ASSERT_GE(lines.size(), 3u) << *body;
        auto first = json::parse(lines.front());
        EXPECT_EQ(first["choices"][0]["delta"], (json{{"role", "assistant"}, {"content", nullptr}})) << c.what;
        std::string text;
        // Content events are the ones after the role event and before the final event and [DONE].
        // With five lines, for example, i runs over 1 and 2.
        for (std::size_t i = 1; i + 2 < lines.size(); ++i) text += json::parse(lines[i])["choices"][0]["delta"]["content"].get<std::string>();
        EXPECT_EQ(text, c.text) << c.what;
        auto last = json::parse(lines[lines.size() - 2]);
        EXPECT_EQ(last["choices"][0]["finish_reason"], "stop") << c.what;
        EXPECT_TRUE(last.contains("timings")) << c.what;
        EXPECT_EQ(lines.back(), "[DONE]") << c.what;
        // The keep-alive comment must appear exactly when that case is running.
        EXPECT_EQ(body->find(": keep-alive") != std::string::npos, std::string(c.variable) == "FAKE_LLAMA_KEEPALIVE") << c.what;
        // Stops this case's double and clears the pointer, so the next launch starts over and the
        // fixture's own TearDown skips.
        TearDown();
        server.reset();
    }
}

TEST_F(HttpClientTest, FailuresBeforeAndAfterStreamingBegan) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> settings;
        int status;
        std::string reason;
        std::string body;  // exact, or the text the body must hold
        bool exact;
    };
    const Case cases[] = {
        {"a status with a sized body", {{"FAKE_LLAMA_CHAT_STATUS", "500"}, {"FAKE_LLAMA_CHAT_BODY", "model crashed"}},
         500, "Internal Server Error", "model crashed", true},
        {"loading", {{"FAKE_LLAMA_LOADING_MS", "forever"}}, 503, "Service Unavailable",
         R"({"error":{"message":"Loading model","type":"unavailable_error","code":503}})", true},
        {"an error event after streaming began", {{"FAKE_LLAMA_ERROR_AFTER", "1"}, {"FAKE_LLAMA_ERROR_MESSAGE", "out of memory"}},
         200, "OK", R"(data: {"error":{"code":500,"message":"out of memory","type":"server_error"}})", false},
        {"an error event with an empty message", {{"FAKE_LLAMA_ERROR_AFTER", "0"}, {"FAKE_LLAMA_ERROR_EMPTY", "1"}},
         200, "OK", R"(data: {"error":{"code":500,"message":"","type":"server_error"}})", false},
    };
    for (const auto& c : cases) {
        // Each setting is held behind a pointer so that it stays in force until the end of this
        // iteration.
        std::vector<std::unique_ptr<test::ScopedEnv>> settings;
        for (const auto& [name, value] : c.settings) settings.push_back(std::make_unique<test::ScopedEnv>(name, value));
        auto port = listenOnceForLoopbackPort();
        ASSERT_TRUE(port);
        base = "http://127.0.0.1:" + std::to_string(*port);
        // Started without "-c", and with no /health probe in between.
        auto started = platform::Process::start(
            {test::fakeServerExe(), {"--host", "127.0.0.1", "--port", std::to_string(*port)}, dir.path()}, nullptr, {});
        ASSERT_TRUE(started);
        server = *started;
        std::unique_ptr<HttpResponse> response;
        // The chat request itself is retried until some response arrives, whatever its status.
        ASSERT_TRUE(test::eventually([&] {
            auto r = chat();
            if (r) response = std::move(*r);
            return r.ok();
        })) << c.what;
        EXPECT_EQ(response->status(), c.status) << c.what;
        EXPECT_EQ(response->reason(), c.reason) << c.what;
        auto body = readAll(*response);
        ASSERT_TRUE(body) << c.what << ": " << body.error().text;
        // Exact cases compare the whole body. The others only require the error event to appear
        // somewhere in the stream.
        if (c.exact) EXPECT_EQ(*body, c.body) << c.what;
        else EXPECT_NE(body->find(c.body), std::string::npos) << c.what << ": " << *body;
        // None of these failures may end with the normal [DONE] marker.
        EXPECT_EQ(body->find("[DONE]"), std::string::npos) << c.what;
        TearDown();
        server.reset();
    }
}

TEST_F(HttpClientTest, APromptLongerThanTheContextGetsTheRealServersAnswer) {
    launch();
    HttpClient client(30s);
    // 20000 characters, well beyond the 2048 context given at launch.
    json request{{"model", "Qwen3"}, {"messages", {{{"role", "user"}, {"content", std::string(20000, 'a')}}}}, {"stream", true}};
    auto response = client.post(base + "/v1/chat/completions", "application/json", request.dump());
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ((*response)->status(), 400);
    auto body = readAll(**response);
    ASSERT_TRUE(body);
    auto error = json::parse(*body)["error"];
    EXPECT_EQ(error["type"], "exceed_context_size_error");
    EXPECT_EQ(error["n_ctx"], 2048);
}

TEST_F(HttpClientTest, EventsArriveOneByOne) {
    auto gate = dir / "gate";
    test::ScopedEnv gated("FAKE_LLAMA_GATE", gate.string());
    test::ScopedEnv reply("FAKE_LLAMA_REPLY", "one two three");
    launch();
    auto response = chat();
    ASSERT_TRUE(response) << response.error().text;
    // The double sends event k only once gate.k exists, so each event read here was sent while the
    // rest of the answer did not exist yet.
    std::string received;
    char buf[4096];
    const char* words[] = {"one ", "two ", "three"};
    for (int k = 1; k <= 3; ++k) {
        // Creating gate.k lets the double send event k. The inner loop may need several reads
        // before that event's content shows up.
        test::writeFile(gate.string() + "." + std::to_string(k), "");
        while (received.find(std::string("\"content\":\"") + words[k - 1] + "\"") == std::string::npos) {
            auto n = (*response)->read(buf, sizeof buf);
            ASSERT_TRUE(n) << n.error().text;
            ASSERT_GT(*n, 0u) << "the body ended early: " << received;
            received.append(buf, *n);
        }
        // The final event must not have come before the last word was released.
        EXPECT_EQ(received.find("finish_reason\":\"stop"), std::string::npos);
    }
    // A fourth gate file lets the double send what remains, and the body then has to end with
    // [DONE].
    test::writeFile(gate.string() + ".4", "");
    auto rest = readAll(**response);
    ASSERT_TRUE(rest);
    EXPECT_NE(rest->find("[DONE]"), std::string::npos);
}

TEST_F(HttpClientTest, CancellationFromAnotherThreadAbortsABlockedRead) {
    // This gate file is never created, so the double sends its head and then holds back events,
    // leaving the read blocked.
    test::ScopedEnv gated("FAKE_LLAMA_GATE", (dir / "never").string());
    launch();
    StopSource cancel;
    auto response = chat(cancel.get_token());
    ASSERT_TRUE(response) << response.error().text;
    std::atomic<bool> ended{false};
    std::thread canceller([&] {
        std::this_thread::sleep_for(200ms);
        cancel.request_stop();
    });
    auto body = readAll(**response);
    ended = true;
    canceller.join();
    ASSERT_FALSE(body);
    // The error text is the method, the URL, ": " and the cause.
    EXPECT_EQ(body.error().text, "POST " + base + "/v1/chat/completions: canceled");

    // The token is already stopped here, so the post has to fail rather than start.
    auto late = chat(cancel.get_token());
    ASSERT_FALSE(late) << "an exchange on a cancelled token does not start";
}

TEST_F(HttpClientTest, TheTimeLimitCoversTheWholeBody) {
    test::ScopedEnv gated("FAKE_LLAMA_GATE", (dir / "never").string());
    launch();
    auto began = std::chrono::steady_clock::now();
    // One-second limit. The head still arrives at once, so the limit has to fire during the body
    // read.
    auto response = chat({}, 1s);
    ASSERT_TRUE(response) << "the head arrives at once: " << response.error().text;
    auto body = readAll(**response);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().text, "POST " + base + "/v1/chat/completions: timed out");
    // A loose upper bound that shows the read ended through the limit and not by waiting
    // indefinitely.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 15s);
}

TEST_F(HttpClientTest, CancellationAndTheTimeLimitEndReadingWhileDataKeepsArriving) {
    // 40,000 events written without pause in pieces of 16 bytes, read by a slow reader: bytes are ready at
    // every read for far longer than the test waits, so no read ever has to wait for the network.
    std::string words;
    for (int i = 0; i < 40000; ++i) words += "w ";
    test::ScopedEnv reply("FAKE_LLAMA_REPLY", words);
    test::ScopedEnv pieces("FAKE_LLAMA_CHUNK_SIZE", "16");
    launch();
    struct Case {
        bool cancelled;
        const char* cause;
    };
    // Either a stop 200 ms in with a 60-second limit, or a 300 ms limit with no stop. The other
    // trigger is kept out of reach so only one cause can end the read.
    for (const Case& c : {Case{true, "canceled"}, Case{false, "timed out"}}) {
        StopSource cancel;
        auto began = std::chrono::steady_clock::now();
        auto response = chat(cancel.get_token(), c.cancelled ? 60s : 300ms);
        ASSERT_TRUE(response) << c.cause << ": " << response.error().text;
        // A jthread joins when it leaves scope, so each case waits for its canceller before the
        // next one starts.
        std::jthread canceller([&] {
            if (!c.cancelled) return;
            std::this_thread::sleep_for(200ms);
            cancel.request_stop();
        });
        std::size_t received = 0;
        std::vector<char> buf(1024);
        // Starts as a successful zero so the loop condition has a value to assign over.
        Result<std::size_t> n = std::size_t{0};
        // The loop ends on an error, at the end of the body, or after 20 seconds. Only the error
        // way passes the check after the loop.
        while ((n = (*response)->read(buf.data(), buf.size())) && *n > 0 &&
               std::chrono::steady_clock::now() - began < 20s) {
            received += *n;
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_FALSE(n) << c.cause << ": reading went on (" << received << " bytes)";
        EXPECT_EQ(n.error().text, "POST " + base + "/v1/chat/completions: " + c.cause);
        // Some bytes must arrive first, which shows that reading ended while data was still
        // flowing.
        EXPECT_GT(received, 0u) << c.cause;
    }
}

TEST_F(HttpClientTest, ABodyCutShortIsAnErrorNotAnEnd) {
    // The double stops after one event, either by exiting or by crashing. Either way read must
    // report an error, not a clean 0.
    for (const char* ending : {"FAKE_LLAMA_EXIT_AFTER", "FAKE_LLAMA_CRASH_AFTER"}) {
        test::ScopedEnv exit(ending, "1");
        launch();
        auto response = chat();
        ASSERT_TRUE(response) << ending << ": " << response.error().text;
        auto body = readAll(**response);
        EXPECT_FALSE(body) << ending << ": the server died mid-answer";
        // Waits without killing, since the process ends on its own, then clears the pointer for
        // the next case.
        server->wait();
        server.reset();
    }
}

TEST_F(HttpClientTest, ALineLongerThanTwoMebibytesArrivesWhole) {
    // 3 MiB of payload on one event line.
    test::ScopedEnv longLine("FAKE_LLAMA_LONG_LINE", std::to_string(3 * 1024 * 1024));
    launch();
    auto response = chat();
    ASSERT_TRUE(response);
    auto body = readAll(**response, 65536);
    ASSERT_TRUE(body) << body.error().text;
    auto lines = dataLines(*body);
    ASSERT_GE(lines.size(), 2u);
    // The event after the role event must hold the whole 3 MiB line.
    EXPECT_GT(lines[1].size(), 3u * 1024 * 1024);
    EXPECT_EQ(lines.back(), "[DONE]");
}

TEST(HttpClientAloneTest, NobodyListeningIsATransportFailure) {
    auto port = listenOnceForLoopbackPort();
    ASSERT_TRUE(port);
    HttpClient client(2s);
    // The port came from listenOnceForLoopbackPort and no double is started on it, so the request
    // has no server to reach.
    auto response = client.get("http://127.0.0.1:" + std::to_string(*port) + "/health");
    ASSERT_FALSE(response);
    // Only the prefix "GET <url>: " is fixed; the rest of the text is not checked.
    EXPECT_EQ(response.error().text.rfind("GET http://127.0.0.1:" + std::to_string(*port) + "/health: ", 0), 0u)
        << response.error().text;
}

}  // namespace
}  // namespace tamberlo
