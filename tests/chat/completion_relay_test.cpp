/*
 * Runs streamMessage end to end against a fake model server that startServer launches like the
 * real one, its behaviour chosen per test through FAKE_LLAMA_* environment variables. A
 * RecordingSink captures the events the page would receive. The fixture reads the stored session
 * and busy flag under the app's mutex to check what the turn left behind. Successful turns end
 * with done and store the trimmed texts; failed or cancelled turns end with an error and leave the
 * session as before.
 */
#include "chat/completion_relay.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "chat/answer_rules.h"
#include "chat/session_store.h"
#include "llm/http_client.h"
#include "llm/supervisor.h"
#include "main/app.h"
#include "main/startup.h"
#include "platform/paths.h"
#include "support/fake_server.h"
#include "support/test_support.h"

namespace tamberlo {
namespace {

using namespace std::chrono_literals;

struct Event {
    std::string kind;  // "delta", "error" or "done"
    std::string text;
    // Defaulted equality lets whole event lists be compared with EXPECT_EQ, and the stream
    // operator below prints them on failure.
    bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Event& e) { return out << e.kind << "(" << e.text << ")"; }

class RecordingSink final : public ChatEventSink {
public:
    std::function<void(const Event&)> onEvent;
    std::vector<Event> events;
    void delta(std::string_view text) override { add({"delta", std::string(text)}); }
    void error(std::string_view text) override { add({"error", std::string(text)}); }
    void done() override { add({"done", ""}); }

private:
    // The event is recorded before the callback runs, so a callback that stops the turn still
    // finds it in events; the callback runs on whichever thread streams the turn.
    void add(Event e) {
        events.push_back(e);
        if (onEvent) onEvent(e);
    }
};

// The relay against the model server's double, launched the way the product launches it.
class RelayTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedUserFolders folders{dir.path()};
    std::vector<std::unique_ptr<test::ScopedEnv>> env;
    app a;

    void SetUp() override {
        // Cancelling the app requests a stop on its context, the path the cancellation test uses
        // to abort a turn in flight.
        a.cancel = [this] { a.ctx.request_stop(); };
        a.client = std::make_shared<HttpClient>(std::chrono::seconds(300));
        a.instructions = "Be brief.";
        initSessions(a);
        // The fake is installed where launch() points startServer, next to a placeholder model
        // file.
        test::installFakeServer(dir / "llama.cpp" / platform::kServerProgramName);
        test::writeFile(dir / "models" / "m.gguf", "weights");
    }

    void TearDown() override {
        // The wait of up to ten seconds happens before the members holding the temporary folders
        // and environment are destroyed.
        a.cancel();
        if (a.waitDone) a.waitDone->waitFor(10s);
    }

    void setEnv(const std::string& name, const std::string& value) {
        // ScopedEnv undoes its variable when destroyed, so env.clear() resets the fake's behaviour
        // between cases.
        env.push_back(std::make_unique<test::ScopedEnv>(name, value));
    }

    void launch() {
        requiredPaths where{dir / "llama.cpp" / platform::kServerProgramName, dir / "models"};
        ASSERT_TRUE(startServer(a, where, "m.gguf", 2048));
        // Turns start only after probeReady succeeds, polled until it does.
        ASSERT_TRUE(test::eventually([&] { return probeReady(a); }));
    }

    std::vector<Event> turn(const std::string& text, const std::string& session = "chat-1") {
        RecordingSink sink;
        streamMessage(a, session, text, sink);
        return sink.events;
    }

    std::vector<message> stored(const std::string& session = "chat-1") {
        // Read under a.mu so the copy is consistent while a turn may be running on another thread.
        std::lock_guard lock(a.mu);
        return a.sessions[session];
    }
    bool busy() {
        std::lock_guard lock(a.mu);
        return a.busy;
    }
};

std::string piecesJson(const std::vector<std::string>& pieces) {
    std::string out = "[";
    // No escaping is done, so pieces must not contain quotes or backslashes. {"a","b"} gives
    // ["a","b"], with the size check telling the first element from the rest.
    for (const auto& p : pieces) out += (out.size() > 1 ? ",\"" : "\"") + p + "\"";
    return out + "]";
}

TEST_F(RelayTest, ShortAnswerArrivesAsOneDeltaAndIsStored) {
    setEnv("FAKE_LLAMA_REPLY", "Forty bytes of answer, give or take it.");
    launch();
    // Surrounding spaces are trimmed from the stored user turn, and the 39-byte answer, under 64
    // bytes, arrives as a single delta.
    auto events = turn("  Hi  ");
    EXPECT_EQ(events, (std::vector<Event>{{"delta", "Forty bytes of answer, give or take it."}, {"done", ""}}));
    auto turns = stored();
    ASSERT_EQ(turns.size(), 2u);
    EXPECT_EQ(turns[0].Content, "Hi");
    EXPECT_EQ(turns[1].Role, "assistant");
    EXPECT_EQ(turns[1].Content, "Forty bytes of answer, give or take it.");
    EXPECT_GT(turns[1].Timestamp, 0);
    EXPECT_FALSE(busy());
}

TEST_F(RelayTest, LongAnswerStreamsOnceSixtyFourBytesAreVisible) {
    std::vector<std::string> pieces;
    for (int i = 0; i < 20; ++i) pieces.push_back("piece " + std::string(1, static_cast<char>('a' + i)) + "xx ");  // 10 bytes
    setEnv("FAKE_LLAMA_REPLY_JSON", piecesJson(pieces));
    launch();
    auto events = turn("Tell me a story please");
    // Twenty 10-byte pieces: the first delta waits for 64 visible bytes, which seven pieces give
    // (70; six give only 60). Each of the remaining 13 pieces is then its own delta, so delta i
    // holds piece i + 6, making 14 deltas and done.
    ASSERT_EQ(events.size(), 15u) << "14 deltas and done";
    std::string all;
    for (const auto& p : pieces) all += p;
    EXPECT_EQ(events[0], (Event{"delta", all.substr(0, 70)}));
    for (int i = 1; i < 14; ++i) EXPECT_EQ(events[i], (Event{"delta", pieces[static_cast<std::size_t>(i + 6)]})) << i;
    EXPECT_EQ(events[14].kind, "done");
    EXPECT_EQ(stored()[1].Content, all.substr(0, all.size() - 1)) << "the stored answer is trimmed";
}

TEST_F(RelayTest, ThinkingNeverReachesThePageOrTheStore) {
    setEnv("FAKE_LLAMA_THINK", "secret reasoning that must stay hidden");
    setEnv("FAKE_LLAMA_REPLY", "Visible answer.");
    launch();
    auto events = turn("Why?");
    EXPECT_EQ(events, (std::vector<Event>{{"delta", "Visible answer."}, {"done", ""}}));
    EXPECT_EQ(stored()[1].Content, "Visible answer.");
}

TEST_F(RelayTest, HeldBackTurnsArriveWholeAtTheEnd) {
    const std::string longAnswer =
        "Quantum mechanics describes nature at the smallest scales of energy levels of atoms and particles.";
    struct Case {
        std::string user, reply, expected;
    };
    // Each held-back case delivers its final text as one delta. Filler to a single word becomes
    // the follow-up, a real answer to a one-word question passes, the bare product name gets the
    // identity reply, and an echoed greeting gets the greeting reply.
    const Case cases[] = {
        {"Quantum", "I'm here to help! What would you like to know?", "Could you tell me more about what you mean by \"Quantum\"?"},
        {"Quantum?", longAnswer, longAnswer},
        {"Tamberlo?", longAnswer, "Yes? How can I help you?"},
        {"Hello!", "hello", "Hello! How can I help you today?"},
    };
    for (const auto& c : cases) {
        env.clear();
        setEnv("FAKE_LLAMA_REPLY", c.reply);
        // The server is restarted per case so it starts with that case's environment.
        if (a.server) ASSERT_TRUE(restartServer(a, {dir / "llama.cpp" / platform::kServerProgramName, dir / "models"}, "m.gguf", 2048));
        else launch();
        ASSERT_TRUE(test::eventually([&] { return probeReady(a); }));
        auto events = turn(c.user);
        EXPECT_EQ(events, (std::vector<Event>{{"delta", c.expected}, {"done", ""}})) << c.user;
        EXPECT_EQ(stored().back().Content, c.expected);
    }
}

TEST_F(RelayTest, FailuresRollTheTurnBack) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> env;
        std::string expectedError;  // exact, or a prefix when it ends in "*"
        std::size_t deltasBefore;
    };
    std::vector<std::string> pieces(10, "0123456789");
    // In the first case eight 10-byte pieces precede the error: seven make the first 70-byte delta
    // and the eighth a second one, hence two deltas before it.
    const Case cases[] = {
        {"error chunk with an empty message", {{"FAKE_LLAMA_REPLY_JSON", piecesJson(pieces)}, {"FAKE_LLAMA_ERROR_AFTER", "8"}, {"FAKE_LLAMA_ERROR_EMPTY", "1"}}, "", 2},
        {"status 500 with a body", {{"FAKE_LLAMA_CHAT_STATUS", "500"}, {"FAKE_LLAMA_CHAT_BODY", "  oops  "}}, "llama server returned 500 Internal Server Error: oops", 0},
        {"a line over 2 MiB", {{"FAKE_LLAMA_REPLY", "x"}, {"FAKE_LLAMA_LONG_LINE", "2097152"}}, "event stream line longer than*", 0},
        {"only a thinking block", {{"FAKE_LLAMA_THINK", "hmm"}, {"FAKE_LLAMA_REPLY_JSON", "[]"}}, "the model returned an empty answer", 0},
        {"only white space", {{"FAKE_LLAMA_REPLY_JSON", "[\"  \",\"\\n\"]"}}, "the model returned an empty answer", 0},
    };
    for (const auto& c : cases) {
        env.clear();
        for (const auto& [k, v] : c.env) setEnv(k, v);
        if (a.server) ASSERT_TRUE(restartServer(a, {dir / "llama.cpp" / platform::kServerProgramName, dir / "models"}, "m.gguf", 2048));
        else launch();
        ASSERT_TRUE(test::eventually([&] { return probeReady(a); }));
        auto before = stored();
        auto events = turn("Tell me something long");
        ASSERT_EQ(events.size(), c.deltasBefore + 1) << c.what;
        for (std::size_t i = 0; i < c.deltasBefore; ++i) EXPECT_EQ(events[i].kind, "delta") << c.what;
        EXPECT_EQ(events.back().kind, "error") << c.what;
        // A trailing star turns the check into a prefix test; rfind at position 0 returns 0 only
        // when the text starts with the prefix.
        if (!c.expectedError.empty() && c.expectedError.back() == '*')
            EXPECT_EQ(events.back().text.rfind(c.expectedError.substr(0, c.expectedError.size() - 1), 0), 0u) << events.back().text;
        else
            EXPECT_EQ(events.back().text, c.expectedError) << c.what;
        EXPECT_EQ(stored(), before) << c.what << ": the session is as before the turn";
        EXPECT_FALSE(busy()) << c.what;
    }
}

TEST_F(RelayTest, StreamWithoutDoneEndsNormally) {
    setEnv("FAKE_LLAMA_REPLY", "Fine without the end marker.");
    // Without the end marker the turn must still finish with the answer and done.
    setEnv("FAKE_LLAMA_NO_DONE", "1");
    setEnv("FAKE_LLAMA_KEEPALIVE", "1");
    launch();
    EXPECT_EQ(turn("Go"), (std::vector<Event>{{"delta", "Fine without the end marker."}, {"done", ""}}));
}

TEST_F(RelayTest, ASecondTurnWhileOneStreamsIsRefusedOnceAndTheFirstGoesOn) {
    std::vector<std::string> pieces(10, "abcdefghij");
    setEnv("FAKE_LLAMA_REPLY_JSON", piecesJson(pieces));
    setEnv("FAKE_LLAMA_GATE", (dir / "gate").string());
    // Seven gate files before launch give the first 70-byte delta. The later gates are written
    // only after the second turn is refused, so the first turn is still streaming when it is
    // tried.
    for (int k = 1; k <= 7; ++k) test::writeFile(dir / ("gate." + std::to_string(k)), "");
    launch();

    std::promise<void> streaming;
    auto first = std::async(std::launch::async, [&] {
        RecordingSink sink;
        bool told = false;
        sink.onEvent = [&](const Event& e) {
            // The flag limits set_value to the first delta, since a second call on the same
            // promise throws.
            if (e.kind == "delta" && !told) {
                told = true;
                streaming.set_value();
            }
        };
        streamMessage(a, "chat-1", "Long one please", sink);
        return sink.events;
    });
    ASSERT_EQ(streaming.get_future().wait_for(20s), std::future_status::ready);
    // The refused turn gets a single error and no done, and it adds nothing to the session, hence
    // two stored turns at the end.
    EXPECT_EQ(turn("Me too", "chat-1"), (std::vector<Event>{{"error", "Tamberlo is already generating a response"}}));
    for (int k = 8; k <= 11; ++k) test::writeFile(dir / ("gate." + std::to_string(k)), "");
    auto events = first.get();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, "done");
    EXPECT_EQ(stored().size(), 2u);
}

TEST_F(RelayTest, CancellingTheApplicationAbortsTheTurn) {
    std::vector<std::string> pieces(10, "abcdefghij");
    setEnv("FAKE_LLAMA_REPLY_JSON", piecesJson(pieces));
    setEnv("FAKE_LLAMA_GATE", (dir / "gate").string());
    for (int k = 1; k <= 7; ++k) test::writeFile(dir / ("gate." + std::to_string(k)), "");
    launch();
    RecordingSink sink;
    sink.onEvent = [&](const Event& e) {
        // Cancelling from inside the first delta stops the turn mid-stream, which must end in an
        // error with the turn rolled back.
        if (e.kind == "delta") a.cancel();
    };
    streamMessage(a, "chat-1", "Long one please", sink);
    ASSERT_GE(sink.events.size(), 2u);
    EXPECT_EQ(sink.events.back().kind, "error");
    EXPECT_TRUE(stored().empty()) << "rolled back";
    EXPECT_FALSE(busy());
}

}  // namespace
}  // namespace tamberlo
