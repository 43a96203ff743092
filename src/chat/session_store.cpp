/*
 * Keeps the sessions map, the id counter and the busy flag of app under a.mu, and moves each turn
 * through them. prepareMessage admits a trimmed user turn and sets busy; only storeAnswer or
 * rollbackMessage clears busy again. Until one of them runs, new chats, closing a chat and further
 * turns are all refused, so the pending session stays in place. Timestamps come from the system
 * clock in Unix milliseconds.
 */
#include "chat/session_store.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <utility>

#include "chat/history_window.h"
#include "chat/unicode_text.h"
#include "main/app.h"

namespace tamberlo {

namespace {

constexpr const char* kEmptyMessage = "message is empty";
constexpr const char* kAlreadyGenerating = "Tamberlo is already generating a response";
constexpr const char* kStillStarting = "the local model is still starting";
constexpr const char* kSessionNotFound = "chat session was not found";
constexpr const char* kWaitForResponse = "wait for the current response to finish";

std::int64_t nowUnixMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

void initSessions(app& a) {
    a.sessions.clear();
    // nextSession starts at 1 because "chat-1" already exists; newSessionLocked increments before
    // naming, so the next id is "chat-2".
    a.sessions["chat-1"] = {};
    a.nextSession = 1;
}

std::string newSessionLocked(app& a) {
    ++a.nextSession;
    std::string id = "chat-" + std::to_string(a.nextSession);
    a.sessions[id] = {};
    return id;
}

Result<std::string> newChat(app& a) {
    std::lock_guard lock(a.mu);
    if (a.busy) return Error{kWaitForResponse};
    return newSessionLocked(a);
}

Status closeChat(app& a, const std::string& sessionId) {
    std::lock_guard lock(a.mu);
    if (a.busy) return Error{kWaitForResponse};
    if (a.sessions.erase(sessionId) == 0) return Error{kSessionNotFound};
    return {};
}

Result<PreparedTurn> prepareMessage(app& a, const std::string& sessionId, std::string_view text,
                                    const ReadinessProbe& probe) {
    // Trimming happens before the lock, so a text that is only white space is refused as empty
    // without touching app.
    const std::string_view trimmed = trimWhiteSpace(text);
    if (trimmed.empty()) return Error{kEmptyMessage};

    std::unique_lock lock(a.mu);
    if (a.busy) return Error{kAlreadyGenerating};
    if (!a.ready) {
        // The probe is an HTTP request of up to 2 s and takes mu itself to mark the server ready.
        lock.unlock();
        if (!probe(a)) return Error{kStillStarting};
        lock.lock();
        // Another turn may have been admitted while the lock was released.
        if (a.busy) return Error{kAlreadyGenerating};
    }
    auto session = a.sessions.find(sessionId);
    if (session == a.sessions.end()) return Error{kSessionNotFound};

    a.busy = true;
    std::vector<message>& turns = session->second;
    PreparedTurn prepared;
    // previousLength is taken before the user turn is pushed, so cutting back to it removes that
    // turn and nothing older.
    prepared.previousLength = turns.size();
    turns.push_back(message{"user", std::string(trimmed), nowUnixMillis()});
    // The window is built after the push, so the new user turn is its last turn, as windowStart
    // expects.
    prepared.window = historyWindow(turns, a.instructions);
    return prepared;
}

void storeAnswer(app& a, const std::string& sessionId, std::string answer) {
    std::lock_guard lock(a.mu);
    // closeChat refuses while busy, so the session is still there; should it not be, nothing is recreated.
    if (auto session = a.sessions.find(sessionId); session != a.sessions.end()) {
        session->second.push_back(message{"assistant", std::move(answer), nowUnixMillis()});
    }
    // busy is cleared even when the session is gone, so the next turn is not blocked.
    a.busy = false;
}

void rollbackMessage(app& a, const std::string& sessionId, std::size_t previousLength) {
    std::lock_guard lock(a.mu);
    if (auto session = a.sessions.find(sessionId);
        session != a.sessions.end() && session->second.size() > previousLength) {
        session->second.resize(previousLength);
    }
    a.busy = false;
}

}  // namespace tamberlo
