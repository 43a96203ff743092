// The API over real HTTP with the model server's double installed where the program looks for it: beside
// this test binary.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "chat/session_store.h"
#include "llm/http_client.h"
#include "llm/supervisor.h"
#include "main/app.h"
#include "main/startup.h"
#include "support/fake_server.h"
#include "support/raw_http.h"
#include "support/test_support.h"
#include "web/http_server.h"
#include "web/web_service.h"

namespace tamberlo {
namespace {

using namespace std::chrono_literals;
using test::httpRequest;

// Ten JSON strings of ten bytes each, so the full answer is 100 bytes; startWithGatedAnswer hands
// them to the double as its reply.
const std::string kTenPieces = R"(["0123456789","0123456789","0123456789","0123456789","0123456789",)"
                               R"("0123456789","0123456789","0123456789","0123456789","0123456789"])";

// Each test gets a fresh temp folder posing as the user folders. The double is installed at the
// path the program resolves for the model server, and the models folder holds only a.gguf and
// b.gguf. The app is set to a.gguf at 2048 before any test calls start().
class ChatApiTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedUserFolders folders{dir.path()};
    // Each ScopedEnv is held here so its variable stays set until the fixture is destroyed; setEnv
    // only appends.
    std::vector<std::unique_ptr<test::ScopedEnv>> env;
    requiredPaths where;
    app a;

    void SetUp() override {
        auto found = paths();
        ASSERT_TRUE(found);
        where = *found;
        // The folder is cleared first so that scanModels finds exactly the two files written
        // below.
        std::filesystem::remove_all(where.modelsFolder);
        test::installFakeServer(where.serverExecutable);
        test::writeFile(where.modelsFolder / "a.gguf", "x");
        test::writeFile(where.modelsFolder / "b.gguf", "x");
        // The double appends its records to this file; the switch test reads the "start" records
        // back from it to learn each launched server's port and argv.
        setEnv("FAKE_LLAMA_RECORD", (dir / "record.jsonl").string());

        // cancel stops the app's stop token, which is what shutdown and a cancelled turn rely on.
        a.cancel = [this] { a.ctx.request_stop(); };
        a.client = std::make_shared<HttpClient>(std::chrono::seconds(300));
        ASSERT_TRUE(scanModels(a));
        a.model = "a.gguf";
        a.contextSize = 2048;
        a.status = "Initializing models...";
    }

    // shutdown also runs after the shutdown test has already called it, so a second call must be
    // harmless.
    void TearDown() override { shutdown(a); }

    void setEnv(const std::string& name, const std::string& value) {
        env.push_back(std::make_unique<test::ScopedEnv>(name, value));
    }

    // The model server starts before the UI server. A failed ASSERT here returns only from this
    // helper, though gtest still marks the test failed.
    void start() {
        ASSERT_TRUE(startServer(a, a.model, a.contextSize));
        ASSERT_TRUE(startUIServer(a));
    }
    std::uint16_t port() const { return a.uiServer->port(); }
    std::string chatRequest(const std::string& content) {
        std::string body = R"({"session_id":"chat-1","content":")" + content + R"("})";
        return "POST /api/chat HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    // The double answers ten pieces of ten bytes, each only once its gate file exists; the first seven are
    // open, which is just enough visible text for the first delta.
    void startWithGatedAnswer() {
        setEnv("FAKE_LLAMA_REPLY_JSON", kTenPieces);
        setEnv("FAKE_LLAMA_GATE", (dir / "gate").string());
        openGates(1, 7);
        start();
    }
    // Gate k is the file "gate.k" beside the record; the double holds piece k until that file
    // exists.
    void openGates(int from, int to) {
        for (int k = from; k <= to; ++k) test::writeFile(dir / ("gate." + std::to_string(k)), "");
    }
    // Returns a copy taken under the app lock. operator[] creates an empty "chat-1" entry if none
    // exists, so an absent session reads as empty.
    std::vector<message> stored() {
        std::lock_guard lock(a.mu);
        return a.sessions["chat-1"];
    }
};

// The first event must carry exactly the seven open pieces (70 bytes) while piece 8 is still held.
// It proves the service forwards deltas as they arrive rather than after the turn.
TEST_F(ChatApiTest, EventsLeaveOneByOneAsTheModelProducesThem) {
    startWithGatedAnswer();
    ASSERT_TRUE(test::eventually([&] { return httpRequest(port(), "GET", "/api/status").body.find("\"ready\":true") != std::string::npos; }));

    test::RawConnection c(port());
    c.send(chatRequest("Count for me"));
    auto first = c.readUntil("\n\n", 20s);
    ASSERT_TRUE(first) << "the first event arrives while the model is still held at its gate";
    std::string seventy;
    for (int i = 0; i < 7; ++i) seventy += "0123456789";
    EXPECT_NE(first->find("data: {\"delta\":\"" + seventy + "\"}\n\n"), std::string::npos) << *first;
    // Searches for a second "data: " starting one byte past the first, so any later event in the
    // same read fails this check.
    EXPECT_EQ(first->find("data: ", first->find("data: ") + 1), std::string::npos) << "exactly one event so far";
    openGates(8, 8);
    ASSERT_TRUE(c.readUntil("data: {\"delta\":\"0123456789\"}\n\n", 20s)) << "the second follows on its own";
    openGates(9, 11);
    ASSERT_TRUE(c.readUntil("data: {\"done\":true}\n\n", 20s));
    // The full stream is 70 bytes, then three 10-byte deltas, then done, which covers the ten
    // pieces in order.
    auto reply = test::parseReply(c.received());
    EXPECT_EQ(reply.header("Content-Type"), "text/event-stream; charset=utf-8");
    std::string expected = "data: {\"delta\":\"" + seventy + "\"}\n\n";
    for (int i = 0; i < 3; ++i) expected += "data: {\"delta\":\"0123456789\"}\n\n";
    EXPECT_EQ(reply.body, expected + "data: {\"done\":true}\n\n");
}

// The connection closes after the first event, yet the turn runs on. Two stored messages mean the
// user turn plus the assistant's full 100-byte answer, and busy must be cleared so another turn
// can start.
TEST_F(ChatApiTest, APageThatGoesAwayMidTurnStillGetsItsAnswerStored) {
    startWithGatedAnswer();
    ASSERT_TRUE(test::eventually([&] { return probeReady(a); }));
    {
        test::RawConnection c(port());
        c.send(chatRequest("Count for me"));
        ASSERT_TRUE(c.readUntil("\n\n", 20s));
    }  // the page is gone
    openGates(8, 11);
    ASSERT_TRUE(test::eventually([&] { return stored().size() == 2; }));
    std::string all;
    for (int i = 0; i < 10; ++i) all += "0123456789";
    EXPECT_EQ(stored()[1].Content, all);
    std::lock_guard lock(a.mu);
    EXPECT_FALSE(a.busy) << "the next turn can be admitted";
}

TEST_F(ChatApiTest, StatusFollowsASwitchUntilTheNewServerIsReady) {
    // A 1.5 s loading phase keeps the new server unready long enough for the status right after
    // the switch to show ready false.
    setEnv("FAKE_LLAMA_LOADING_MS", "1500");
    start();
    ASSERT_TRUE(test::eventually([&] { return probeReady(a); }));
    EXPECT_EQ(httpRequest(port(), "GET", "/api/status").body, "{\"busy\":false,\"ready\":true,\"status\":\"Ready\"}\n");

    auto switched = httpRequest(port(), "POST", "/api/model/load", R"({"model":"b.gguf","context_size":4096})");
    EXPECT_EQ(switched.body, "{\"ok\":true}\n");
    // The switch answers ok before the new server is ready, and status reverts to the initial text
    // until the probe succeeds.
    EXPECT_EQ(httpRequest(port(), "GET", "/api/status").body,
              "{\"busy\":false,\"ready\":false,\"status\":\"Initializing models...\"}\n");
    EXPECT_TRUE(test::eventually([&] {
        return httpRequest(port(), "GET", "/api/status").body == "{\"busy\":false,\"ready\":true,\"status\":\"Ready\"}\n";
    }));
    auto models = httpRequest(port(), "GET", "/api/models").body;
    EXPECT_NE(models.find("\"context_size\":4096"), std::string::npos);
    EXPECT_NE(models.find("\"selected\":\"b.gguf\""), std::string::npos);
}

// Three switches race. Whichever is applied last leaves its pair in a.model and a.contextSize, and
// the check is that only the server for that pair is still alive.
TEST_F(ChatApiTest, SwitchesSentTogetherEndWithOneServerRunningTheRecordedPair) {
    start();
    const std::string bodies[] = {R"({"model":"b.gguf","context_size":1024})", R"({"model":"a.gguf","context_size":8192})",
                                  R"({"model":"b.gguf","context_size":512})"};
    std::vector<std::future<test::HttpReply>> replies;
    for (const auto& body : bodies)
        replies.push_back(std::async(std::launch::async, [&, body] { return httpRequest(port(), "POST", "/api/model/load", body); }));
    for (auto& r : replies) EXPECT_EQ(r.get().body, "{\"ok\":true}\n");

    std::string model;
    std::int64_t size;
    {
        std::lock_guard lock(a.mu);
        model = a.model;
        size = a.contextSize;
    }
    // Of every server ever launched, exactly one still answers, and it runs the selected pair.
    // A server killed by the next switch right after its launch may never have recorded its start; one that
    // lives records it at once.
    HttpClient probe(2s);
    // Probes /health on every port the double recorded at start, using a separate 2 s client, and
    // keeps the records whose server answers.
    auto answering = [&] {
        std::vector<nlohmann::json> alive;
        for (const auto& s : test::readRecords(dir / "record.jsonl", "start"))
            if (probe.get("http://127.0.0.1:" + std::to_string(test::recordedPort(s)) + "/health")) alive.push_back(s);
        return alive;
    };
    ASSERT_TRUE(test::eventually([&] { return !answering().empty(); }));
    auto alive = answering();
    ASSERT_EQ(alive.size(), 1u);
    const auto& argv = alive[0].at("argv");
    // The double's argv holds the model path at index 2 and the context size at index 8, so they
    // are compared with the selected pair.
    EXPECT_EQ(std::filesystem::path(argv[2].get<std::string>()).filename(), model);
    EXPECT_EQ(argv[8].get<std::string>(), std::to_string(size));
}

// The double is moved away so the relaunch fails. The service must answer 500 with the launch
// error, keep the previous model and size, and show not-ready with the initial status.
TEST_F(ChatApiTest, AFailedRestartAnswers500AndKeepsTheOldSelection) {
    start();
    // Renamed rather than removed: a running program cannot be deleted on Windows.
    std::filesystem::rename(where.serverExecutable, where.serverExecutable.string() + ".gone");
    auto reply = httpRequest(port(), "POST", "/api/model/load", R"({"model":"b.gguf","context_size":4096})");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body.rfind("{\"error\":\"failed to start local LLM server: ", 0), 0u) << reply.body;
    std::lock_guard lock(a.mu);
    EXPECT_EQ(a.model, "a.gguf");
    EXPECT_EQ(a.contextSize, 2048);
    EXPECT_FALSE(a.ready);
    EXPECT_EQ(a.status, "Initializing models...");
}

// shutdown must stop a turn blocked on a closed gate within 5 s. The open stream then gets an
// error event, and the turn, including the user's message, is removed from the session.
TEST_F(ChatApiTest, ShutdownWithAStreamOpenEndsTheTurnAndReturnsPromptly) {
    startWithGatedAnswer();
    ASSERT_TRUE(test::eventually([&] { return probeReady(a); }));
    test::RawConnection c(port());
    c.send(chatRequest("Count for me"));
    ASSERT_TRUE(c.readUntil("\n\n", 20s));

    auto began = std::chrono::steady_clock::now();
    shutdown(a);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    EXPECT_TRUE(c.readUntil("data: {\"error\":", 10s)) << "the cancelled turn ends with an error event";
    EXPECT_TRUE(stored().empty()) << "and is rolled back";
}

}  // namespace
}  // namespace tamberlo
