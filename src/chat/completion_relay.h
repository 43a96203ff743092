#pragma once
// Carries one user turn to the model server and the answer back as events.

#include <string>

#include "chat/event_sink.h"

namespace tamberlo {

struct app;

inline constexpr std::size_t kStreamingThreshold = 64;
inline constexpr std::size_t kErrorBodyLimit = 2 * 1024 * 1024;

// Admits the turn, relays it, shapes and stores the answer; reports everything through the sink: zero or
// more delta events, then exactly one done or error.
void streamMessage(app& a, const std::string& sessionId, const std::string& text, ChatEventSink& sink);

}  // namespace tamberlo
