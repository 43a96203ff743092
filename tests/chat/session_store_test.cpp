/*
 * Tests the session store functions that act on the shared app state: initSessions, newChat and
 * closeChat, prepareMessage, which admits a user turn, and storeAnswer and rollbackMessage, which
 * end it. An admitted turn sets app::busy, and busy stays set until storeAnswer or rollbackMessage
 * clears it. While busy, chats can't be made or closed and further turns are refused. When the
 * server isn't marked ready, prepareMessage calls the ReadinessProbe with mu released and then
 * checks busy again. The tests also fix the order in which refusals are checked.
 */
#include "chat/session_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "main/app.h"

namespace tamberlo {
namespace {

using namespace std::chrono_literals;

// Compared with EXPECT_EQ, so this must match the refusal text exactly.
constexpr const char* kBusyText = "Tamberlo is already generating a response";

// A readiness probe that answers as told and counts its calls; a successful one marks the server ready
// the way the real probe does, under mu.
struct FakeProbe {
    bool succeeds = true;
    int calls = 0;
    // The lambda captures this, so it must not outlive the FakeProbe; the fixture member outlives
    // every prepare call.
    ReadinessProbe fn() {
        return [this](app& a) {
            ++calls;
            if (succeeds) {
                std::lock_guard lock(a.mu);
                a.ready = true;
            }
            return succeeds;
        };
    }
};

class SessionStore : public ::testing::Test {
protected:
    // Every test starts with one empty chat and the server marked ready, so prepare does not
    // probe; the non-empty instructions put a system message at the head of each window.
    SessionStore() {
        initSessions(a);
        a.ready = true;
        a.instructions = "Be brief.";
    }

    Result<PreparedTurn> prepare(const std::string& id, const std::string& text) {
        return prepareMessage(a, id, text, probe.fn());
    }

    app a;
    FakeProbe probe;
};

TEST_F(SessionStore, StartsWithOneEmptyChatAndNeverReusesIds) {
    // initSessions leaves exactly chat-1, empty, with nextSession at 1.
    EXPECT_EQ(a.sessions, (std::map<std::string, std::vector<message>>{{"chat-1", {}}}));
    EXPECT_EQ(a.nextSession, 1);

    // Ids come from a counter that closing never rewinds: after chat-1 to chat-3 are all closed,
    // the next id is still chat-4.
    for (const char* expected : {"chat-2", "chat-3"}) {
        auto id = newChat(a);
        ASSERT_TRUE(id.ok()) << id.error().text;
        EXPECT_EQ(*id, expected);
    }
    for (const char* id : {"chat-1", "chat-2", "chat-3"}) EXPECT_TRUE(closeChat(a, id).ok()) << id;
    EXPECT_TRUE(a.sessions.empty());

    auto next = newChat(a);
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(*next, "chat-4");
    EXPECT_EQ(a.sessions.at("chat-4"), std::vector<message>{});
}

TEST_F(SessionStore, RefusesToMakeOrCloseChatsWhileAnswering) {
    // While busy, both calls fail with the same text and change neither the sessions nor the
    // counter.
    a.busy = true;
    auto made = newChat(a);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().text, "wait for the current response to finish");
    Status closed = closeChat(a, "chat-1");
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error().text, "wait for the current response to finish");
    EXPECT_EQ(a.sessions.size(), 1u);
    EXPECT_EQ(a.nextSession, 1);

    a.busy = false;
    // Once busy is cleared, closing an unknown id fails with its own message.
    Status missing = closeChat(a, "chat-2");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text, "chat session was not found");
}

TEST_F(SessionStore, RefusesTurnsInTheOrderOfItsTests) {
    struct Case {
        const char* name;
        std::string text;
        bool busy;
        bool ready;
        bool probeSucceeds;
        bool admitAnotherDuringProbe;
        const char* session;
        const char* expectedError;
        int expectedProbeCalls;
    };
    // The cases fix the order of checks: empty text first (even when busy or for a missing
    // session, and after a Unicode trim that removes no-break and ideographic spaces), then busy,
    // then the probe when not ready, then whether the session exists, then busy again after the
    // probe.
    const Case cases[] = {
        {"empty while busy", " \t\xC2\xA0\xE3\x80\x80\n", true, true, true, false, "chat-1", "message is empty", 0},
        {"empty for a missing session", "", false, false, false, false, "chat-9", "message is empty", 0},
        {"busy before the missing session", "Hi", true, false, true, false, "chat-9", kBusyText, 0},
        {"probe failure before the missing session", "Hi", false, false, false, false, "chat-9",
         "the local model is still starting", 1},
        {"probe succeeds, session missing", "Hi", false, false, true, false, "chat-9",
         "chat session was not found", 1},
        {"ready, session missing", "Hi", false, true, true, false, "chat-9", "chat session was not found", 0},
        {"busy again after the probe", "Hi", false, false, true, true, "chat-1", kBusyText, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app s;
        initSessions(s);
        // A two-message history makes the later check that sessions are unchanged meaningful.
        s.sessions["chat-1"] = {{"user", "Earlier", 1}, {"assistant", "Reply", 2}};
        s.busy = c.busy;
        s.ready = c.ready;
        const auto before = s.sessions;
        int calls = 0;
        // The probe writes under p.mu, as the real probe does; setting busy mimics another turn
        // being admitted while the lock was free.
        ReadinessProbe probe = [&](app& p) {
            ++calls;
            std::lock_guard lock(p.mu);
            if (c.probeSucceeds) p.ready = true;
            if (c.admitAnotherDuringProbe) p.busy = true;
            return c.probeSucceeds;
        };

        auto result = prepareMessage(s, c.session, c.text, probe);

        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().text, c.expectedError);
        EXPECT_EQ(calls, c.expectedProbeCalls);
        // A refusal leaves the history untouched and busy as it was, unless the probe itself set
        // busy.
        EXPECT_EQ(s.sessions, before);
        EXPECT_EQ(s.busy, c.busy || c.admitAnotherDuringProbe);
    }
}

TEST_F(SessionStore, AdmitsATrimmedTurnAndBuildsItsWindow) {
    // The instructions are trimmed before use: "  Be brief.\n" becomes "Be brief.", and empty or
    // white-space-only instructions give no system message.
    for (const char* instructions : {"  Be brief.\n", "", " \xC2\xA0\n"}) {
        SCOPED_TRACE(instructions);
        // Re-initialising resets chat-1 to empty; busy is cleared by hand because the previous
        // pass admitted a turn.
        initSessions(a);
        a.busy = false;
        a.instructions = instructions;
        const auto before = std::chrono::system_clock::now();

        auto turn = prepare("chat-1", "  Hi  ");

        ASSERT_TRUE(turn.ok()) << turn.error().text;
        EXPECT_TRUE(a.busy);
        // previousLength is the history length before the new turn, here 0.
        EXPECT_EQ(turn->previousLength, 0u);
        const auto& stored = a.sessions.at("chat-1");
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].Role, "user");
        EXPECT_EQ(stored[0].Content, "Hi");
        const auto sinceEpoch = before.time_since_epoch();
        // The stored Timestamp is in milliseconds since the epoch, taken at or after the moment
        // recorded before the call.
        EXPECT_GE(stored[0].Timestamp, std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count());

        std::vector<message> expected;
        // Window messages carry Timestamp 0, unlike the stored ones.
        if (std::string(instructions) == "  Be brief.\n") expected.push_back({"system", "Be brief.", 0});
        expected.push_back({"user", "Hi", 0});
        EXPECT_EQ(turn->window, expected);
    }
    EXPECT_EQ(probe.calls, 0);  // a server marked ready is not probed
}

TEST_F(SessionStore, SendsOnlyTheRecentHistory) {
    auto& turns = a.sessions["chat-1"];
    // 300 stored messages that alternate user and assistant, starting with user.
    for (int i = 0; i < 300; ++i) turns.push_back({i % 2 == 0 ? "user" : "assistant", "abc", 1000 + i});

    auto turn = prepare("chat-1", "xyz");

    ASSERT_TRUE(turn.ok());
    EXPECT_EQ(turn->previousLength, 300u);
    // History plus the new turn is 301 messages, and the window keeps only the last 293 after the
    // system message; they start at stored index 8, a user message, and end with the new turn.
    ASSERT_EQ(turn->window.size(), 1u + 293u);
    EXPECT_EQ(turn->window[0].Role, "system");
    EXPECT_EQ(turn->window[1], (message{"user", "abc", 0}));
    EXPECT_EQ(turn->window.back(), (message{"user", "xyz", 0}));
}

TEST_F(SessionStore, StoresTheAnswerAndAcceptsTheNextTurn) {
    auto first = prepare("chat-1", "Hi");
    ASSERT_TRUE(first.ok());
    // storeAnswer appends the assistant reply and clears busy, which admits the next prepare.
    storeAnswer(a, "chat-1", "Hello!");

    EXPECT_FALSE(a.busy);
    const auto& stored = a.sessions.at("chat-1");
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].Role, "assistant");
    EXPECT_EQ(stored[1].Content, "Hello!");
    EXPECT_GE(stored[1].Timestamp, stored[0].Timestamp);

    auto second = prepare("chat-1", "How are you?");
    ASSERT_TRUE(second.ok()) << second.error().text;
    EXPECT_EQ(second->previousLength, 2u);
    // The second window includes the stored answer and then the new question.
    EXPECT_EQ(second->window, (std::vector<message>{{"system", "Be brief.", 0},
                                                    {"user", "Hi", 0},
                                                    {"assistant", "Hello!", 0},
                                                    {"user", "How are you?", 0}}));
}

TEST_F(SessionStore, RollbackRestoresTheSessionExactly) {
    a.sessions["chat-1"] = {{"user", "Earlier", 11}, {"assistant", "Reply", 12}};
    const auto before = a.sessions;

    auto turn = prepare("chat-1", "Doomed");
    ASSERT_TRUE(turn.ok());
    // Rolling back to previousLength (2) drops the stored "Doomed" turn, keeps the earlier
    // timestamps as they were, and clears busy.
    rollbackMessage(a, "chat-1", turn->previousLength);

    EXPECT_EQ(a.sessions, before);
    EXPECT_FALSE(a.busy);
    auto again = prepare("chat-1", "Again");
    ASSERT_TRUE(again.ok()) << again.error().text;
    EXPECT_EQ(again->previousLength, 2u);
}

TEST_F(SessionStore, RollbackClearsBusyWhateverTheSession) {
    a.sessions["chat-1"] = {{"user", "Earlier", 11}};
    const auto before = a.sessions;
    for (const char* id : {"chat-1", "chat-9"}) {
        a.busy = true;
        // busy is cleared even for the unknown chat-9, and a length equal to the current size
        // removes nothing.
        rollbackMessage(a, id, 1);
        EXPECT_FALSE(a.busy) << id;
        EXPECT_EQ(a.sessions, before) << id;
    }
}

TEST_F(SessionStore, RefusesAnEmptyTextWithoutWaitingForTheLock) {
    // The test thread holds mu, so the empty text must be refused before prepareMessage takes the
    // lock; the 5 s wait detects a call that blocks on it.
    std::unique_lock held(a.mu);
    auto refused = std::async(std::launch::async, [&] { return prepare("chat-1", "   ").error().text; });
    ASSERT_EQ(refused.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(refused.get(), "message is empty");
}

TEST_F(SessionStore, ProbesWithTheLockReleased) {
    // Not ready, so prepareMessage must call the probe.
    a.ready = false;
    std::optional<bool> lockWasFree;
    ReadinessProbe probe = [&](app& p) {
        // Another thread tries the lock: the probing thread itself may not.
        lockWasFree = std::async(std::launch::async, [&] {
                          if (!p.mu.try_lock()) return false;
                          p.mu.unlock();
                          return true;
                      }).get();
        return true;
    };

    auto turn = prepareMessage(a, "chat-1", "Hi", probe);

    ASSERT_TRUE(turn.ok()) << turn.error().text;
    ASSERT_TRUE(lockWasFree.has_value());
    EXPECT_TRUE(*lockWasFree);
}

// Both turns pass the first busy test and probe at the same time; only one may be admitted.
TEST_F(SessionStore, TwoTurnsProbingTogetherAreNeverBothPending) {
    // Both turns must probe; chat-2 gives the second turn its own session.
    a.ready = false;
    ASSERT_TRUE(newChat(a).ok());

    std::mutex m;
    std::condition_variable arrivedChanged;
    int arrived = 0;
    // The probes meet at a rendezvous: each waits until both have arrived, so both are inside a
    // probe at the same time. If mu were held across a probe, the second turn could not get there,
    // and the first would give up after 10 s and return false.
    ReadinessProbe probe = [&](app& p) {
        {
            std::unique_lock lock(m);
            ++arrived;
            arrivedChanged.notify_all();
            // Only a fault (the lock held across the probe) keeps the other turn away this long.
            if (!arrivedChanged.wait_for(lock, 10s, [&] { return arrived == 2; })) return false;
        }
        std::lock_guard lock(p.mu);
        p.ready = true;
        return true;
    };

    std::optional<Result<PreparedTurn>> one, two;
    std::thread t1([&] { one.emplace(prepareMessage(a, "chat-1", "First", probe)); });
    std::thread t2([&] { two.emplace(prepareMessage(a, "chat-2", "Second", probe)); });
    t1.join();
    t2.join();

    ASSERT_EQ(arrived, 2);
    // Both probes succeed, so the busy check after the probe is the only thing that leaves exactly
    // one turn admitted.
    ASSERT_NE(one->ok(), two->ok()) << "exactly one turn is admitted";
    const auto& refused = one->ok() ? *two : *one;
    EXPECT_EQ(refused.error().text, kBusyText);
    EXPECT_TRUE(a.busy);
    // Only the admitted turn's message is stored.
    EXPECT_EQ(a.sessions.at("chat-1").size() + a.sessions.at("chat-2").size(), 1u);
}

}  // namespace
}  // namespace tamberlo
