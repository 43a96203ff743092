#pragma once
// The history window: the most recent turns of a session that are sent to the model with a new turn.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "chat/message.h"

namespace tamberlo {

// Largest total cost of the turns in a window, the newest turn excepted.
inline constexpr std::size_t kHistoryBudget = 5600;
// Added to each turn's length in code points to give its cost.
inline constexpr std::size_t kTurnOverhead = 16;

// Index of the first turn of the window over turns, which ends with the new user turn: the longest run
// of most recent turns within the budget, the newest always included, less a leading assistant turn.
std::size_t windowStart(const std::vector<message>& turns);

// Copies of the window's turns without timestamps, headed by a system turn with the trimmed
// instructions unless they are empty.
std::vector<message> historyWindow(const std::vector<message>& turns, std::string_view instructions);

}  // namespace tamberlo
