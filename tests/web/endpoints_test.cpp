/*
 * These tests run the real web service on a loopback port over an app record that the fixture
 * fills by hand, with no model server behind it. Each test sends plain HTTP requests and checks
 * status, headers and exact body text. That covers routing with the chat page as fallback, method
 * refusals, JSON shapes and session ordering, and new and close chat. It also covers the order of
 * checks in model loading, saving instructions to the roaming folder, the Host and Origin check,
 * and an empty chat turn. Several tests set app fields under a.mu to drive the service into states
 * such as busy.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "chat/session_store.h"
#include "core/assets.h"
#include "main/app.h"
#include "support/raw_http.h"
#include "support/test_support.h"
#include "web/http_server.h"
#include "web/web_service.h"

namespace tamberlo {
namespace {

using test::httpRequest;

// The real service on a loopback port, over an app record that the test fills itself.
class ServiceTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedUserFolders folders{dir.path()};
    app a;

    // The catalogue is built from two listed files, so the models endpoint reports them without a
    // folder scan. The healthURL and apiURL ports point at nothing, which keeps ready false for
    // every test here.
    void SetUp() override {
        a.cancel = [this] { a.ctx.request_stop(); };
        a.models = catalogueFromListing({{"Alpha.gguf", false}, {"beta.gguf", false}});
        a.model = "Alpha.gguf";
        a.contextSize = 2048;
        a.status = "Initializing models...";
        a.instructions = "Be kind.";
        // Nothing answers here, so probes fail fast.
        a.healthURL = "http://127.0.0.1:1/health";
        a.apiURL = "http://127.0.0.1:1/v1/chat/completions";
        ASSERT_TRUE(startUIServer(a));
    }
    // Stops only the UI server with a 1 s grace; no model server was ever started.
    void TearDown() override { a.uiServer->stop(std::chrono::seconds(1)); }

    std::uint16_t port() const { return a.uiServer->port(); }
    test::HttpReply get(const std::string& target, const std::string& headers = "") {
        return httpRequest(port(), "GET", target, "", headers);
    }
    test::HttpReply post(const std::string& target, const std::string& body) {
        return httpRequest(port(), "POST", target, body);
    }
};

// Only exact paths are routed, so a trailing slash or an extra segment falls back to the chat
// page, whatever the method. The query string is ignored ("/logo.png?v=2" serves the logo). The
// logo is cached for 86400 s (one day), while the page carries no Cache-Control.
TEST_F(ServiceTest, RoutingByExactPathWithTheChatPageAsFallback) {
    const std::string page(assets::chatPage());
    for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/"}, {"GET", "/x"}, {"GET", "/api/other"}, {"POST", "/"}, {"GET", "/api/status/"}, {"GET", "/logo.png/x"}}) {
        auto reply = httpRequest(port(), method, target);
        EXPECT_EQ(reply.status, 200) << method << " " << target;
        EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8") << target;
        EXPECT_EQ(reply.body, page) << target << ": the embedded page byte for byte";
        EXPECT_FALSE(reply.header("Cache-Control")) << target;
    }
    auto logo = get("/logo.png?v=2");
    EXPECT_EQ(logo.status, 200);
    EXPECT_EQ(logo.header("Content-Type"), "image/png");
    EXPECT_EQ(logo.header("Cache-Control"), "public, max-age=86400");
    EXPECT_EQ(logo.body, std::string(assets::logoPng()));
}

// Method names match case-sensitively, so "get" is refused. The malformed body shows the method
// check comes before any decoding. HEAD replies carry no body, so only their headers are checked.
TEST_F(ServiceTest, RefusedMethods) {
    for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/api/chat"}, {"PUT", "/api/instructions"}, {"HEAD", "/api/instructions"}, {"get", "/api/instructions"},
             {"GET", "/api/model/load"}, {"GET", "/api/new-chat"}, {"DELETE", "/api/close-chat"}}) {
        auto reply = httpRequest(port(), method, target, "{not json");
        EXPECT_EQ(reply.status, 405) << method << " " << target;
        EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
        EXPECT_FALSE(reply.header("Cache-Control"));
        if (method != "HEAD") {
            EXPECT_EQ(reply.body, "method not allowed\n") << method << " " << target;
        }
    }
    auto status = post("/api/status", "");
    EXPECT_EQ(status.status, 200) << "the status endpoint takes any method";
}

// The query on /api/status is ignored, and JSON replies carry headers that forbid caching.
TEST_F(ServiceTest, JsonAnswersAsThePageReceivesThem) {
    auto status = get("/api/status?_=1");
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(status.body, "{\"busy\":false,\"ready\":false,\"status\":\"Initializing models...\"}\n");
    EXPECT_EQ(status.header("Content-Type"), "application/json");
    EXPECT_EQ(status.header("Cache-Control"), "no-store, no-cache, must-revalidate, max-age=0");
    EXPECT_EQ(status.header("Pragma"), "no-cache");
    EXPECT_EQ(status.header("Expires"), "0");

    // Each model's name is its file name without ".gguf", and every model offers the same eight
    // sizes, doubling from 512 to 65536.
    EXPECT_EQ(get("/api/models").body,
              R"({"context_size":2048,"models":[{"name":"Alpha","file":"Alpha.gguf","context_sizes":[512,1024,2048,4096,8192,16384,32768,65536]},)"
              R"({"name":"beta","file":"beta.gguf","context_sizes":[512,1024,2048,4096,8192,16384,32768,65536]}],"selected":"Alpha.gguf"})"
              "\n");

    // A fresh app already has session "chat-1" with no messages, which is written as null rather
    // than [].
    EXPECT_EQ(get("/api/sessions").body, "{\"sessions\":[{\"session_id\":\"chat-1\",\"messages\":null}]}\n");
    {
        std::lock_guard lock(a.mu);
        a.sessions["chat-1"] = {{"user", "<b>\xFF\xE2\x80\xA8", 1700000000000}, {"assistant", "ok", 1700000000001}};
        a.sessions["chat-10"] = {};
        a.sessions["chat-2"] = {};
        a.sessions["odd"] = {};
    }
    EXPECT_EQ(get("/api/sessions").body,
              "{\"sessions\":[{\"session_id\":\"odd\",\"messages\":null},"
              "{\"session_id\":\"chat-1\",\"messages\":[{\"role\":\"user\",\"content\":\"\\u003cb\\u003e\\ufffd\\u2028\",\"timestamp\":1700000000000},"
              "{\"role\":\"assistant\",\"content\":\"ok\",\"timestamp\":1700000000001}]},"
              "{\"session_id\":\"chat-2\",\"messages\":null},{\"session_id\":\"chat-10\",\"messages\":null}]}\n");
    {
        std::lock_guard lock(a.mu);
        a.sessions.clear();
    }
    EXPECT_EQ(get("/api/sessions").body, "{\"sessions\":[]}\n");
}

// With chat-1 present, new-chat ignores its body and returns chat-2. Closing a session that no
// longer exists answers 409. A body that is valid JSON but not an object is refused as invalid.
// While busy, both new and close are refused with 409.
TEST_F(ServiceTest, NewAndCloseChat) {
    EXPECT_EQ(post("/api/new-chat", "ignored").body, "{\"session_id\":\"chat-2\"}\n");
    auto closed = post("/api/close-chat", R"({"session_id":"chat-1"})");
    EXPECT_EQ(closed.status, 200);
    EXPECT_EQ(closed.body, "{\"replacement_session_id\":\"\"}\n");
    auto missing = post("/api/close-chat", R"({"session_id":"chat-1"})");
    EXPECT_EQ(missing.status, 409);
    EXPECT_EQ(missing.body, "{\"error\":\"chat session was not found\"}\n");
    EXPECT_EQ(post("/api/close-chat", "[1]").body, "{\"error\":\"Invalid request.\"}\n");
    {
        std::lock_guard lock(a.mu);
        a.busy = true;
    }
    auto busyClose = post("/api/close-chat", R"({"session_id":"chat-2"})");
    EXPECT_EQ(busyClose.status, 409);
    EXPECT_EQ(busyClose.body, "{\"error\":\"wait for the current response to finish\"}\n");
    auto busyNew = post("/api/new-chat", "");
    EXPECT_EQ(busyNew.status, 409);
    EXPECT_EQ(busyNew.body, "{\"error\":\"wait for the current response to finish\"}\n");
}

// When idle, a body that fails to decode answers 400 "Invalid request.", and a decoded pair not in
// the catalogue answers 400 "Unsupported…". Model names match case-sensitively, and 3000 is not
// among the sizes.
TEST_F(ServiceTest, ModelLoadRefusals) {
    struct Case {
        std::string body;
        int status;
        std::string error;
    };
    const Case idle[] = {
        {"not json", 400, "Invalid request."},
        {R"({"model":"alpha.gguf","context_size":2048})", 400, "Unsupported model or context size."},
        {R"({"model":"Alpha.gguf","context_size":3000})", 400, "Unsupported model or context size."},
        {R"({"model":"Alpha.gguf","context_size":"2048"})", 400, "Invalid request."},
    };
    for (const auto& c : idle) {
        auto reply = post("/api/model/load", c.body);
        EXPECT_EQ(reply.status, c.status) << c.body;
        EXPECT_EQ(reply.body, "{\"error\":\"" + c.error + "\"}\n") << c.body;
    }
    {
        std::lock_guard lock(a.mu);
        a.busy = true;
    }
    // These cases show the order: decode first (400), then the busy check (409) before validation,
    // so an unknown model gets 409 while busy. Neither case changes the selection or status.
    const Case busy[] = {
        {R"({"model":"nope.gguf","context_size":1})", 409, "Wait for the current response to finish."},
        {"not json", 400, "Invalid request."},
    };
    for (const auto& c : busy) {
        auto reply = post("/api/model/load", c.body);
        EXPECT_EQ(reply.status, c.status) << c.body;
        EXPECT_EQ(reply.body, "{\"error\":\"" + c.error + "\"}\n") << c.body;
    }
    std::lock_guard lock(a.mu);
    EXPECT_EQ(a.model, "Alpha.gguf");
    EXPECT_EQ(a.status, "Initializing models...");
}

// An empty string is stored as the instructions, and the file under the roaming Tamberlo folder is
// written empty.
TEST_F(ServiceTest, InstructionsRoundTrip) {
    EXPECT_EQ(get("/api/instructions").body,
              "{\"default\":\"You are Tamberlo, a friendly local AI assistant.\",\"instructions\":\"Be kind.\"}\n");
    auto saved = post("/api/instructions", R"({"instructions":""})");
    EXPECT_EQ(saved.status, 200);
    EXPECT_EQ(saved.body, "{\"ok\":true}\n");
    EXPECT_EQ(get("/api/instructions").body,
              "{\"default\":\"You are Tamberlo, a friendly local AI assistant.\",\"instructions\":\"\"}\n");
    EXPECT_EQ(test::readFile(folders.roaming() / "Tamberlo" / "custom_instructions.txt"), "");

    // A directory put at the file's path makes the write fail. The result is 500, and the text in
    // memory stays what it was before the failed save.
    std::filesystem::remove(folders.roaming() / "Tamberlo" / "custom_instructions.txt");
    std::filesystem::create_directories(folders.roaming() / "Tamberlo" / "custom_instructions.txt");
    auto failed = post("/api/instructions", R"({"instructions":"new"})");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body.rfind("{\"error\":\"Could not save custom instructions: ", 0), 0u) << failed.body;
    std::lock_guard lock(a.mu);
    EXPECT_EQ(a.instructions, "") << "a failed save keeps the text in force";
}

TEST_F(ServiceTest, OnlyOurOwnOriginMayAsk) {
    const std::string own = "127.0.0.1:" + std::to_string(port());
    struct Case {
        std::string headers;
        int status;
    };
    const Case cases[] = {
        {"Host: " + own + "\r\n", 200},
        {"Host: localhost:" + std::to_string(port()) + "\r\n", 200},
        {"Host: " + own + "\r\nOrigin: http://127.0.0.1:" + std::to_string(port()) + "\r\n", 200},
        {"Host: evil.example:" + std::to_string(port()) + "\r\n", 403},
        {"Host: 127.0.0.1\r\n", 403},
        {"Host: " + own + "\r\nOrigin: http://evil.example\r\n", 403},
        {"Host: " + own + "\r\nOrigin: null\r\n", 403},
    };
    for (const auto& c : cases) {
        auto reply = httpRequest(port(), "POST", "/api/new-chat", "", c.headers);
        EXPECT_EQ(reply.status, c.status) << c.headers;
        if (c.status == 403) {
            EXPECT_EQ(reply.body, "{\"error\":\"Forbidden.\"}\n");
        }
    }
    std::lock_guard lock(a.mu);
    // Four sessions means the initial chat-1 plus one for each of the three allowed requests.
    EXPECT_EQ(a.sessions.size(), 4u) << "only the three allowed requests made sessions";
}

// Content that is only white space still answers 200 as an event stream with a single error event.
// A content field of the wrong type fails decoding and gets a plain JSON error instead of a
// stream.
TEST_F(ServiceTest, ChatOfOnlyWhiteSpaceStreamsOneError) {
    auto reply = post("/api/chat", R"({"session_id":"chat-1","content":"  \n "})");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "text/event-stream; charset=utf-8");
    EXPECT_EQ(reply.header("Cache-Control"), "no-cache, no-transform");
    EXPECT_EQ(reply.body, "data: {\"error\":\"message is empty\"}\n\n");
    EXPECT_EQ(post("/api/chat", R"({"session_id":"chat-1","content":5})").body, "{\"error\":\"Invalid request.\"}\n");
}

}  // namespace
}  // namespace tamberlo
