#pragma once
// The chat sessions of the running program, kept in the app record under mu: their ids, their turns,
// and the one answer that may be pending across all of them (busy).

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/message.h"
#include "core/result.h"
#include "llm/supervisor.h"

namespace tamberlo {

struct app;

// Asks the model server whether it is ready, marking it ready when it is. Called without mu held.
using ReadinessProbe = std::function<bool(app&)>;

// What prepareMessage hands the relay: the turns to send, and the session's length before the turn,
// for rollbackMessage.
struct PreparedTurn {
    std::vector<message> window;
    std::size_t previousLength = 0;
};

// The single empty session "chat-1". Runs before any request thread exists, so it takes no lock.
void initSessions(app& a);

// A new empty session's id, or "wait for the current response to finish" while an answer is pending.
Result<std::string> newChat(app& a);

// Makes the next session id and its empty session. The caller holds mu.
std::string newSessionLocked(app& a);

// Deletes a session. Refused while an answer is pending, or when the session does not exist.
Status closeChat(app& a, const std::string& sessionId);

// Admits a user turn: stores it trimmed, sets busy, and returns the history window. Refusals, in the
// order they are tested: "message is empty", "Tamberlo is already generating a response", "the local
// model is still starting", "chat session was not found". When the server is not yet marked ready the
// probe runs with mu released.
Result<PreparedTurn> prepareMessage(app& a, const std::string& sessionId, std::string_view text,
                                    const ReadinessProbe& probe = probeReady);

// Stores the answer of the pending turn and clears busy.
void storeAnswer(app& a, const std::string& sessionId, std::string answer);

// Removes the pending turn (cuts the session back to previousLength) and clears busy.
void rollbackMessage(app& a, const std::string& sessionId, std::size_t previousLength);

}  // namespace tamberlo
