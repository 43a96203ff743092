#pragma once
// What passes between the program and llama-server's chat endpoint: the request body and one decoded chunk
// of its event stream.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/message.h"

namespace tamberlo {

struct chatRequest {
    std::string Model = "Qwen3";
    std::vector<message> Messages;
    std::string Temperature = "0.2";  // written as a JSON number
    int MaxTokens = 300;
    bool Stream = true;
    bool EnableThinking = false;      // chat_template_kwargs.enable_thinking
};

// The body of the POST: {"model","messages","temperature","max_tokens","stream","chat_template_kwargs"}.
std::string encodeChatRequest(const chatRequest& request);

struct streamResponse {
    bool hasChoice = false;             // "choices" held at least one element
    std::string content;                // choices[0].delta.content; empty when absent or null
    bool hasError = false;              // "error" present and not null
    std::string errorMessage;           // error.message; empty when absent or null
};

// Decodes one event payload. nullopt when it is not JSON, or when a member that is read has the wrong type;
// null reads as absent, and every other member is ignored whatever it holds.
std::optional<streamResponse> decodeStreamChunk(std::string_view payload);

}  // namespace tamberlo
