#pragma once
// One answer read two ways: straight from the model server double, and through the program's chat
// endpoint. Both use the same reader; the program's side also does everything the product does per turn
// (admission, history window, the request to the double, the answer rules, the events to the page).

#include <cstdint>
#include <string>

#include "stream_reader.h"

namespace tamberlo::bench {

// The answer every turn gets: 300 content events of 8 bytes each.
inline constexpr int kAnswerChunks = 300;
std::string answerPiecesJson();

struct Turn {
    bool ok = false;
    std::string error;
    double firstMs = 0;   // to 64 bytes of answer text (direct) or to the first delta event (program)
    double totalMs = 0;   // to "[DONE]" (direct) or to the done event (program)
    double maxGapMs = 0;  // the longest wait between two pieces of answer text
    int pieces = 0;
};

// On a connection of its own, as the product's relay talks to the model server.
Turn directTurn(std::uint16_t doublePort);
// On `service`, a kept-alive connection to the program, as the page's browser keeps one.
Turn programTurn(Connection& service, std::uint16_t hostPort, const std::string& sessionId = "chat-1");

}  // namespace tamberlo::bench
