/*
 * Picks which recent turns fit the model's budget and builds the request window. windowStart walks
 * back from the newest turn, adding code points plus a per-turn overhead, and starts after the
 * turn that overflows kHistoryBudget, though it always keeps the newest. historyWindow puts
 * trimmed instructions first as a system message.
 */
#include "chat/history_window.h"

#include <string>

#include "chat/unicode_text.h"

namespace tamberlo {

std::size_t windowStart(const std::vector<message>& turns) {
    const std::size_t n = turns.size();
    std::size_t start = 0;
    std::size_t total = 0;
    for (std::size_t i = n; i-- > 0;) {
        total += codePointCount(turns[i].Content) + kTurnOverhead;
        if (total > kHistoryBudget && i + 1 < n) {
            start = i + 1;
            break;
        }
    }
    // The model expects a conversation to open with the user.
    if (start < n && turns[start].Role == "assistant") ++start;
    return start;
}

std::vector<message> historyWindow(const std::vector<message>& turns, std::string_view instructions) {
    std::vector<message> window;
    const std::string_view system = trimWhiteSpace(instructions);
    const std::size_t start = windowStart(turns);
    // The extra slot is for the system message.
    window.reserve(turns.size() - start + 1);
    if (!system.empty()) window.push_back(message{"system", std::string(system), 0});
    for (std::size_t i = start; i < turns.size(); ++i) {
        window.push_back(message{turns[i].Role, turns[i].Content, 0});
    }
    return window;
}

}  // namespace tamberlo
